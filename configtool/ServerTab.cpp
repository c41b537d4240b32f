// The Server tab: the web server service's state through the service control, and the
// machine's name and address. Start and Stop only refresh the tab until the service control
// can act on the service.
#include "Config.h"

#include "HostInfo.h"
#include "ServiceControl.h"

#include <QLabel>

namespace {

const QString kServiceName = QStringLiteral("Caldorin");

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

void TNetServerConfigForm::btnStartSingleClick()
{
    btnRefreshClick();
}

void TNetServerConfigForm::btnStopSingleClick()
{
    btnRefreshClick();
}

void TNetServerConfigForm::btnRefreshClick()
{
    lblStatus->setText(stateText(serviceControl_->queryServiceState(kServiceName)));
    ServerName->setText(hostinfo::computerName());
    IP->setText(hostinfo::resolvedAddress());
}
