#include "configtool/SystemdServiceControl.h"

#include "configtool/ResponsiveWait.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDeadlineTimer>

namespace {

const QString kSystemd = QStringLiteral("org.freedesktop.systemd1");
const QString kManagerPath = QStringLiteral("/org/freedesktop/systemd1");
const QString kManager = QStringLiteral("org.freedesktop.systemd1.Manager");
const QString kUnit = QStringLiteral("org.freedesktop.systemd1.Unit");
const QString kJob = QStringLiteral("org.freedesktop.systemd1.Job");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");

// Queries come back at once from a healthy systemd; a bus that does not answer within this
// reads as "no state" instead of freezing the window for D-Bus's default 25 s.
constexpr int kQueryTimeoutMs = 5000;
// Start and stop may wait for the desktop's authorisation prompt, where the user types a
// password.
constexpr int kRequestTimeoutMs = 60000;
constexpr int kStartPollMs = 100;

} // namespace

SystemdServiceControl::SystemdServiceControl(const QDBusConnection& bus, int startWaitMs)
    : bus_(bus)
    , startWaitMs_(startWaitMs)
{
}

QString SystemdServiceControl::unitName(const QString& service)
{
    return service.endsWith(QLatin1String(".service")) ? service : service + QLatin1String(".service");
}

bool SystemdServiceControl::lastErrorIsAccessDenied() const
{
    return lastError_ == QLatin1String("org.freedesktop.DBus.Error.AccessDenied")
        || lastError_ == QLatin1String("org.freedesktop.DBus.Error.InteractiveAuthorizationRequired");
}

QString SystemdServiceControl::callForPath(const QString& method, const QVariantList& arguments, int timeoutMs)
{
    QDBusMessage call = QDBusMessage::createMethodCall(kSystemd, kManagerPath, kManager, method);
    call.setArguments(arguments);
    // Lets systemd ask the desktop's authorisation agent instead of refusing outright.
    call.setInteractiveAuthorizationAllowed(method != QLatin1String("LoadUnit"));
    const QDBusMessage reply = bus_.call(call, QDBus::Block, timeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        lastError_ = reply.type() == QDBusMessage::ErrorMessage ? reply.errorName()
                                                                : QStringLiteral("org.freedesktop.DBus.Error.Failed");
        return {};
    }
    return reply.arguments().constFirst().value<QDBusObjectPath>().path();
}

QString SystemdServiceControl::loadUnit(const QString& unit)
{
    // LoadUnit rather than GetUnit: systemd unloads a stopped unit nobody refers to, and
    // GetUnit would then call an installed service missing.
    return callForPath(QStringLiteral("LoadUnit"), { unit }, kQueryTimeoutMs);
}

QVariant SystemdServiceControl::unitProperty(const QString& path, const QString& name)
{
    QDBusMessage call = QDBusMessage::createMethodCall(kSystemd, path, kProperties, QStringLiteral("Get"));
    call << kUnit << name;
    const QDBusMessage reply = bus_.call(call, QDBus::Block, kQueryTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        lastError_ = reply.errorName();
        return {};
    }
    return reply.arguments().constFirst().value<QDBusVariant>().variant();
}

bool SystemdServiceControl::jobPending(const QString& jobPath)
{
    // A job object exists only until it has finished.
    QDBusMessage call = QDBusMessage::createMethodCall(kSystemd, jobPath, kProperties, QStringLiteral("Get"));
    call << kJob << QStringLiteral("State");
    return bus_.call(call, QDBus::Block, kQueryTimeoutMs).type() == QDBusMessage::ReplyMessage;
}

int SystemdServiceControl::queryServiceState(const std::string& service)
{
    lastError_.clear();
    const QString path = loadUnit(unitName(QString::fromStdString(service)));
    if (path.isEmpty())
        return NoState;
    const QVariant loadState = unitProperty(path, QStringLiteral("LoadState"));
    if (!loadState.isValid() || loadState.toString() == QLatin1String("not-found"))
        return NoState;
    const QString active = unitProperty(path, QStringLiteral("ActiveState")).toString();
    if (active == QLatin1String("active") || active == QLatin1String("reloading"))
        return Running;
    if (active == QLatin1String("inactive") || active == QLatin1String("failed"))
        return Stopped;
    if (active == QLatin1String("activating"))
        return StartPending;
    if (active == QLatin1String("deactivating"))
        return StopPending;
    return NoState;
}

bool SystemdServiceControl::startServiceAndWait(const std::string& service)
{
    lastError_.clear();
    const QString unit = unitName(QString::fromStdString(service));
    const QString jobPath
        = callForPath(QStringLiteral("StartUnit"), { unit, QStringLiteral("replace") }, kRequestTimeoutMs);
    if (jobPath.isEmpty())
        return false;
    const QString path = loadUnit(unit);
    if (path.isEmpty())
        return false;

    // Right after StartUnit the job may still be queued with the unit "inactive"; the start
    // is under way while the job exists or the unit is activating.
    const QDeadlineTimer deadline(startWaitMs_);
    for (;;) {
        const QVariant active = unitProperty(path, QStringLiteral("ActiveState"));
        if (!active.isValid())
            return false;
        if (active.toString() != QLatin1String("activating") && !jobPending(jobPath))
            break;
        if (deadline.hasExpired())
            break;
        responsiveWait(static_cast<int>(std::min<qint64>(kStartPollMs, deadline.remainingTime())));
    }
    return true;
}

bool SystemdServiceControl::requestServiceStop(const std::string& service)
{
    lastError_.clear();
    return !callForPath(QStringLiteral("StopUnit"), { unitName(QString::fromStdString(service)), QStringLiteral("replace") }, kRequestTimeoutMs)
                .isEmpty();
}

std::unique_ptr<ServiceControl> makeServiceControl()
{
    return std::make_unique<SystemdServiceControl>();
}
