#include "configtool/PortChecks.h"

#include "configtool/ExceptionHandler.h"
#include "configtool/MessageBoxes.h"
#include "configtool/PortScanDialog.h"
#include "platform/TcpProbe.h"

namespace {

const char* const kHost = "127.0.0.1";
constexpr int kVerifyTimeoutMs = 500;

} // namespace

bool confirmServerNotActive()
{
    return showMessageBox(QStringLiteral("Please make sure the Kinetra Web Server is not active!  You can control "
                                         "the server by going to the Server tab."),
               QStringLiteral("Information"), MessageIcon::Information, MessageButtons::OkCancel, MessageAnswer::Cancel)
        == MessageAnswer::Ok;
}

void verifyPort(const QString& portText)
{
    if (!confirmServerNotActive())
        return;
    try {
        platform::TcpProbe probe;
        probe.setHost(kHost);
        probe.setPort(portText.toInt());
        const QString text = probe.probe(kVerifyTimeoutMs)
            ? QStringLiteral("Port:  %1  is already allocated.  Please select another port!").arg(portText)
            : QStringLiteral("Port:  %1  is free.").arg(portText);
        showMessageBox(text, QStringLiteral("Information"), MessageIcon::Information);
    } catch (...) {
        ExceptionHandler::instance().handleCurrentException();
    }
}

void scanAllPorts(QWidget* owner)
{
    if (!confirmServerNotActive())
        return;
    PortScanDialog dialog(owner);
    dialog.exec();
}
