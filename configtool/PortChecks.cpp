/*
 * Runs the port checks, each behind the prompt about the running server, with the tool's own
 * message boxes.
 */
#include "configtool/PortChecks.h"

#include "configtool/ExceptionHandler.h"
#include "configtool/MessageBoxes.h"
#include "configtool/PortScanDialog.h"
#include "configtool/core/PortChecks.h"

#include <QString>

bool confirmServerNotActive()
{
    return portcheck::confirmServerNotActive(messageBoxes());
}

void verifyPort(const QString& portText)
{
    if (!confirmServerNotActive())
        return;
    try {
        portcheck::verifyPort(messageBoxes(), portText.toStdString());
    } catch (...) {
        ExceptionHandler::instance().handleCurrentException();
    }
}

void scanAllPorts(QWidget* owner)
{
    if (!confirmServerNotActive())
        return;
    // exec() returns only when the window is done, so the dialog can live on the stack.
    PortScanDialog dialog(owner);
    dialog.exec();
}
