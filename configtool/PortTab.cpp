// The Port tab's check buttons, "Verify Port" and "Scan All Ports" (Validport.h).
#include "configtool/Config.h"

#include "configtool/PortEdit.h"
#include "configtool/Validport.h"

void TNetServerConfigForm::btnVerifyClick()
{
    verifyPort(edtPort->text());
}

void TNetServerConfigForm::btnPortsClick()
{
    scanAllPorts(this);
}
