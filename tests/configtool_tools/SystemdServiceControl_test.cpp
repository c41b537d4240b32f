// Service control against systemd's mock on a private bus: the state numbers, start with its
// wait, stop, refusals and a bus or manager that is not there.
#include "configtool/SystemdServiceControl.h"
#include "tests/configtool_tools/SystemdMock.h"

#include <QTest>
#include <QTimer>

namespace {

// The control is given the bare name and the mock the full one, so these tests also show that the
// control adds ".service".
const std::string kService = "Caldorin";
const QString kUnit = QStringLiteral("Caldorin.service");

} // namespace

class SystemdServiceControlTest : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        // Each test, and each row of a table, gets a bus of its own, so units and replaced methods
        // don't carry over.
        mock_ = std::make_unique<SystemdMock>();
        const QString failure = mock_->start();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    void cleanup() { mock_.reset(); }

    void stateMapping_data()
    {
        QTest::addColumn<QString>("activeState");
        QTest::addColumn<int>("state");
        QTest::newRow("active") << "active" << 4;
        // A reloading unit is still running, so it shares number 4 with an active one.
        QTest::newRow("reloading") << "reloading" << 4;
        QTest::newRow("inactive") << "inactive" << 1;
        QTest::newRow("failed") << "failed" << 1;
        QTest::newRow("activating") << "activating" << 2;
        QTest::newRow("deactivating") << "deactivating" << 3;
        // A state the control doesn't know gives -1, the same as no answer at all.
        QTest::newRow("unheard of") << "maintenance" << -1;
    }

    void stateMapping()
    {
        QFETCH(QString, activeState);
        QFETCH(int, state);
        mock_->addUnit(kUnit, activeState);
        SystemdServiceControl control(mock_->connection());
        QCOMPARE(control.queryServiceState(kService), state);
    }

    void missingUnitHasNoState()
    {
        SystemdServiceControl control(mock_->connection());
        QCOMPARE(control.queryServiceState(kService), -1); // NoSuchUnit from LoadUnit
        QCOMPARE(control.lastError(), QStringLiteral("org.freedesktop.systemd1.NoSuchUnit"));

        // systemd itself answers LoadUnit for a unit without a file with a "not-found" unit.
        mock_->addUnit(kUnit, QStringLiteral("inactive"));
        // LoadUnit now succeeds and the unit is inactive, which alone would give 1. The -1 below
        // can therefore only come from its LoadState.
        mock_->setManagerMethod(QStringLiteral("LoadUnit"), QStringLiteral("s"), QStringLiteral("o"),
            QStringLiteral("objects[self.units[args[0]]].UpdateProperties('org.freedesktop.systemd1.Unit',"
                           " {'LoadState': 'not-found'})\n"
                           "ret = self.units[args[0]]"));
        QCOMPARE(control.queryServiceState(kService), -1);
    }

    void noManagerOrNoBusHasNoState()
    {
        // A second mock beside the one from init(), with a bus but no manager on it.
        SystemdMock busOnly;
        const QString failure = busOnly.start(false);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        const QDBusConnection nowhere
            = QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("nowhere"));
        // Both cases must look alike to the caller: no state, failed requests and an error that
        // isn't taken for missing rights.
        for (const QDBusConnection& bus : { busOnly.connection(), nowhere }) {
            SystemdServiceControl control(bus);
            QCOMPARE(control.queryServiceState(kService), -1);
            QVERIFY(!control.startServiceAndWait(kService));
            QVERIFY(!control.requestServiceStop(kService));
            QVERIFY(!control.lastError().isEmpty());
            QVERIFY(!control.lastErrorIsAccessDenied());
        }
        QDBusConnection::disconnectFromBus(QStringLiteral("nowhere"));
    }

    void startAndStop()
    {
        mock_->addUnit(kUnit, QStringLiteral("inactive"));
        SystemdServiceControl control(mock_->connection());
        QVERIFY(control.startServiceAndWait(kService));
        QCOMPARE(control.queryServiceState(kService), 4);
        QVERIFY(control.requestServiceStop(kService));
        QCOMPARE(control.queryServiceState(kService), 1);
        // One job for the start and one for the stop. The queries between them add none.
        QCOMPARE(mock_->jobCount(), 2);
        // Calls that succeed leave no error behind.
        QVERIFY(control.lastError().isEmpty());
    }

    void startWaitsWhileTheUnitIsActivating()
    {
        // In the snippet below, "and False" makes the GLib callback return a false value, so its
        // timer runs once and isn't repeated.
        mock_->addUnit(kUnit, QStringLiteral("inactive"));
        // The unit reports "activating" for 300 ms, then "active".
        mock_->setManagerMethod(QStringLiteral("StartUnit"), QStringLiteral("ss"), QStringLiteral("o"),
            QStringLiteral("from gi.repository import GLib\n"
                           "unit = objects[self.units[args[0]]]\n"
                           "unit.UpdateProperties('org.freedesktop.systemd1.Unit', {'ActiveState': 'activating'})\n"
                           "GLib.timeout_add(300, lambda u=unit: u.UpdateProperties("
                           "'org.freedesktop.systemd1.Unit', {'ActiveState': 'active'}) and False)\n"
                           "ret = '/org/freedesktop/systemd1/job/1'"));
        SystemdServiceControl control(mock_->connection());
        bool served = false; // the tool's windows go on painting meanwhile
        // The timer can fire only if the wait inside startServiceAndWait processes events.
        QTimer::singleShot(0, [&served] { served = true; });
        QVERIFY(control.startServiceAndWait(kService));
        // Without the wait this would still be 2, as the unit turns active only 300 ms after the
        // request.
        QCOMPARE(control.queryServiceState(kService), 4);
        QVERIFY(served);
    }

    void startWaitIsBounded()
    {
        mock_->addUnit(kUnit, QStringLiteral("inactive"));
        mock_->makeRequestLeaveUnit(QStringLiteral("StartUnit"), QStringLiteral("activating"));
        // The second argument limits the wait to 300 ms. The unit never leaves "activating" here,
        // so only this limit ends the call.
        SystemdServiceControl control(mock_->connection(), 300);
        QVERIFY(control.startServiceAndWait(kService)); // accepted, though still starting
        QCOMPARE(control.queryServiceState(kService), 2);
    }

    void refusals_data()
    {
        QTest::addColumn<QString>("errorName");
        QTest::addColumn<bool>("accessDenied");
        // The two errors about rights must be told apart from the rest, because the Server tab
        // words its message by this flag.
        QTest::newRow("access denied") << "org.freedesktop.DBus.Error.AccessDenied" << true;
        QTest::newRow("interactive authorisation")
            << "org.freedesktop.DBus.Error.InteractiveAuthorizationRequired" << true;
        QTest::newRow("masked unit") << "org.freedesktop.systemd1.UnitMasked" << false;
    }

    void refusals()
    {
        QFETCH(QString, errorName);
        QFETCH(bool, accessDenied);
        mock_->addUnit(kUnit, QStringLiteral("inactive"));
        mock_->refuseRequests(errorName);
        SystemdServiceControl control(mock_->connection());

        QVERIFY(!control.startServiceAndWait(kService));
        // Read straight after the refused call, since a later call may change the last error.
        QCOMPARE(control.lastError(), errorName);
        QCOMPARE(control.lastErrorIsAccessDenied(), accessDenied);
        // The refused start has left the unit inactive.
        QCOMPARE(control.queryServiceState(kService), 1);

        // The start was refused, so the unit is made active by hand to give the stop something to
        // act on.
        mock_->setActiveState(kUnit, QStringLiteral("active"));
        QVERIFY(!control.requestServiceStop(kService));
        QCOMPARE(control.lastError(), errorName);
        QCOMPARE(control.lastErrorIsAccessDenied(), accessDenied);
        QCOMPARE(control.queryServiceState(kService), 4);
    }

private:
    std::unique_ptr<SystemdMock> mock_;
};

// Timers and D-Bus need only a core application, so this test runs without a display.
QTEST_GUILESS_MAIN(SystemdServiceControlTest)
#include "SystemdServiceControl_test.moc"
