/*
 * Runs a private dbus-daemon and, on it, python3-dbusmock with its systemd template, both as child
 * processes. start() must succeed before anything else is called: it learns the bus address from
 * the daemon's output and opens the named connection the other methods use. Tests then shape the
 * fake manager by sending it Python snippets that replace its methods, and set unit states
 * directly. All of these go through call(), which blocks and throws when the mock answers with an
 * error. The destructor closes the connection and ends both processes.
 */
#include "tests/configtool_tools/SystemdMock.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QThread>
#include <stdexcept>

namespace {

// Qt keeps D-Bus connections by name for the whole process, so two mocks alive together need
// different names. The first is systemd-mock-1.
int mockCount = 0;

// Asks the process to end and kills it if it is still there after 3 seconds. A process that never
// started is left alone, so a mock whose start() failed halfway can be destroyed too.
void stop(QProcess& process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(3000)) {
        process.kill();
        process.waitForFinished(3000);
    }
}

} // namespace

SystemdMock::SystemdMock()
    : connectionName_(QStringLiteral("systemd-mock-%1").arg(++mockCount))
{
}

SystemdMock::~SystemdMock()
{
    // The connection is closed and the mock ended before the daemon both depend on.
    QDBusConnection::disconnectFromBus(connectionName_);
    stop(systemd_);
    stop(bus_);
}

QString SystemdMock::unitPath(const QString& unit)
{
    // Caldorin.service becomes Caldorin_service. This must give the path at which the mock puts
    // the unit, and differs from systemd's own escaping, which writes a dot as _2e.
    QString escaped = unit;
    escaped.replace('.', '_').replace('-', '_');
    return QStringLiteral("/org/freedesktop/systemd1/unit/") + escaped;
}

