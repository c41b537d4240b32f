// The Server tab: the web server service's state through the service control, and the
// machine's name and address. Start and Stop act only in the state they change (stopped,
// running) and show the tab's state afterwards.
#include "configtool/ConfigWindow.h"

#include "configtool/HostInfo.h"
#include "configtool/MessageBoxes.h"
#include "configtool/ResponsiveWait.h"
#include "configtool/ServiceControl.h"
#include "store/ProgramSettings.h"

#include <QApplication>
#include <QLabel>

namespace {

const QString kServiceName = QString::fromLatin1(store::kServiceName);
// After a stop request the tab shows whatever state the service reached by then.
constexpr int kStopPauseMs = 500;

// The hourglass while the service manager is asked; the cursor comes back however the
// request ends.
class HourglassCursor {
public:
    HourglassCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    HourglassCursor(const HourglassCursor&) = delete;
    HourglassCursor& operator=(const HourglassCursor&) = delete;
    ~HourglassCursor() { QApplication::restoreOverrideCursor(); }
};

void showRequestError(const ServiceControl& control, const QString& otherwise)
{
    showMessageBox(control.lastErrorIsAccessDenied()
            ? QStringLiteral("You don't have enough privilidges to execute this command. You need to have local "
                             "Admin rights.")
            : otherwise + kServiceName,
        QStringLiteral("Error"), MessageIcon::Error);
}

QString stateText(int state)
{
    switch (state) {
    case ServiceControl::Running:
        return QStringLiteral("running");
    case ServiceControl::Stopped:
        return QStringLiteral("stopped");
    default:
        return QStringLiteral("unknown");
    }
}

} // namespace

void ConfigWindow::btnStartSingleClick()
{
    bool failed = false;
    {
        HourglassCursor hourglass;
        failed = serviceControl_->queryServiceState(kServiceName) == ServiceControl::Stopped
            && !serviceControl_->startServiceAndWait(kServiceName);
    }
    if (failed) // shown with the normal cursor, which the box needs
        showRequestError(*serviceControl_, QStringLiteral("Error starting service: "));
    btnRefreshClick();
}

void ConfigWindow::btnStopSingleClick()
{
    bool failed = false;
    {
        HourglassCursor hourglass;
        failed = serviceControl_->queryServiceState(kServiceName) == ServiceControl::Running
            && !serviceControl_->requestServiceStop(kServiceName);
    }
    if (failed)
        showRequestError(*serviceControl_, QStringLiteral("Error stopping service: "));
    responsiveWait(kStopPauseMs);
    btnRefreshClick();
}

void ConfigWindow::btnRefreshClick()
{
    lblStatus->setText(stateText(serviceControl_->queryServiceState(kServiceName)));
    ServerName->setText(hostinfo::computerName());
    IP->setText(hostinfo::resolvedAddress());
}
