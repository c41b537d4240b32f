// The Server tab against systemd's mock on a private bus: Refresh, Start and Stop through the
// real service control, the messages of refused and failed requests, and the cursor.
#include "configtool/ConfigWindow.h"
#include "configtool/HostInfo.h"
#include "configtool/SystemdServiceControl.h"
#include "tests/configtool_tools/SystemdMock.h"
#include "tests/configtool_tools/ToolsTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace {

// The mock knows the unit by its full name, while the error messages carry the bare "Caldorin".
const QString kUnit = QStringLiteral("Caldorin.service");
// Compared letter for letter with the message shown, spelling included.
const QString kPrivileges
    = QStringLiteral("You don't have enough privilidges to execute this command. You need to have local Admin rights.");

// Passes every call on and notes the cursor the user sees meanwhile.
class CursorWatchingControl final : public ServiceControl {
public:
    explicit CursorWatchingControl(const QDBusConnection& bus)
        : control_(bus)
    {
    }
    // The cursor is noted before the call is passed on, so the list holds one entry per call, in
    // calling order.
    int queryServiceState(const std::string& service) override
    {
        note();
        return control_.queryServiceState(service);
    }
    bool startServiceAndWait(const std::string& service) override
    {
        note();
        return control_.startServiceAndWait(service);
    }
    bool requestServiceStop(const std::string& service) override
    {
        note();
        return control_.requestServiceStop(service);
    }
    // Not noted: this only reads the outcome of the last request, and an entry for it would shift
    // the positions the tests look at.
    bool lastErrorIsAccessDenied() const override { return control_.lastErrorIsAccessDenied(); }

    QList<Qt::CursorShape> cursors; // per call; ArrowCursor when none was set

private:
    void note()
    {
        // Qt returns null when no override cursor is set.
        const QCursor* cursor = QApplication::overrideCursor();
        cursors << (cursor ? cursor->shape() : Qt::ArrowCursor);
    }
    SystemdServiceControl control_;
};

} // namespace

