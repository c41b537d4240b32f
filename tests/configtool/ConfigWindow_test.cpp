// The configuration tool's main window against a real database and "Tessaran.exe" made by
// labsim: loading, the start-up checks, the fields' rules, saving, the password timer and help.
#include "configtool/ConfigWindow.h"
#include "configtool/HelpWindows.h"
#include "configtool/PortEdit.h"
#include "configtool/core/ServiceControl.h"
#include "configtool/WizardHeader.h"
#include "platform/FileVersion.h"
#include "store/CppSQLite3DB.h"
#include "store/DatabaseLocation.h"
#include "store/PasswordCipher.h"
#include "store/ProgramSettings.h"
#include "store/ServerSettings.h"
#include "store/StoreNotifier.h"
#include "tests/configtool/RecordingMessageBoxes.h"
#include "tests/configtoolcore/ToolLab.h"
#include "tests/support/TestSupport.h"
#include "tools/labsim/PeImage.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTabWidget>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>

#include <filesystem>
#include <memory>

namespace {

// The recorder writes a box as caption, icon and text joined by bars, so comparing against this
// one string checks all three at once.
const QString kRestart
    = QStringLiteral("Information|information|You need to restart the Web Server for the new settings to take effect!");

// Answers for the service manager with a fixed state.
class FixedServiceControl final : public ServiceControl {
public:
    // The number comes back unchanged for whichever service name is asked, so serviceState can
    // feed the window values such as 4, 3 or -1 directly.
    explicit FixedServiceControl(int state)
        : state_(state)
    {
    }
    int queryServiceState(const std::string&) override { return state_; }
    // Starting and stopping report a plain failure that is not an access problem. No test here
    // presses Start or Stop, so these three answers merely complete the interface.
    bool startServiceAndWait(const std::string&) override { return false; }
    bool requestServiceStop(const std::string&) override { return false; }
    bool lastErrorIsAccessDenied() const override { return false; }

private:
    int state_;
};

// How a port gets into the port field, and what the field shows while typing and after.
struct PortEntry {
    // The value picks the branch in portField. Type goes through key events and a change of focus,
    // Set calls setText, and DefaultButton presets the input and then clicks Button1.
    enum How { Type, Set, DefaultButton } how = Type;
    QString input {};
    QString whileTyping {}; // only for Type
    QString shown {};
};

// A settings row as stored (the password in plain text: enciphered on the way in, except
// "(NULL)", which is stored as it stands) and what the window then shows.
struct LoadedRow {
    // Rows that leave this out are seeded. With false, `stored` is ignored and the window meets
    // the table as ToolLab made it, without a row.
    bool seeded = true; // false: the table has no row
    struct {
        QString port {}, password {}, debug {}, user {};
    } stored {};
    struct {
        // `count` is the text of CountLabel1, the length of the shown password, so "s3cret" goes
        // with "6". It is kept as text because it is compared with a label.
        QString port {}, user {}, password {}, count {};
        bool debugChecked = false;
    } shown {};
};

// The debug flag as loaded, what is typed and saved, and what the row then holds.
struct SavedRow {
    // The flag is kept as text because the column can hold something other than 0 or 1. The row
    // "yes" loads as an unchecked box and is then saved as "0".
    QString loadedDebug;
    QString user;
    QString password;
    QString storedDebug;
    QString reloadedUser;
};

// Finds a control by type and object name. A missing one aborts the whole run through qFatal,
// because QVERIFY returns without a value and cannot be used in a function that returns one. The
// search accepts derived classes too, so edtPort can be fetched as a PortEdit or as a plain
// QLineEdit.
template <typename W> W* child(QWidget& window, const char* name)
{
    W* widget = window.findChild<W*>(QString::fromLatin1(name));
    if (!widget)
        qFatal("no control %s", name);
    return widget;
}

} // namespace

// Registration lets these structs travel in a QVariant, which addColumn and QFETCH rely on. The
// macro specializes a Qt template and has to stand at global scope, hence its place after the
// unnamed namespace closes.
Q_DECLARE_METATYPE(PortEntry)
Q_DECLARE_METATYPE(LoadedRow)
Q_DECLARE_METATYPE(SavedRow)

class ConfigWindowTest : public QObject {
    Q_OBJECT

private:
    // Both fixtures are built anew by init for each data row, so no test sees another's database
    // or recorded boxes.
    std::unique_ptr<ToolLab> lab_;
    std::unique_ptr<RecordingMessageBoxes> boxes_;
    // Counts calls of the quit handler that makeWindow installs. Tests compare it with exact
    // numbers, so a second quit request would be noticed as well.
    int quits_ = 0;

