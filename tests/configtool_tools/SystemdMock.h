// A private D-Bus bus with python3-dbusmock's systemd template on it, standing in for the
// system bus and systemd in tests of the service control. Everything it starts ends with it.
#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

class SystemdMock {
public:
    static constexpr const char* kManagerPath = "/org/freedesktop/systemd1";
    static constexpr const char* kManager = "org.freedesktop.systemd1.Manager";

    SystemdMock();
    SystemdMock(const SystemdMock&) = delete;
    SystemdMock& operator=(const SystemdMock&) = delete;
    ~SystemdMock();

    // Starts the bus, and systemd's mock on it unless withSystemd is false. Empty on
    // success, else what went wrong.
    QString start(bool withSystemd = true);

    QString address() const { return address_; }
    QDBusConnection connection() const { return QDBusConnection(connectionName_); }

    // A loaded unit in the given ActiveState.
    void addUnit(const QString& unit, const QString& activeState);
    void setActiveState(const QString& unit, const QString& activeState);
    QString activeState(const QString& unit);
    // Replaces or adds a method of systemd's manager; code is the mock's Python snippet.
    void setManagerMethod(const QString& name, const QString& in, const QString& out, const QString& code);
    // StartUnit and StopUnit fail with that D-Bus error.
    void refuseRequests(const QString& errorName);
    // The manager's method (StartUnit or StopUnit) puts the unit into activeState and stops
    // there, as a unit that takes long to start or stop does.
    void makeRequestLeaveUnit(const QString& method, const QString& activeState);
    // Start and stop jobs the manager has created so far.
    int jobCount();

    static QString unitPath(const QString& unit);

private:
    QDBusMessage call(
        const QString& path, const QString& interface, const QString& method, const QVariantList& arguments);

    QTemporaryDir dir_;
    QProcess bus_;
    QProcess systemd_;
    QString address_;
    QString connectionName_;
};
