// The Port tab's checks: "Verify Port" and "Scan All Ports". Both probe the loopback address,
// where a running web server holds its own port, so both first ask the user to stop it.
#pragma once

class QString;
class QWidget;

// The precondition prompt; true when the user goes on. Verify Port goes on unless the answer
// is Cancel and Scan All Ports only on OK, which with two buttons comes to the same.
bool confirmServerNotActive();
// "Verify Port": probes the port of the field's text (500 ms) and says whether it is free.
// An error that is no "free port" answer goes to the exception handler.
void verifyPort(const QString& portText);
// "Scan All Ports": after the prompt, the port scan window, modal and owned by owner.
void scanAllPorts(QWidget* owner);