QString SystemdMock::start(bool withSystemd)
{
    if (!dir_.isValid())
        return QStringLiteral("no temporary folder");
    // A session-style bus on a socket of our own; it serves as the system bus.
    bus_.start(QStringLiteral("dbus-daemon"),
        { QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address"),
            QStringLiteral("--address=unix:path=") + dir_.filePath(QStringLiteral("system_bus_socket")) });
    if (!bus_.waitForStarted(5000))
        return QStringLiteral("dbus-daemon did not start");
    // One limit of 10 seconds covers both the wait for the address and the later wait for the
    // mock.
    QDeadlineTimer deadline(10000);
    // A started process hasn't necessarily opened its socket. The printed address line is the sign
    // that the bus can be used.
    while (!bus_.canReadLine() && !deadline.hasExpired())
        bus_.waitForReadyRead(100);
    // After a timeout there is no line, and the empty address is reported below.
    address_ = QString::fromUtf8(bus_.readLine()).trimmed();
    if (address_.isEmpty())
        return QStringLiteral("dbus-daemon gave no address");
    // This registers the connection under the mock's name, by which connection() finds it again.
    QDBusConnection bus = QDBusConnection::connectToBus(address_, connectionName_);
    if (!bus.isConnected())
        return QStringLiteral("cannot connect to the private bus");
    if (!withSystemd)
        return {};

    // The variable makes the mock take this bus for the system bus. The rest of the environment is
    // kept.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), address_);
    systemd_.setProcessEnvironment(environment);
    // Standard output is thrown away, while standard error is kept for the failure message below.
    systemd_.setStandardOutputFile(QProcess::nullDevice());
    // Debian's interpreter has python3-dbusmock; the first python3 on the PATH may not.
    systemd_.start(QStringLiteral("/usr/bin/python3"),
        { QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--template"), QStringLiteral("systemd") });
    if (!systemd_.waitForStarted(5000))
        return QStringLiteral("python3-dbusmock did not start");
    // The interpreter runs well before the template is ready. Only the name on the bus shows that
    // calls will be answered.
    while (!bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.systemd1"))) {
        if (deadline.hasExpired() || systemd_.state() == QProcess::NotRunning)
            return QStringLiteral("systemd's mock did not appear on the bus: ")
                + QString::fromUtf8(systemd_.readAllStandardError());
        QThread::msleep(50);
    }
    // The template has no LoadUnit; systemd answers it for every loaded unit.
    setManagerMethod(QStringLiteral("LoadUnit"), QStringLiteral("s"), QStringLiteral("o"),
        QStringLiteral("if args[0] in self.units:\n"
                       "    ret = self.units[args[0]]\n"
                       "else:\n"
                       "    raise dbus.exceptions.DBusException('Unit %s not loaded.' % args[0],\n"
                       "        name='org.freedesktop.systemd1.NoSuchUnit')\n"));
    return {};
}

QDBusMessage SystemdMock::call(
    const QString& path, const QString& interface, const QString& method, const QVariantList& arguments)
{
    QDBusMessage message
        = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.systemd1"), path, interface, method);
    message.setArguments(arguments);
    const QDBusMessage reply = connection().call(message, QDBus::Block, 10000);
    // A timeout also arrives as an error message, so it throws as well, and callers may use the
    // reply's arguments unchecked.
    if (reply.type() != QDBusMessage::ReplyMessage)
        throw std::runtime_error(("mock call " + method + " failed: " + reply.errorMessage()).toStdString());
    return reply;
}

void SystemdMock::addUnit(const QString& unit, const QString& activeState)
{
    call(QString::fromLatin1(kManagerPath), QStringLiteral("org.freedesktop.DBus.Mock"), QStringLiteral("AddMockUnit"),
        { unit });
    // The state is set in a second step, so the unit doesn't keep the one the template gave it.
    setActiveState(unit, activeState);
}

void SystemdMock::setActiveState(const QString& unit, const QString& activeState)
{
    QVariantMap properties { { QStringLiteral("ActiveState"), activeState } };
    call(unitPath(unit), QStringLiteral("org.freedesktop.DBus.Mock"), QStringLiteral("UpdateProperties"),
        { QStringLiteral("org.freedesktop.systemd1.Unit"), properties });
}

QString SystemdMock::activeState(const QString& unit)
{
    const QDBusMessage reply = call(unitPath(unit), QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("Get"), { QStringLiteral("org.freedesktop.systemd1.Unit"), QStringLiteral("ActiveState") });
    // Get wraps its result in a D-Bus variant, which has to be unwrapped before the string can be
    // read.
    return reply.arguments().constFirst().value<QDBusVariant>().variant().toString();
}

void SystemdMock::setManagerMethod(const QString& name, const QString& in, const QString& out, const QString& code)
{
    // in and out are D-Bus signatures: "ss" takes two strings and "o" returns an object path. The
    // snippet finds its inputs in args and leaves its result in ret.
    call(QString::fromLatin1(kManagerPath), QStringLiteral("org.freedesktop.DBus.Mock"), QStringLiteral("AddMethod"),
        { QString::fromLatin1(kManager), name, in, out, code });
}

void SystemdMock::refuseRequests(const QString& errorName)
{
    const QString code = QStringLiteral("raise dbus.exceptions.DBusException('refused', name='%1')").arg(errorName);
    for (const char* method : { "StartUnit", "StopUnit" })
        setManagerMethod(QString::fromLatin1(method), QStringLiteral("ss"), QStringLiteral("o"), code);
}

void SystemdMock::makeRequestLeaveUnit(const QString& method, const QString& activeState)
{
    // The job path returned is made up and the template's counter isn't touched, so jobCount()
    // doesn't see such a request.
    setManagerMethod(method, QStringLiteral("ss"), QStringLiteral("o"),
        QStringLiteral("objects[self.units[args[0]]].UpdateProperties('org.freedesktop.systemd1.Unit',"
                       " {'ActiveState': '%1'})\n"
                       "ret = '/org/freedesktop/systemd1/job/1'")
            .arg(activeState));
}

int SystemdMock::jobCount()
{
    // The template numbers its jobs from 1.
    setManagerMethod(
        QStringLiteral("MockJobCount"), QString(), QStringLiteral("i"), QStringLiteral("ret = self.next_job_id - 1"));
    return call(QString::fromLatin1(kManagerPath), QString::fromLatin1(kManager), QStringLiteral("MockJobCount"), {})
        .arguments()
        .constFirst()
        .toInt();
}
