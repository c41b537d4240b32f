// The Port tab's check buttons, "Verify Port" and "Scan All Ports" (Validport.h).
#include "Config.h"

#include "PortEdit.h"
#include "Validport.h"

void TNetServerConfigForm::btnVerifyClick()
{
    verifyPort(edtPort->text());
}

void TNetServerConfigForm::btnPortsClick()
{
    scanAllPorts(this);
}