    std::string storedColumn(const char* column)
    {
        store::CppSQLite3DB db;
        db.openDatabase(lab_->databaseFile());
        return db.runQuery((std::string("select ") + column + " from web_tbl where webid = 1;").c_str())
            .textOrDefault(0, "<none>");
    }

    // Creates the window without showing it. Tests that must tell creation from the first showing,
    // or swap the service control in between, call this directly. The quit handler just counts, so
    // the test goes on after a quit request and can check it. The handler captures this fixture,
    // so the window must not outlive it.
    std::unique_ptr<ConfigWindow> makeWindow()
    {
        auto window = std::make_unique<ConfigWindow>();
        window->setQuitHandler([this] { ++quits_; });
        // Whatever service manager this machine has, the window sees no service.
        window->setServiceControl(std::make_unique<FixedServiceControl>(ServiceControl::NoState));
        return window;
    }

    // A window that passed its start-up and its first showing without a message.
    std::unique_ptr<ConfigWindow> shownWindow()
    {
        auto window = makeWindow();
        window->show();
        // QVERIFY cannot be used here because the function returns a value, so an unexpected box
        // or quit is just logged. A test that depends on a quiet start must check boxes_ and
        // quits_ itself, as loadedFields does.
        if (!boxes_->shown.isEmpty() || quits_ != 0)
            qWarning() << "start-up reported" << boxes_->shown << quits_;
        return window;
    }

private slots:
    // Runs before each test function and each data row. The lab and the recorder have to exist
    // before a window is created, since creating one already loads the settings and may raise
    // boxes.
    void init()
    {
        lab_ = std::make_unique<ToolLab>();
        boxes_ = std::make_unique<RecordingMessageBoxes>();
        quits_ = 0;
    }

    // Runs after a failed test too. HelpWindows is a single shared instance, so a help window left
    // open would otherwise reach the next test. Destroying boxes_ takes the recorder out of
    // service, and the lab goes last, in reverse order of init.
    void cleanup()
    {
        HelpWindows::instance().closeAll();
        boxes_.reset();
        lab_.reset();
    }

    // Controls are looked up by object name, which the other tests rely on too, so renaming one
    // breaks more than this test.
    void layoutAndControls()
    {
        auto window = shownWindow();
        QCOMPARE(window->objectName(), QStringLiteral("NetServerConfigForm"));
        QCOMPARE(ConfigWindow::current(), window.get());
        QCOMPARE(window->windowTitle(), QStringLiteral("Quorvel Lab Web - Server Configuration"));
        QCOMPARE(window->size(), QSize(454, 447));
        // Equal minimum and maximum sizes mean that the user cannot resize the window.
        QCOMPARE(window->minimumSize(), window->maximumSize());
        QVERIFY(!(window->windowFlags() & Qt::WindowMaximizeButtonHint));

        auto* header = child<WizardHeader>(*window, "JvgWizardHeader1");
        QCOMPARE(header->caption(), QStringLiteral("Kinetra Web Server"));
        QCOMPARE(header->comment(), QStringLiteral("Configure the web server with the options below"));
        QCOMPARE(header->height(), 60);

        auto* tabs = child<QTabWidget>(*window, "PageControl1");
        const QStringList captions { "  Port    ", "  Security  ", "  Server  ", "  Development  " };
        const QStringList pages { "TabGeneral", "TabSecurity", "TabControl", "TabDev" };
        QCOMPARE(tabs->count(), 4);
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(tabs->tabText(i), captions[i]);
            QCOMPARE(tabs->widget(i)->objectName(), pages[i]);
        }
        // The fourth page is hidden, not removed, so count() still gives 4 and the indexes of the
        // other pages stay as they are.
        QVERIFY(!tabs->isTabVisible(3));
        QCOMPARE(tabs->currentWidget()->objectName(), QStringLiteral("TabGeneral"));