class ServerTabTest : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        // The recorder has to exist before the window, whose constructor already raises a message.
        boxes_ = std::make_unique<RequestRecorder>();
        // Set before the window is built, so that it finds this path and not the registry of the
        // machine running the tests.
        registry_ = std::make_unique<testsupport::ScopedEnv>("PELLIDOR_REGISTRY", dir_.file("none.reg").c_str());
        window_ = std::make_unique<ConfigWindow>(); // no database: its message is recorded
        // Drops the message from construction, so that each test counts only its own.
        boxes_->requests.clear();
        mock_ = std::make_unique<SystemdMock>();
        const QString failure = mock_->start();
        // A failure here makes Qt Test skip the test function, so no test runs against a
        // half-started bus.
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        auto control = std::make_unique<CursorWatchingControl>(mock_->connection());
        // The plain pointer is taken before the move, since the window owns the control from then
        // on. It is good only until the window is destroyed or given another control.
        control_ = control.get();
        window_->setServiceControl(std::move(control));
    }

    void cleanup()
    {
        // The window goes first, because its control still talks over the mock's connection. The
        // recorder goes last and so outlives everything that could raise a message.
        window_.reset();
        mock_.reset();
        registry_.reset();
        boxes_.reset();
    }

    void refresh_data()
    {
        QTest::addColumn<QString>("activeState"); // empty: no such unit
        QTest::addColumn<QString>("shown");
        QTest::newRow("running") << "active"
                                 << "running";
        QTest::newRow("stopped") << "inactive"
                                 << "stopped";
        // A failed unit has the same state number as an inactive one, 1, so it is shown as
        // stopped.
        QTest::newRow("failed") << "failed"
                                << "stopped";
        // Only the settled states have a word of their own. Activating is state 2 and reads
        // "unknown", as does a missing unit with -1.
        QTest::newRow("starting") << "activating"
                                  << "unknown";
        QTest::newRow("not installed") << ""
                                       << "unknown";
    }

    void refresh()
    {
        QFETCH(QString, activeState);
        QFETCH(QString, shown);
        // Without a unit the mock's LoadUnit raises NoSuchUnit. Refresh must take that as
        // "unknown" and show no message.
        if (!activeState.isEmpty())
            mock_->addUnit(kUnit, activeState);
        click("btnRefresh");
        QCOMPARE(label("lblStatus"), shown);
        // The expected name and address come from the same helpers at run time, so the test holds
        // on any machine.
        QCOMPARE(label("ServerName"), hostinfo::computerName());
        QCOMPARE(label("IP"), hostinfo::resolvedAddress());
        QVERIFY(boxes_->requests.isEmpty());
    }

    void startsAStoppedService()
    {
        mock_->addUnit(kUnit, QStringLiteral("inactive"));
        click("btnStartSingle");
        QCOMPARE(label("lblStatus"), QStringLiteral("running"));
        // One job means that a single request reached the manager. The state queries create none.
        QCOMPARE(mock_->jobCount(), 1);
        QVERIFY(boxes_->requests.isEmpty());
        // The hourglass while the service manager is asked, the cursor back afterwards.
        QCOMPARE(control_->cursors.mid(0, 2), QList<Qt::CursorShape>({ Qt::WaitCursor, Qt::WaitCursor }));
        // Override cursors are stacked, so a null here shows that each one set was also taken
        // back.
        QVERIFY(!QApplication::overrideCursor());
    }

    void startAndStopOnlyActInTheirState_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("activeState");
        QTest::addColumn<QString>("shown");
        QTest::newRow("start while running") << "btnStartSingle"
                                             << "active"
                                             << "running";
        // Starting needs the stopped state, not merely one that isn't running: a unit already on
        // its way up gets no second request.
        QTest::newRow("start while starting") << "btnStartSingle"
                                              << "activating"
                                              << "unknown";
        QTest::newRow("stop while stopped") << "btnStopSingle"
                                            << "inactive"
                                            << "stopped";
        QTest::newRow("start, not installed") << "btnStartSingle"
                                              << ""
                                              << "unknown";
        QTest::newRow("stop, not installed") << "btnStopSingle"
                                             << ""
                                             << "unknown";
    }

    void startAndStopOnlyActInTheirState()
    {
        QFETCH(QString, button);
        QFETCH(QString, activeState);
        QFETCH(QString, shown);
        if (!activeState.isEmpty())
            mock_->addUnit(kUnit, activeState);
        click(button);
        // No job and no message: a button pressed in the wrong state does nothing but refresh the
        // label. The count can be asked even when no unit was added.
        QCOMPARE(mock_->jobCount(), 0);
        QVERIFY(boxes_->requests.isEmpty());
        QCOMPARE(label("lblStatus"), shown);
    }

    void stopsARunningService()
    {
        mock_->addUnit(kUnit, QStringLiteral("active"));
        click("btnStopSingle");
        QCOMPARE(label("lblStatus"), QStringLiteral("stopped"));
        QCOMPARE(mock_->jobCount(), 1);
        QVERIFY(boxes_->requests.isEmpty());
        // The pause after the request must not leave the hourglass behind.
        QVERIFY(!QApplication::overrideCursor());
    }

    // A unit still stopping after the pause reads "unknown" until a later Refresh.
    void slowStopShowsUnknownUntilRefreshed()
    {
        mock_->addUnit(kUnit, QStringLiteral("active"));
        // The replaced StopUnit leaves the unit in state 3, so the refresh after the pause finds
        // it neither running nor stopped.
        mock_->makeRequestLeaveUnit(QStringLiteral("StopUnit"), QStringLiteral("deactivating"));
        click("btnStopSingle");
        QCOMPARE(label("lblStatus"), QStringLiteral("unknown"));
        // The unit finishes stopping, but the label isn't tied to it and changes only with the
        // next click on Refresh.
        mock_->setActiveState(kUnit, QStringLiteral("inactive"));
        click("btnRefresh");
        QCOMPARE(label("lblStatus"), QStringLiteral("stopped"));
    }

    // The pause after Stop lets the window paint and its timers run; a sleep would hold
    // them until the click had been handled.
    void pauseAfterStopKeepsTheWindowServed()
    {
        // No unit is added, so events must be served even when there is nothing to stop.
        bool served = false;
        // A zero timer fires only once events are processed, and click() is the only thing here
        // that can do so before the check.
        QTimer::singleShot(0, [&served] { served = true; });
        click("btnStopSingle");
        QVERIFY(served);
    }

    void refusedAndFailedRequests_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("activeState");
        QTest::addColumn<QString>("errorName");
        QTest::addColumn<QString>("message");
        QTest::newRow("start denied") << "btnStartSingle"
                                      << "inactive"
                                      << "org.freedesktop.DBus.Error.AccessDenied" << kPrivileges;
        // Being asked to authorise interactively counts as a refusal too and gets the same text as
        // a plain denial.
        QTest::newRow("start needs authorisation")
            << "btnStartSingle"
            << "inactive"
            << "org.freedesktop.DBus.Error.InteractiveAuthorizationRequired" << kPrivileges;
        // An error that isn't about rights gets the general text with the service's name. The
        // D-Bus error name itself isn't shown.
        QTest::newRow("start fails") << "btnStartSingle"
                                     << "inactive"
                                     << "org.freedesktop.systemd1.UnitMasked"
                                     << "Error starting service: Caldorin";
        QTest::newRow("stop denied") << "btnStopSingle"
                                     << "active"
                                     << "org.freedesktop.DBus.Error.AccessDenied" << kPrivileges;
        QTest::newRow("stop fails") << "btnStopSingle"
                                    << "active"
                                    << "org.freedesktop.DBus.Error.Failed"
                                    << "Error stopping service: Caldorin";
    }

    void refusedAndFailedRequests()
    {
        QFETCH(QString, button);
        QFETCH(QString, activeState);
        QFETCH(QString, errorName);
        QFETCH(QString, message);
        mock_->addUnit(kUnit, activeState);
        // From here on both requests only raise the error and leave the unit's state alone.
        mock_->refuseRequests(errorName);
        click(button);
        // QCOMPARE leaves the test on a mismatch, so the entry read below is sure to exist.
        QCOMPARE(boxes_->requests.size(), 1);
        QCOMPARE(QString::fromStdString(boxes_->requests[0].text), message);
        QCOMPARE(QString::fromStdString(boxes_->requests[0].caption), QStringLiteral("Error"));
        QCOMPARE(boxes_->requests[0].icon, MessageIcon::Error);
        // The refresh still runs and shows the state unchanged.
        QCOMPARE(label("lblStatus"),
            activeState == QLatin1String("active") ? QStringLiteral("running") : QStringLiteral("stopped"));
        QVERIFY(!QApplication::overrideCursor());
    }

    void noBusShowsUnknown()
    {
        // Connecting to a socket that doesn't exist gives a connection that isn't connected, so
        // the control is built normally and its calls fail. It takes the place of the one control_
        // points to, which this test therefore leaves alone.
        window_->setServiceControl(std::make_unique<SystemdServiceControl>(
            QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("nowhere"))));
        for (const char* button : { "btnRefresh", "btnStartSingle", "btnStopSingle" }) {
            click(button);
            QCOMPARE(label("lblStatus"), QStringLiteral("unknown"));
        }
        // A bus that can't be reached is no refusal: all three buttons stay silent.
        QVERIFY(boxes_->requests.isEmpty());
        // Qt keeps connections by name for the whole process until they are given up.
        QDBusConnection::disconnectFromBus(QStringLiteral("nowhere"));
    }

private:
    // The click runs the handler to its end, with its pause and refresh, before it returns, so
    // tests can check the labels straight away. The name must be the object name of a button in
    // the window.
    void click(const QString& name) { window_->findChild<QPushButton*>(name)->click(); }
    QString label(const QString& name) const { return window_->findChild<QLabel*>(name)->text(); }

    // Made once and kept for all tests, unlike the members below, which init() builds anew for
    // each.
    testsupport::TempDir dir_;
    std::unique_ptr<RequestRecorder> boxes_;
    std::unique_ptr<testsupport::ScopedEnv> registry_;
    std::unique_ptr<ConfigWindow> window_;
    std::unique_ptr<SystemdMock> mock_;
    CursorWatchingControl* control_ = nullptr; // owned by the window
};

// Widgets and the override cursor need the full application object this macro creates.
QTEST_MAIN(ServerTabTest)
#include "ServerTab_test.moc"
