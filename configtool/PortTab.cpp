// The Port tab's check buttons. "Verify Port" and "Scan All Ports" arrive with the port
// checks; until then the buttons do nothing.
#include "Config.h"

void TNetServerConfigForm::btnVerifyClick()
{
}

void TNetServerConfigForm::btnPortsClick()
{
}