        const std::pair<const char*, const char*> buttons[] = { { "Button1", "Default" },
            { "btnVerify", "Verify Port" }, { "btnPorts", "Scan All Ports" }, { "btnStartSingle", "Start" },
            { "btnStopSingle", "Stop" }, { "btnRefresh", "Refresh" }, { "btnSave", "Save Configuration" },
            { "btnAbout", "About.." }, { "btnClose", "Close" }, { "btnHelp", "Help" } };
        for (const auto& [name, caption] : buttons)
            QCOMPARE(child<QPushButton>(*window, name)->text(), QString::fromLatin1(caption));
        QCOMPARE(child<QLabel>(*window, "Label6")->text(), QStringLiteral("Caldorin"));
        // Qt reads a single ampersand in a caption as a shortcut mark, so a doubled one shows as
        // one. text() returns the caption with both.
        QCOMPARE(child<QCheckBox>(*window, "DebugBox1")->text(), QStringLiteral("Enable Debug && Log Messages"));
        QCOMPARE(child<QCheckBox>(*window, "ShowPPBox1")->text(), QStringLiteral("Show Password"));
        for (const char* name : { "Image1", "GroupBox1", "CountLabel1", "lblStatus", "ServerName", "IP", "Status" })
            QVERIFY2(window->findChild<QWidget*>(QString::fromLatin1(name)), name);

