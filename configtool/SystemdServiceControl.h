// Start, stop and state of the web server's service, which runs here as a systemd unit: the
// calls go to systemd's manager on the system bus. The answers keep the shape the Server tab
// was built around (the service manager's state numbers, a bool per request, and the error
// of the failing call kept for the caller to read).
#pragma once

#include "configtool/core/ServiceControl.h"

#include <QDBusConnection>
#include <QString>

class SystemdServiceControl final : public ServiceControl {
public:
    // How long a start waits for a unit that is still starting; the tool takes no input
    // meanwhile, so the wait must end even when the unit never settles.
    static constexpr int kDefaultStartWaitMs = 30000;

    explicit SystemdServiceControl(
        const QDBusConnection& bus = QDBusConnection::systemBus(), int startWaitMs = kDefaultStartWaitMs);

    // The unit that stands for a service name: "Caldorin" is "Caldorin.service".
    static QString unitName(const QString& service);

    // The unit's ActiveState as a state number: active (or reloading) 4, inactive or failed
    // 1, activating 2, deactivating 3; NoState for a unit without a file, a bus or systemd
    // that does not answer, and any other state.
    int queryServiceState(const std::string& service) override;
    // True when systemd accepted the start; it then waits (up to the bound) while the unit is
    // still starting. The caller shows the outcome by querying again.
    bool startServiceAndWait(const std::string& service) override;
    // True when systemd accepted the stop; does not wait for the unit to stop.
    bool requestServiceStop(const std::string& service) override;
    // The last failure was a refusal by the system's authorisation (polkit).
    bool lastErrorIsAccessDenied() const override;

    // The D-Bus error name of the last failed call (empty when none failed).
    QString lastError() const { return lastError_; }

private:
    // The unit's object path (loading the unit when systemd had not), or empty.
    QString loadUnit(const QString& unit);
    // A property of the unit's org.freedesktop.systemd1.Unit interface, or a null QVariant.
    QVariant unitProperty(const QString& path, const QString& name);
    bool jobPending(const QString& jobPath);
    QString callForPath(const QString& method, const QVariantList& arguments, int timeoutMs);

    QDBusConnection bus_;
    int startWaitMs_;
    QString lastError_;
};
