// The Port tab's check buttons, "Verify Port" and "Scan All Ports" (PortChecks.h).
#include "configtool/ConfigWindow.h"

#include "configtool/PortChecks.h"
#include "configtool/PortEdit.h"

void ConfigWindow::btnVerifyClick()
{
    verifyPort(edtPort->text());
}

void ConfigWindow::btnPortsClick()
{
    scanAllPorts(this);
}