        auto* port = child<PortEdit>(*window, "edtPort");
        QCOMPARE(port->maxLength(), 5);
        QVERIFY(port->alignment() & Qt::AlignRight);
        QCOMPARE(port->toolTip(), QStringLiteral("Default:  80"));
        auto* user = child<QLineEdit>(*window, "UserEdit1");
        QCOMPARE(user->maxLength(), 40);
        QCOMPARE(user->toolTip(), QStringLiteral("Default: user"));
        auto* password = child<QLineEdit>(*window, "PWEdit1");
        QCOMPARE(password->maxLength(), 20);
        QCOMPARE(password->echoMode(), QLineEdit::Password);
        // The style reports the masking character as a character code. The widget is passed along
        // so that a style or style sheet set for this field can answer for it.
        QCOMPARE(password->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, password), int('*'));
        QVERIFY(password->toolTip().isEmpty());
        auto* timer = window->findChild<QTimer*>(QStringLiteral("Timer1"));
        QVERIFY(timer && !timer->isActive());
        // The interval is in milliseconds, so a shown password is hidden again after 20 seconds.
        // Until the box is ticked the timer stands idle.
        QCOMPARE(timer->interval(), 20000);
    }

    // The accepted range is 80 to 65535, and a value outside it moves to the nearer end: 70
    // becomes 80 and 99999 becomes 65535. Typed text is corrected when the focus leaves, text set
    // by code at once.
    void portField_data()
    {
        QTest::addColumn<PortEntry>("entry");
        QTest::newRow("typed 70") << PortEntry {
            .how = PortEntry::Type, .input = "70", .whileTyping = "70", .shown = "80"
        };
        QTest::newRow("typed 99999") << PortEntry {
            .how = PortEntry::Type, .input = "99999", .whileTyping = "99999", .shown = "65535"
        };
        QTest::newRow("typed 8080") << PortEntry {
            .how = PortEntry::Type, .input = "8080", .whileTyping = "8080", .shown = "8080"
        };
        // Letters are dropped as they are typed, so 4x4y3z leaves 443, which is in range and
        // stays.
        QTest::newRow("typed letters") << PortEntry {
            .how = PortEntry::Type, .input = "4x4y3z", .whileTyping = "443", .shown = "443"
        };
        // The sixth key has no effect because the field takes five characters. What remains,
        // 12345, is in range and is not changed on leaving.
        QTest::newRow("typed six digits")
            << PortEntry { .how = PortEntry::Type, .input = "123456", .whileTyping = "12345", .shown = "12345" };
        QTest::newRow("cleared") << PortEntry { .how = PortEntry::Type, .input = "", .whileTyping = "", .shown = "80" };
        QTest::newRow("set 70") << PortEntry { .how = PortEntry::Set, .input = "70", .shown = "80" };
        QTest::newRow("set 99999") << PortEntry { .how = PortEntry::Set, .input = "99999", .shown = "65535" };
        // All seven digits count when the text is set by code. Cutting to five first would give
        // 12345, which is in range, and not the expected 65535.
        QTest::newRow("set seven digits") << PortEntry { .how = PortEntry::Set, .input = "1234567", .shown = "65535" };
        QTest::newRow("set letters") << PortEntry { .how = PortEntry::Set, .input = "abc", .shown = "80" };
        QTest::newRow("set empty") << PortEntry { .how = PortEntry::Set, .input = "", .shown = "80" };
        QTest::newRow("set 65535") << PortEntry { .how = PortEntry::Set, .input = "65535", .shown = "65535" };
        // The field is first set to 8080, so that the 80 shown afterwards must come from the
        // button and not from the start value.
        QTest::newRow("Default button") << PortEntry {
            .how = PortEntry::DefaultButton, .input = "8080", .shown = "80"
        };
    }

    void portField()
    {
        QFETCH(PortEntry, entry);
        auto window = shownWindow();
        // Keyboard focus exists only in an active window. Without this wait hasFocus() could not
        // be relied on, and the field might never see the loss of focus that applies its bounds.
        QApplication::setActiveWindow(window.get());
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        auto* port = child<PortEdit>(*window, "edtPort");
        switch (entry.how) {
        case PortEntry::Type:
            port->setFocus();
            // Selecting everything before Backspace empties the field through key events. Text
            // left from loading would otherwise take up part of the five places and mix with the
            // input.
            port->selectAll();
            QTest::keyClick(port, Qt::Key_Backspace);
            QTest::keyClicks(port, entry.input);
            QCOMPARE(port->text(), entry.whileTyping); // the bounds wait for the focus to leave
            // A control on a page that is not showing cannot take the focus, so a button beside
            // the field is used.
            child<QPushButton>(*window, "Button1")->setFocus(); // a control on the same tab
            QVERIFY(!port->hasFocus());
            break;
        case PortEntry::Set:
            // The focus is not touched here, so the comparison at the end proves that setText
            // alone applies the bounds.
            port->setText(entry.input);
            break;
        case PortEntry::DefaultButton:
            port->setText(entry.input);
            child<QPushButton>(*window, "Button1")->click();
            break;
        }
        QCOMPARE(port->text(), entry.shown);
    }

    // Each row pairs stored values with the expected display. The debug box is ticked for "1"
    // alone, so "yes" leaves it clear, and a stored port of 70 is raised to 80 by the port field.
    void loadedFields_data()
    {
        QTest::addColumn<LoadedRow>("row");
        QTest::newRow("empty table: the defaults, not deciphered") << LoadedRow {
            .seeded = false,
            .shown = { .port = "80", .user = "user", .password = "quillmax", .count = "8", .debugChecked = false },
        };
        QTest::newRow("(NULL) password") << LoadedRow {
            .stored = { .port = "8080", .password = "(NULL)", .debug = "0", .user = "admin" },
            .shown = { .port = "8080", .user = "admin", .password = "", .count = "0", .debugChecked = false },
        };
        QTest::newRow("enciphered password") << LoadedRow {
            .stored = { .port = "443", .password = "s3cret", .debug = "1", .user = "admin" },
            .shown = { .port = "443", .user = "admin", .password = "s3cret", .count = "6", .debugChecked = true },
        };
        QTest::newRow("debug other than 1") << LoadedRow {
            .stored = { .port = "80", .password = "pw", .debug = "yes", .user = "admin" },
            .shown = { .port = "80", .user = "admin", .password = "pw", .count = "2", .debugChecked = false },
        };
        QTest::newRow("port out of range") << LoadedRow {
            .stored = { .port = "70", .password = "pw", .debug = "0", .user = "admin" },
            .shown = { .port = "80", .user = "admin", .password = "pw", .count = "2", .debugChecked = false },
        };
        // The 25 letters exceed the field's limit of 20. QLineEdit cuts text given to setText at
        // its maximum length, so this row fails if the window merely sets the text under that
        // limit.
        QTest::newRow("password longer than the field") << LoadedRow {
            .stored = { .port = "80", .password = "abcdefghijklmnopqrstuvwxy", .debug = "0", .user = "admin" },
            .shown = { .port = "80",
                .user = "admin",
                .password = "abcdefghijklmnopqrstuvwxy",
                .count = "25",
                .debugChecked = false },
        };
    }

    void loadedFields()
    {
        QFETCH(LoadedRow, row);
        if (row.seeded) {
            const std::string plain = row.stored.password.toStdString();
            // "(NULL)" marks a missing password, for which the window shows an empty field and a
            // count of 0. Enciphering it would turn the marker into a real password of six
            // characters.
            const std::string stored
                = plain == "(NULL)" ? plain : store::encipherPassword(store::cipherPassPhrase(), plain);
            QVERIFY(lab_->seed(
                row.stored.port.toStdString(), stored, row.stored.debug.toStdString(), row.stored.user.toStdString()));
        }
        auto window = shownWindow();
        // shownWindow merely logs a start-up message, so the quiet start is made a condition here.
        QVERIFY(boxes_->shown.isEmpty());
        QCOMPARE(quits_, 0);
        QCOMPARE(child<QLineEdit>(*window, "edtPort")->text(), row.shown.port);
        QCOMPARE(child<QLineEdit>(*window, "PWEdit1")->text(), row.shown.password);
        QCOMPARE(child<QLabel>(*window, "CountLabel1")->text(), row.shown.count);
        QCOMPARE(child<QCheckBox>(*window, "DebugBox1")->isChecked(), row.shown.debugChecked);
        QCOMPARE(child<QLineEdit>(*window, "UserEdit1")->text(), row.shown.user);
        // defaultsUsed tells whether the values came from built-in defaults, which must hold
        // exactly when the table had no row.
        QCOMPARE(window->settings().defaultsUsed, !row.seeded);
    }

    void saveRoundTrip_data()
    {
        QTest::addColumn<SavedRow>("row");
        QTest::newRow("user and password") << SavedRow { .loadedDebug = "0",
            .user = "labadmin",
            .password = "Kin3tra!",
            .storedDebug = "0",
            .reloadedUser = "labadmin" };
        QTest::newRow("empty password") << SavedRow {
            .loadedDebug = "0", .user = "labadmin", .password = "", .storedDebug = "0", .reloadedUser = "labadmin"
        };
        QTest::newRow("debug 1 stays 1") << SavedRow {
            .loadedDebug = "1", .user = "labadmin", .password = "pw", .storedDebug = "1", .reloadedUser = "labadmin"
        };
        QTest::newRow("other debug becomes 0") << SavedRow {
            .loadedDebug = "yes", .user = "labadmin", .password = "pw", .storedDebug = "0", .reloadedUser = "labadmin"
        };
        // An empty user does not come back empty. It loads as the text "(NULL)", and the second
        // window shows that text in its user field, whereas an empty password comes back as an
        // empty field.
        QTest::newRow("empty user") << SavedRow {
            .loadedDebug = "0", .user = "", .password = "pw", .storedDebug = "0", .reloadedUser = "(NULL)"
        };
    }

    // Save through the window, then read the row the way the web server does.
    void saveRoundTrip()
    {
        QFETCH(SavedRow, row);
        const QString& user = row.user;
        const QString& password = row.password;
        const QString& reloadedUser = row.reloadedUser;
        // The seeded values differ from what is typed later, such as port 80 against 8081, so a
        // save that wrote nothing would be noticed.
        QVERIFY(lab_->seed("80", "(NULL)", row.loadedDebug.toStdString(), "user"));
        {
            // The first window ends with this block. Whatever the second one shows must therefore
            // have come from the database.
            auto window = shownWindow();
            child<QLineEdit>(*window, "edtPort")->setText(QStringLiteral("8081"));
            child<QLineEdit>(*window, "UserEdit1")->setText(user);
            child<QLineEdit>(*window, "PWEdit1")->setText(password);
            child<QPushButton>(*window, "btnSave")->click();
            QCOMPARE(boxes_->shown, QStringList { kRestart });
        }
        QCOMPARE(storedColumn("web3"), row.storedDebug.toStdString());
        // An empty password is stored as the marker "(NULL)". For the others it is enough here
        // that the column differs from the plain text; the deciphering below proves that the right
        // password went in.
        if (password.isEmpty())
            QCOMPARE(storedColumn("web2"), std::string("(NULL)"));
        else
            QVERIFY(storedColumn("web2") != password.toStdString());

        store::ServerSettings loaded;
        QVERIFY(store::loadServerSettings(loaded, store::silentNotifier()));
        QCOMPARE(QString::fromStdString(loaded.webUser), reloadedUser);
        QCOMPARE(loaded.webPort, std::string("8081"));
        // loadServerSettings leaves the password enciphered, so it is deciphered here with the
        // same pass phrase. The empty case is skipped because the marker is not cipher text.
        if (!password.isEmpty())
            QCOMPARE(QString::fromStdString(store::decipherPassword(store::cipherPassPhrase(), loaded.webPassword)),
                password);

        // The restart message of the save is still recorded, and shownWindow would log it as a
        // start-up problem of the second window.
        boxes_->shown.clear();
        auto again = shownWindow();
        QCOMPARE(child<QLineEdit>(*again, "PWEdit1")->text(), password);
        QCOMPARE(child<QLineEdit>(*again, "UserEdit1")->text(), reloadedUser);
        QCOMPARE(child<QLabel>(*again, "CountLabel1")->text(), QString::number(password.size()));
    }

    // The outside application holds the database past the busy wait: the save fails with
    // both messages, the fields stay, and a later save goes through.
    void saveWhileTheDatabaseIsLocked()
    {
        // The window has to load before the lock is taken, because an exclusive transaction would
        // keep its connection from reading.
        auto window = shownWindow();
        child<QLineEdit>(*window, "UserEdit1")->setText(QStringLiteral("lockeduser"));
        {
            store::CppSQLite3DB holder;
            holder.openDatabase(lab_->databaseFile());
            holder.runStatement("begin exclusive transaction;");
            // click() returns after the save has given up waiting, so both boxes are recorded by
            // the time the holder commits on this same thread.
            child<QPushButton>(*window, "btnSave")->click();
            holder.runStatement("commit transaction;");
        }
        // The count comes first because the next checks index the list. The first box is matched
        // by its beginning, since SQLite's own message follows the code, and 5 is its result code
        // for busy.
        QCOMPARE(boxes_->shown.size(), 2);
        QVERIFY2(boxes_->shown[0].startsWith(QLatin1String("Quorvel Lab Web Config|none|SQLITE_BUSY[5]: ")),
            qPrintable(boxes_->shown[0]));
        QCOMPARE(boxes_->shown[1], QStringLiteral("Error|error|Error during database operation!"));
        QCOMPARE(child<QLineEdit>(*window, "UserEdit1")->text(), QStringLiteral("lockeduser"));
        QCOMPARE(storedColumn("web4"), std::string("<none>"));

        boxes_->shown.clear();
        child<QPushButton>(*window, "btnSave")->click();
        QCOMPARE(boxes_->shown, QStringList { kRestart });
        QCOMPARE(storedColumn("web4"), std::string("lockeduser"));
    }

    void showPasswordTimer()
    {
        QVERIFY(lab_->seed("80", store::encipherPassword(store::cipherPassPhrase(), "hidden"), "0", "user"));
        auto window = shownWindow();
        auto* box = child<QCheckBox>(*window, "ShowPPBox1");
        auto* password = child<QLineEdit>(*window, "PWEdit1");
        auto* timer = window->findChild<QTimer*>(QStringLiteral("Timer1"));

        box->click();
        QVERIFY(box->isChecked());
        QCOMPARE(password->echoMode(), QLineEdit::Normal);
        QVERIFY(timer->isActive());
        QCOMPARE(timer->interval(), 20000);

        // Calling the handler by name spares the test a wait of 20 seconds. If the name no longer
        // matched, the call would do nothing and the next check would fail.
        QMetaObject::invokeMethod(window.get(), "Timer1Timer"); // what the timer does when it runs out
        QVERIFY(!box->isChecked());
        QCOMPARE(password->echoMode(), QLineEdit::Password);
        QVERIFY(!timer->isActive());

        // The first click ticks the box and starts the timer again, and the second must undo both,
        // or the timer would still be running with the password already hidden.
        box->click();
        box->click(); // unchecked by the user before the time is up
        QVERIFY(!box->isChecked());
        QCOMPARE(password->echoMode(), QLineEdit::Password);
        QVERIFY(!timer->isActive());

        // Three keys added to the six letters of "hidden" make 9, so the count follows typing and
        // is not set at loading alone.
        QTest::keyClicks(password, QStringLiteral("123"));
        QCOMPARE(child<QLabel>(*window, "CountLabel1")->text(), QStringLiteral("9"));
    }

    // `setup` names a special case, or else is the version text to write into the program file.
    // `boxes` is the full list of expected messages, and `ends` tells whether the tool asks to
    // quit.
    void startupFailures_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QStringList>("boxes");
        QTest::addColumn<bool>("ends");
        const QString loading = QStringLiteral("Error|warning|Error during loading operation!");
        const QString alert
            = QStringLiteral("Alert|warning|Please install Quorvel Lab Professional 1.0 Service Pack 2 or higher!");
        QTest::newRow("no database file")
            << "no database" << QStringList { "Database Error|warning|Can't find the database file!" } << true;
        QTest::newRow("no web_tbl") << "no web_tbl" << QStringList { "Quorvel Lab Web Config|none|SQLITE_ERROR[1]: " }
                                    << true;
        // This is the one failure in the table that reports an error and still keeps the window
        // open.
        QTest::newRow("password that does not decipher")
            << "undecipherable" << QStringList { "Error|none|Error during startup..." } << false;
        QTest::newRow("no Tessaran.exe") << "no program"
                                         << QStringList { "Error|warning|Can't find Quorvel Lab Professional file!" }
                                         << true;
        QTest::newRow("no version resource") << "no version resource" << QStringList { loading } << true;
        QTest::newRow("not a program") << "not a program" << QStringList { loading } << true;
        QTest::newRow("1.0.0.0") << "1.0.0.0" << QStringList { alert } << true;
        QTest::newRow("1.0.0.1") << "1.0.0.1" << QStringList { alert } << true;
        QTest::newRow("1.0.0.2") << "1.0.0.2" << QStringList { alert } << true;
        QTest::newRow("1.0.0.3") << "1.0.0.3" << QStringList {} << false;
        QTest::newRow("1.0.0.2 with a suffix") << "1.0.0.2 (sp1)" << QStringList {} << false;
        QTest::newRow("empty FileVersion") << "" << QStringList {} << false;
    }

    void startupFailures()
    {
        QFETCH(QString, setup);
        QFETCH(QStringList, boxes);
        QFETCH(bool, ends);
        // The damage must be done before makeWindow, because creating the window already loads the
        // settings.
        if (setup == QLatin1String("no database")) {
            std::filesystem::remove(lab_->databaseFile());
        } else if (setup == QLatin1String("no web_tbl")) {
            lab_->sql("drop table web_tbl;");
        } else if (setup == QLatin1String("undecipherable")) {
            QVERIFY(lab_->seed("8080", "abc=", "0", "admin"));
        } else if (setup == QLatin1String("no program")) {
            std::filesystem::remove(lab_->programFile());
        } else if (setup == QLatin1String("no version resource")) {
            // The image starts out valid, and one byte turns its version resource into another
            // type. The length 4 is needed because the pattern contains zero bytes, at which a
            // plain literal would end. The search starts at 0x400, so an equal value earlier in
            // the image is passed over.
            std::string pe = labsim::makeVersionedPe("1.0.0.5");
            pe[pe.find(std::string("\x10\0\0\0", 4), 0x400)] = 3; // the resource type: icons, not a version
            testsupport::writeFile(lab_->programFile(), pe);
        } else if (setup == QLatin1String("not a program")) {
            testsupport::writeFile(lab_->programFile(), "#!/bin/sh\n");
        } else {
            lab_->writeProgram(setup.toStdString());
        }

        auto window = makeWindow();
        // Remembered before show(), so that a box raised during creation can be told from one
        // raised by the first showing. A quit may not be requested until the window is shown.
        const int shownAtCreation = boxes_->shown.size();
        QCOMPARE(quits_, 0); // creation always completes
        window->show();
        QCOMPARE(boxes_->shown, boxes);
        QCOMPARE(quits_, ends ? 1 : 0);
        // The seeded row holds 8080 and admin, so an empty user and port 80 prove that neither was
        // taken over from it.
        if (setup == QLatin1String("undecipherable")) {
            QCOMPARE(shownAtCreation, 1);
            // The set-up stopped before the fields: they keep their initial contents.
            QCOMPARE(child<QLineEdit>(*window, "UserEdit1")->text(), QString());
            QCOMPARE(child<QLineEdit>(*window, "edtPort")->text(), QStringLiteral("80"));
        }
        if (!ends) {
            QCOMPARE(child<QTabWidget>(*window, "PageControl1")->currentWidget()->objectName(),
                QStringLiteral("TabGeneral"));
            // makeWindow installed a control that reports no state, which the label shows as
            // "unknown".
            QCOMPARE(child<QLabel>(*window, "lblStatus")->text(), QStringLiteral("unknown"));
        }
    }

    // The numbers are those of the Windows service manager: 4 is running, 1 stopped and 3 stop
    // pending. A state between the two settled ones is shown as "unknown", like no state at all.
    void serviceState_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("text");
        QTest::newRow("running") << 4 << "running";
        QTest::newRow("stopped") << 1 << "stopped";
        QTest::newRow("stop pending") << 3 << "unknown";
        QTest::newRow("no state") << -1 << "unknown";
    }

    void serviceState()
    {
        QFETCH(int, state);
        auto window = makeWindow();
        // Replaces the control from makeWindow while the window is still hidden, because the first
        // showing is what asks for the state.
        window->setServiceControl(std::make_unique<FixedServiceControl>(state));
        // Either word is accepted, since it depends on the machine running the test. The value is
        // kept to prove that showing the window does not change it.
        const QString status = child<QLabel>(*window, "Status")->text();
        QVERIFY(status == QLatin1String("online") || status == QLatin1String("offline"));
        window->show(); // the first showing refreshes the tab
        // QTEST compares with the "text" column of the current row, which is why that column is
        // not fetched above.
        QTEST(child<QLabel>(*window, "lblStatus")->text(), "text");
        QVERIFY(!child<QLabel>(*window, "ServerName")->text().isEmpty());
        QCOMPARE(child<QLabel>(*window, "Status")->text(), status); // set once, at creation
    }

    // The hidden Development page has no row, as a user cannot select it.
    void helpTopicPerTab_data()
    {
        QTest::addColumn<QString>("tab");
        QTest::addColumn<int>("topic");
        QTest::newRow("Port") << "TabGeneral" << 5;
        QTest::newRow("Security") << "TabSecurity" << 7;
        QTest::newRow("Server") << "TabControl" << 8;
    }

    void helpTopicPerTab()
    {
        QFETCH(QString, tab);
        QFETCH(int, topic);
        HelpWindows::instance().setHelpDirectory(QStringLiteral(PELLIDOR_CONFIG_HELP_DIR));
        auto window = shownWindow();
        auto* tabs = child<QTabWidget>(*window, "PageControl1");
        // The page is chosen before the click because the current tab decides which topic opens.
        // On TabGeneral that is topic 5, so the browser's source must end in /topic5.html.
        tabs->setCurrentWidget(tabs->findChild<QWidget*>(tab));
        child<QPushButton>(*window, "btnHelp")->click();

        HelpWindow* help = HelpWindows::instance().window();
        QVERIFY(help && help->isVisible());
        QCOMPARE(help->topic(), topic);
        QVERIFY(help->browser()->source().toLocalFile().endsWith(QStringLiteral("/topic%1.html").arg(topic)));
        QVERIFY(!help->browser()->documentTitle().isEmpty()); // the page was there and loaded

        window->close(); // closing the main window closes its help
        // The help window may go away only once the event loop runs, so the check is repeated
        // until it holds or times out.
        QTRY_VERIFY(!HelpWindows::instance().window());
    }

    void aboutFromButtonAndMenu()
    {
        auto window = shownWindow();
        QStringList opened;
        auto closeAbout = [&opened] {
            QTimer::singleShot(0, [&opened] {
                QWidget* modal = QApplication::activeModalWidget();
                opened << (modal ? modal->objectName() : QStringLiteral("<none>"));
                if (modal)
                    modal->close();
            });
        };
        closeAbout();
        child<QPushButton>(*window, "btnAbout")->click();
        closeAbout();
        QAction* entry = window->findChild<QAction*>(QStringLiteral("actAbout"));
        QVERIFY(entry);
        QCOMPARE(entry->text(), QStringLiteral("&About..."));
        // The menu entry must belong to the header's own actions, not merely exist somewhere in
        // the window.
        QVERIFY(child<WizardHeader>(*window, "JvgWizardHeader1")->actions().contains(entry));
        entry->trigger();
        QCOMPARE(opened, QStringList({ "AboutForm", "AboutForm" }));

        // Checked before Close is clicked, so the single quit that follows can be put down to that
        // button and not to the About dialogs.
        QCOMPARE(quits_, 0);
        child<QPushButton>(*window, "btnClose")->click();
        QCOMPARE(quits_, 1);
    }

    // restoreWindow is the slot that SingleInstance_test connects to the request of a second copy.
    // A hidden window is not minimized either, so visibility is checked separately.
    void restoreBringsBackAMinimizedWindow()
    {
        auto window = shownWindow();
        window->showMinimized();
        QVERIFY(window->isMinimized());
        window->restoreWindow();
        QVERIFY(!window->isMinimized());
        QVERIFY(window->isVisible());
    }
};

// Supplies main() with a QApplication, which the widgets need, and runs the private slots. The moc
// output is included after it because the Q_OBJECT class is defined in this source file and not in
// a header.
QTEST_MAIN(ConfigWindowTest)
#include "ConfigWindow_test.moc"
