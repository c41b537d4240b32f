// The Server tab: the web server service's state through the service control, and the
// machine's name and address. What Start and Stop do is core/ServiceControl.h's; the tab
// adds the hourglass, the pause after a stop and the refresh.
#include "configtool/ConfigWindow.h"

#include "configtool/HostInfo.h"
#include "configtool/MessageBoxes.h"
#include "configtool/ResponsiveWait.h"
#include "configtool/core/ServiceControl.h"
#include "store/ProgramSettings.h"

#include <QApplication>
#include <QLabel>

namespace {

// The hourglass while the service manager is asked; the cursor comes back however the
// request ends.
class HourglassCursor {
public:
    HourglassCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    HourglassCursor(const HourglassCursor&) = delete;
    HourglassCursor& operator=(const HourglassCursor&) = delete;
    ~HourglassCursor() { QApplication::restoreOverrideCursor(); }
};

void showFailure(const std::optional<MessageRequest>& box)
{
    if (box) // shown with the normal cursor, which the box needs
        messageBoxes().show(*box);
}

} // namespace

void ConfigWindow::btnStartSingleClick()
{
    std::optional<MessageRequest> failure;
    {
        HourglassCursor hourglass;
        failure = servicetab::start(*serviceControl_);
    }
    showFailure(failure);
    btnRefreshClick();
}

void ConfigWindow::btnStopSingleClick()
{
    std::optional<MessageRequest> failure;
    {
        HourglassCursor hourglass;
        failure = servicetab::stop(*serviceControl_);
    }
    showFailure(failure);
    responsiveWait(servicetab::kStopPauseMs);
    btnRefreshClick();
}

void ConfigWindow::btnRefreshClick()
{
    lblStatus->setText(QString::fromStdString(servicetab::stateText(serviceControl_->queryServiceState(store::kServiceName))));
    ServerName->setText(hostinfo::computerName());
    IP->setText(hostinfo::resolvedAddress());
}
