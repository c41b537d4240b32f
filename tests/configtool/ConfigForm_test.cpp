// The configuration tool's main window against a real database and "Tessaran.exe" made by
// labsim: loading, the start-up checks, the fields' rules, saving, the password timer and help.
#include "configtool/Config.h"
#include "configtool/HelpWindows.h"
#include "configtool/PortEdit.h"
#include "configtool/ServiceControl.h"
#include "configtool/WizardHeader.h"
#include "platform/FileVersion.h"
#include "store/CppSQLite3DB.h"
#include "store/DatabaseLocation.h"
#include "store/PasswordCipher.h"
#include "store/ProgramSettings.h"
#include "store/ServerSettings.h"
#include "store/StoreNotifier.h"
#include "tests/configtool/RecordingMessageBoxes.h"
#include "tests/support/TestSupport.h"
#include "tools/labsim/LabDatabase.h"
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

// Recorded boxes are compared as one string of three parts divided by bars, with the message text
// last.
const QString kRestart
    = QStringLiteral("Information|information|You need to restart the Web Server for the new settings to take effect!");

// Answers for the service manager with a fixed state.
class FixedServiceControl final : public ServiceControl {
public:
    // The state is fixed for the object's life; a test that wants another one hands the form a new
    // object.
    explicit FixedServiceControl(int state)
        : state_(state)
    {
    }
    // The service's name is ignored, so the answer does not depend on what is installed on the
    // machine.
    int queryServiceState(const QString&) override { return state_; }
    // Starting and stopping both report failure, without access being denied as the cause. The
    // tests here check the captions of those buttons but do not press them.
    bool startServiceAndWait(const QString&) override { return false; }
    bool requestServiceStop(const QString&) override { return false; }
    bool lastErrorIsAccessDenied() const override { return false; }

private:
    int state_;
};

// Finds a control at any depth by object name and type. A missing one ends the whole test program
// through qFatal, so callers use the result without a null check. A base class will do as the
// type: edtPort is fetched both as PortEdit and as QLineEdit.
template <typename W> W* child(QWidget& form, const char* name)
{
    W* widget = form.findChild<W*>(QString::fromLatin1(name));
    if (!widget)
        qFatal("no control %s", name);
    return widget;
}

} // namespace

// Qt Test runs the private slots as tests, with init() before and cleanup() after each one and
// each of its data rows; a slot ending in _data supplies the rows for the slot of the same name.
// One object serves the whole run, so whatever a test must not inherit is rebuilt in init(). The
// helpers stand in the plain private section, where they are not taken for tests.
class ConfigFormTest : public QObject {
    Q_OBJECT

private:
    // These three are pointers so that init() can make them anew for each test and cleanup() can
    // release them in a chosen order.
    std::unique_ptr<testsupport::TempDir> dir_;
    std::unique_ptr<testsupport::ScopedEnv> registry_;
    std::unique_ptr<RecordingMessageBoxes> boxes_;
    // Counts calls of the form's quit handler, which lets a test see that the program would have
    // ended while the test program goes on.
    int quits_ = 0;

    std::string databaseFile() const { return dir_->file("Tamsel.sqb"); }
    std::string programFile() const { return dir_->file("Tessaran.exe"); }

    // Replaces the program file with one that carries the given text as its version, which the
    // form's start-up check reads.
    void writeProgram(const std::string& version)
    {
        testsupport::writeFile(programFile(), labsim::makeVersionedPe(version));
    }

    // Puts a settings row in place, the password as given (already in its stored form).
    void seed(
        const std::string& port, const std::string& storedPassword, const std::string& debug, const std::string& user)
    {
        // storeServerSettings() takes no path, so the location has to be set before it is called.
        store::setDatabasePath(databaseFile());
        store::ServerSettings settings { port, storedPassword, debug, user, false };
        // A failing QVERIFY returns from this helper only: the test is marked as failed, yet the
        // caller goes on with its next line.
        QVERIFY(store::storeServerSettings(settings, store::silentNotifier()));
    }

    // Runs a statement on the file through a connection of its own, past the settings functions,
    // to bring about states those would not write.
    void sql(const char* statement)
    {
        store::CppSQLite3DB db;
        db.openDatabase(databaseFile());
        db.runStatement(statement);
    }

    std::string storedColumn(const char* column)
    {
        store::CppSQLite3DB db;
        db.openDatabase(databaseFile());
        return db.runQuery((std::string("select ") + column + " from web_tbl where webid = 1;").c_str())
            .textOrDefault(0, "<none>");
    }

    // Builds the form without showing it. The start-up work is split between construction and the
    // first showing, so a message may already be recorded when this returns.
    std::unique_ptr<TNetServerConfigForm> makeForm()
    {
        auto form = std::make_unique<TNetServerConfigForm>();
        // The handler can only be set once the constructor is done, so quits_ counts what is asked
        // for from here on, above all during the first showing.
        form->setQuitHandler([this] { ++quits_; });
        // Whatever service manager this machine has, the window sees no service.
        form->setServiceControl(std::make_unique<FixedServiceControl>(ServiceControl::NoState));
        return form;
    }

    // A form that passed its start-up and its first showing without a message.
    std::unique_ptr<TNetServerConfigForm> shownForm()
    {
        auto form = makeForm();
        form->show();
        // Only warns and still returns the form: a failed start-up shows up in the output, but it
        // is the test's own checks that fail. QVERIFY would not fit here, as it returns without a
        // value.
        if (!boxes_->shown.isEmpty() || quits_ != 0)
            qWarning() << "start-up reported" << boxes_->shown << quits_;
        return form;
    }

private slots:
    // Sets up a start-up that passes without a message: a registry file pointing to the new
    // directory, a database there, and a program of an accepted version. Tests then break the one
    // piece they are about.
    void init()
    {
        dir_ = std::make_unique<testsupport::TempDir>();
        testsupport::writeFile(dir_->file("registry.reg"), testsupport::registryWithPath(dir_->path() + "/"));
        // Has to be in place before a form is built, since the environment is how the form's code
        // is led to this directory and not to a real installation.
        registry_ = std::make_unique<testsupport::ScopedEnv>("PELLIDOR_REGISTRY", dir_->file("registry.reg").c_str());
        labsim::createDatabase(dir_->path());
        writeProgram("1.0.0.5");
        boxes_ = std::make_unique<RecordingMessageBoxes>();
        quits_ = 0;
    }

    void cleanup()
    {
        // The help windows belong to a single instance that outlives the test, so one left open
        // would be seen by the next test.
        HelpWindows::instance().closeAll();
        boxes_.reset();
        // The environment goes back before the directory is dropped, so the variable does not
        // point to a file that is gone.
        registry_.reset();
        dir_.reset();
    }

    // Pins down the window as first shown. The object names matter beyond this test, since the
    // others find their controls by them.
    void layoutAndControls()
    {
        auto form = shownForm();
        QCOMPARE(form->objectName(), QStringLiteral("NetServerConfigForm"));
        // The global pointer has to lead to the form just built.
        QCOMPARE(NetServerConfigForm, form.get());
        QCOMPARE(form->windowTitle(), QStringLiteral("Quorvel Lab Web - Server Configuration"));
        QCOMPARE(form->size(), QSize(454, 447));
        // Equal minimum and maximum sizes keep the user from resizing the window.
        QCOMPARE(form->minimumSize(), form->maximumSize());
        QVERIFY(!(form->windowFlags() & Qt::WindowMaximizeButtonHint));

        auto* header = child<WizardHeader>(*form, "JvgWizardHeader1");
        QCOMPARE(header->caption(), QStringLiteral("Kinetra Web Server"));
        QCOMPARE(header->comment(), QStringLiteral("Configure the web server with the options below"));
        QCOMPARE(header->height(), 60);

        auto* tabs = child<QTabWidget>(*form, "PageControl1");
        // The spaces around the captions are part of the expected text.
        const QStringList captions { "  Port    ", "  Security  ", "  Server  ", "  Development  " };
        const QStringList pages { "TabGeneral", "TabSecurity", "TabControl", "TabDev" };
        QCOMPARE(tabs->count(), 4);
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(tabs->tabText(i), captions[i]);
            QCOMPARE(tabs->widget(i)->objectName(), pages[i]);
        }
        // The Development page is hidden but still there, which is why the count above is 4 and
        // its index stays valid.
        QVERIFY(!tabs->isTabVisible(3));
        QCOMPARE(tabs->currentWidget()->objectName(), QStringLiteral("TabGeneral"));

        const std::pair<const char*, const char*> buttons[] = { { "Button1", "Default" },
            { "btnVerify", "Verify Port" }, { "btnPorts", "Scan All Ports" }, { "btnStartSingle", "Start" },
            { "btnStopSingle", "Stop" }, { "btnRefresh", "Refresh" }, { "btnSave", "Save Configuration" },
            { "btnAbout", "About.." }, { "btnClose", "Close" }, { "btnHelp", "Help" } };
        for (const auto& [name, caption] : buttons)
            QCOMPARE(child<QPushButton>(*form, name)->text(), QString::fromLatin1(caption));
        QCOMPARE(child<QLabel>(*form, "Label6")->text(), QStringLiteral("Caldorin"));
        // Qt shows a doubled ampersand as one; a single one would mark a shortcut key instead.
        QCOMPARE(child<QCheckBox>(*form, "DebugBox1")->text(), QStringLiteral("Enable Debug && Log Messages"));
        QCOMPARE(child<QCheckBox>(*form, "ShowPPBox1")->text(), QStringLiteral("Show Password"));
        // These are only checked for being there, since their contents depend on the machine or
        // are covered by other tests.
        for (const char* name : { "Image1", "GroupBox1", "CountLabel1", "lblStatus", "ServerName", "IP", "Status" })
            QVERIFY2(form->findChild<QWidget*>(QString::fromLatin1(name)), name);

        auto* port = child<PortEdit>(*form, "edtPort");
        QCOMPARE(port->maxLength(), 5);
        QVERIFY(port->alignment() & Qt::AlignRight);
        QCOMPARE(port->toolTip(), QStringLiteral("Default:  80"));
        auto* user = child<QLineEdit>(*form, "UserEdit1");
        QCOMPARE(user->maxLength(), 40);
        QCOMPARE(user->toolTip(), QStringLiteral("Default: user"));
        auto* password = child<QLineEdit>(*form, "PWEdit1");
        QCOMPARE(password->maxLength(), 20);
        QCOMPARE(password->echoMode(), QLineEdit::Password);
        // The masking character comes from the style, so the style is asked for it; the platform's
        // own could be a different one.
        QCOMPARE(password->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, password), int('*'));
        QVERIFY(password->toolTip().isEmpty());
        auto* timer = form->findChild<QTimer*>(QStringLiteral("Timer1"));
        // The timer must stand still until the password is shown; its interval of 20000
        // milliseconds is 20 seconds.
        QVERIFY(timer && !timer->isActive());
        QCOMPARE(timer->interval(), 20000);
    }

    // Each row names a way of entering a port and the text expected at the end. The field keeps to
    // 80 through 65535: lower, empty or non-numeric contents become 80, higher ones 65535.
    // whileTyping is compared for typed rows only and is left empty in the others.
    void portField_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("whileTyping");
        QTest::addColumn<QString>("expected");
        QTest::newRow("typed 70") << "type"
                                  << "70"
                                  << "70"
                                  << "80";
        // Five digits fit the field's length, so 99999 stands while it is typed and drops to 65535
        // when the focus leaves.
        QTest::newRow("typed 99999") << "type"
                                     << "99999"
                                     << "99999"
                                     << "65535";
        QTest::newRow("typed 8080") << "type"
                                    << "8080"
                                    << "8080"
                                    << "8080";
        // Letters are dropped as they are typed, leaving the digits 443.
        QTest::newRow("typed letters") << "type"
                                       << "4x4y3z"
                                       << "443"
                                       << "443";
        // The sixth digit finds the field full at five. What is left, 12345, is within the bounds
        // and stays.
        QTest::newRow("typed six digits") << "type"
                                          << "123456"
                                          << "12345"
                                          << "12345";
        QTest::newRow("cleared") << "type"
                                 << ""
                                 << ""
                                 << "80";
        QTest::newRow("set 70") << "set"
                                << "70"
                                << ""
                                << "80";
        QTest::newRow("set 99999") << "set"
                                   << "99999"
                                   << ""
                                   << "65535";
        // The bound applies to the whole number. If the text were first cut to five characters,
        // 12345 would remain and pass as valid.
        QTest::newRow("set seven digits") << "set"
                                          << "1234567"
                                          << ""
                                          << "65535";
        QTest::newRow("set letters") << "set"
                                     << "abc"
                                     << ""
                                     << "80";
        QTest::newRow("set empty") << "set"
                                   << ""
                                   << ""
                                   << "80";
        // The upper bound itself is a valid port and must not change.
        QTest::newRow("set 65535") << "set"
                                   << "65535"
                                   << ""
                                   << "65535";
        QTest::newRow("Default button") << "default"
                                        << "8080"
                                        << ""
                                        << "80";
    }

    // Drives the field in the row's way: by key presses, by setText(), or by setText() followed by
    // a click on the Default button. Then it compares the final text.
    void portField()
    {
        QFETCH(QString, how);
        QFETCH(QString, input);
        QFETCH(QString, whileTyping);
        QFETCH(QString, expected);
        auto form = shownForm();
        // hasFocus() is true only in the active window, so without this wait the focus changes
        // below would prove nothing.
        QApplication::setActiveWindow(form.get());
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        auto* port = child<PortEdit>(*form, "edtPort");
        if (how == QLatin1String("type")) {
            port->setFocus();
            // The field starts out with the loaded port, here 80. Selecting all and pressing
            // Backspace empties it, so the typed text does not add to it; for the "cleared" row
            // this is the whole input.
            port->selectAll();
            QTest::keyClick(port, Qt::Key_Backspace);
            QTest::keyClicks(port, input);
            QCOMPARE(port->text(), whileTyping); // the bounds wait for the focus to leave
            child<QPushButton>(*form, "Button1")->setFocus(); // a control on the same tab
            QVERIFY(!port->hasFocus());
        } else if (how == QLatin1String("set")) {
            // The bounds apply at once to text set by the program; no change of focus is needed.
            port->setText(input);
        } else {
            port->setText(input);
            child<QPushButton>(*form, "Button1")->click();
        }
        QCOMPARE(port->text(), expected);
    }

    // Each row gives the stored settings, then what the window has to show for them. An unseeded
    // row leaves the table empty, and its stored columns are not used.
    void loadedFields_data()
    {
        QTest::addColumn<bool>("seeded");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("password"); // plain; "(NULL)" is stored as it stands
        QTest::addColumn<QString>("debug");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("shownPort");
        QTest::addColumn<QString>("shownPassword");
        QTest::addColumn<QString>("count");
        QTest::addColumn<bool>("debugChecked");
        // Without a row the built-in password is taken as plain text; putting it through the
        // decipherment would spoil it. Its 8 characters give the count.
        QTest::newRow("empty table: the defaults, not deciphered") << false << ""
                                                                   << ""
                                                                   << ""
                                                                   << ""
                                                                   << "80"
                                                                   << "quillmax"
                                                                   << "8" << false;
        // The stored marker "(NULL)" means no password: the field is empty and the count 0.
        QTest::newRow("(NULL) password") << true << "8080"
                                         << "(NULL)"
                                         << "0"
                                         << "admin"
                                         << "8080"
                                         << ""
                                         << "0" << false;
        QTest::newRow("enciphered password") << true << "443"
                                             << "s3cret"
                                             << "1"
                                             << "admin"
                                             << "443"
                                             << "s3cret"
                                             << "6" << true;
        // Only "1" ticks the box; any other text counts as off.
        QTest::newRow("debug other than 1") << true << "80"
                                            << "pw"
                                            << "yes"
                                            << "admin"
                                            << "80"
                                            << "pw"
                                            << "2" << false;
        // A stored port gets the same treatment as one that is entered, so 70 is shown as 80.
        QTest::newRow("port out of range") << true << "70"
                                           << "pw"
                                           << "0"
                                           << "admin"
                                           << "80"
                                           << "pw"
                                           << "2" << false;
        // The field is limited to 20 characters, yet a stored password of 25 has to appear whole
        // and be counted as 25. Cutting it on loading would mean that the next save stored a
        // different password.
        QTest::newRow("password longer than the field") << true << "80"
                                                        << "abcdefghijklmnopqrstuvwxy"
                                                        << "0"
                                                        << "admin"
                                                        << "80"
                                                        << "abcdefghijklmnopqrstuvwxy"
                                                        << "25" << false;
    }

    void loadedFields()
    {
        QFETCH(bool, seeded);
        QFETCH(QString, port);
        QFETCH(QString, password);
        QFETCH(QString, debug);
        QFETCH(QString, user);
        if (seeded) {
            const std::string plain = password.toStdString();
            // The marker goes in as it stands; enciphered, it would be read back as a password of
            // six characters.
            const std::string stored
                = plain == "(NULL)" ? plain : store::encipherPassword(store::cipherPassPhrase(), plain);
            seed(port.toStdString(), stored, debug.toStdString(), user.toStdString());
        }
        auto form = shownForm();
        // shownForm() only warns about messages and quitting, so the test itself has to insist on
        // a silent start-up.
        QVERIFY(boxes_->shown.isEmpty());
        QCOMPARE(quits_, 0);
        QTEST(child<QLineEdit>(*form, "edtPort")->text(), "shownPort");
        QTEST(child<QLineEdit>(*form, "PWEdit1")->text(), "shownPassword");
        QTEST(child<QLabel>(*form, "CountLabel1")->text(), "count");
        QTEST(child<QCheckBox>(*form, "DebugBox1")->isChecked(), "debugChecked");
        QCOMPARE(child<QLineEdit>(*form, "UserEdit1")->text(), seeded ? user : QStringLiteral("user"));
        // defaultsUsed tells a missing row from a row that happens to hold the default values.
        QCOMPARE(form->settings().defaultsUsed, !seeded);
    }

    // Each row gives the debug text in place before the window loads, the user and password typed
    // into it, and what has to be stored and read back.
    void saveRoundTrip_data()
    {
        QTest::addColumn<QString>("loadedDebug");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("storedDebug");
        QTest::addColumn<QString>("reloadedUser");
        QTest::newRow("user and password") << "0"
                                           << "labadmin"
                                           << "Kin3tra!"
                                           << "0"
                                           << "labadmin";
        QTest::newRow("empty password") << "0"
                                        << "labadmin"
                                        << ""
                                        << "0"
                                        << "labadmin";
        QTest::newRow("debug 1 stays 1") << "1"
                                         << "labadmin"
                                         << "pw"
                                         << "1"
                                         << "labadmin";
        // The debug text passes through a check box, so "yes" loads as unticked and is saved as
        // "0".
        QTest::newRow("other debug becomes 0") << "yes"
                                               << "labadmin"
                                               << "pw"
                                               << "0"
                                               << "labadmin";
        // An empty user is read back as the text "(NULL)" and shown that way in the field, unlike
        // an empty password, which comes back empty.
        QTest::newRow("empty user") << "0"
                                    << ""
                                    << "pw"
                                    << "0"
                                    << "(NULL)";
    }

    // Save through the window, then read the row the way the web server does.
    void saveRoundTrip()
    {
        QFETCH(QString, loadedDebug);
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QString, storedDebug);
        QFETCH(QString, reloadedUser);
        // The row starts with no password and another port, so the values found afterwards can
        // only come from the save.
        seed("80", "(NULL)", loadedDebug.toStdString(), "user");
        {
            auto form = shownForm();
            child<QLineEdit>(*form, "edtPort")->setText(QStringLiteral("8081"));
            child<QLineEdit>(*form, "UserEdit1")->setText(user);
            child<QLineEdit>(*form, "PWEdit1")->setText(password);
            child<QPushButton>(*form, "btnSave")->click();
            // The restart notice has to be the only box; an error box beside it would make the
            // lists differ.
            QCOMPARE(boxes_->shown, QStringList { kRestart });
        }
        // web2 holds the password, web3 the debug flag and web4 the user. They are read here as
        // stored, so that a mistake made the same way in saving and loading cannot cancel itself
        // out.
        QCOMPARE(storedColumn("web3"), storedDebug.toStdString());
        if (password.isEmpty())
            QCOMPARE(storedColumn("web2"), std::string("(NULL)"));
        else
            QVERIFY(storedColumn("web2") != password.toStdString());

        store::ServerSettings loaded;
        // Loads through the store's own function, without the window, and therefore without the
        // window's corrections.
        QVERIFY(store::loadServerSettings(loaded, store::silentNotifier()));
        QCOMPARE(QString::fromStdString(loaded.webUser), reloadedUser);
        QCOMPARE(loaded.webPort, std::string("8081"));
        // An empty password is stored as the marker, which is not enciphered text, so there is
        // nothing to decipher.
        if (!password.isEmpty())
            QCOMPARE(QString::fromStdString(store::decipherPassword(store::cipherPassPhrase(), loaded.webPassword)),
                password);

        // Clears the restart notice, which shownForm() would otherwise report as a start-up
        // message.
        boxes_->shown.clear();
        auto again = shownForm();
        QCOMPARE(child<QLineEdit>(*again, "PWEdit1")->text(), password);
        QCOMPARE(child<QLineEdit>(*again, "UserEdit1")->text(), reloadedUser);
        QCOMPARE(child<QLabel>(*again, "CountLabel1")->text(), QString::number(password.size()));
    }

    // The outside application holds the database past the busy wait: the save fails with
    // both messages, the fields stay, and a later save goes through.
    void saveWhileTheDatabaseIsLocked()
    {
        auto form = shownForm();
        child<QLineEdit>(*form, "UserEdit1")->setText(QStringLiteral("lockeduser"));
        {
            // A second connection takes the lock. SQLite then refuses the form's connection with
            // SQLITE_BUSY once its wait is over, so the click returns only after that wait.
            store::CppSQLite3DB holder;
            holder.openDatabase(databaseFile());
            holder.runStatement("begin exclusive transaction;");
            child<QPushButton>(*form, "btnSave")->click();
            // The lock is given up before the checks, because storedColumn() below has to read the
            // same file.
            holder.runStatement("commit transaction;");
        }
        QCOMPARE(boxes_->shown.size(), 2);
        // Only the beginning is compared; what follows the code is the database library's own
        // wording.
        QVERIFY2(boxes_->shown[0].startsWith(QLatin1String("Quorvel Lab Web Config|none|SQLITE_BUSY[5]: ")),
            qPrintable(boxes_->shown[0]));
        QCOMPARE(boxes_->shown[1], QStringLiteral("Error|error|Error during database operation!"));
        QCOMPARE(child<QLineEdit>(*form, "UserEdit1")->text(), QStringLiteral("lockeduser"));
        // The table had no row to begin with, and the failed save must not leave one behind.
        QCOMPARE(storedColumn("web4"), std::string("<none>"));

        boxes_->shown.clear();
        // The same form saves again without reloading, which shows that the failure left it usable
        // and the typed user in place.
        child<QPushButton>(*form, "btnSave")->click();
        QCOMPARE(boxes_->shown, QStringList { kRestart });
        QCOMPARE(storedColumn("web4"), std::string("lockeduser"));
    }

    // Goes through both ways of hiding the password again, the timer running out and the user
    // clearing the box. Each has to leave the box clear, the text masked and the timer stopped.
    void showPasswordTimer()
    {
        seed("80", store::encipherPassword(store::cipherPassPhrase(), "hidden"), "0", "user");
        auto form = shownForm();
        auto* box = child<QCheckBox>(*form, "ShowPPBox1");
        auto* password = child<QLineEdit>(*form, "PWEdit1");
        auto* timer = form->findChild<QTimer*>(QStringLiteral("Timer1"));

        box->click();
        QVERIFY(box->isChecked());
        QCOMPARE(password->echoMode(), QLineEdit::Normal);
        QVERIFY(timer->isActive());
        QCOMPARE(timer->interval(), 20000);

        // Calls the slot directly and so avoids waiting 20 seconds. The name is looked up at run
        // time, so renaming the slot compiles but fails at the checks below.
        QMetaObject::invokeMethod(form.get(), "Timer1Timer"); // what the timer does when it runs out
        QVERIFY(!box->isChecked());
        QCOMPARE(password->echoMode(), QLineEdit::Password);
        QVERIFY(!timer->isActive());

        box->click();
        box->click(); // unchecked by the user before the time is up
        QVERIFY(!box->isChecked());
        QCOMPARE(password->echoMode(), QLineEdit::Password);
        QVERIFY(!timer->isActive());

        // Three characters typed after the six of "hidden" make nine: the count follows the field
        // while typing, not only on loading.
        QTest::keyClicks(password, QStringLiteral("123"));
        QCOMPARE(child<QLabel>(*form, "CountLabel1")->text(), QStringLiteral("9"));
    }

    // Each row names what is wrong at start-up, the boxes that must appear in order, and whether
    // the program then ends. A setup that startupFailures() does not know by name is written into
    // the program file as its version.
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
        // The one failure here that reports a box but leaves the window open, so the user can
        // still enter new settings.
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
        if (setup == QLatin1String("no database")) {
            std::filesystem::remove(databaseFile());
        } else if (setup == QLatin1String("no web_tbl")) {
            sql("drop table web_tbl;");
        } else if (setup == QLatin1String("undecipherable")) {
            // This goes in as stored text without being enciphered, so deciphering it fails while
            // the rest of the row is valid.
            seed("8080", "abc=", "0", "admin");
        } else if (setup == QLatin1String("no program")) {
            std::filesystem::remove(programFile());
        } else if (setup == QLatin1String("no version resource")) {
            std::string pe = labsim::makeVersionedPe("1.0.0.5");
            // Windows marks a version resource with type 16, stored as the bytes 10 00 00 00.
            // Overwriting the first byte with 3 leaves a well-formed file that has no version
            // resource. The length 4 is given because the zeros would otherwise end the string,
            // and the search starts at 0x400 to pass over equal bytes in the headers.
            pe[pe.find(std::string("\x10\0\0\0", 4), 0x400)] = 3; // the resource type: icons, not a version
            testsupport::writeFile(programFile(), pe);
        } else if (setup == QLatin1String("not a program")) {
            // A plain text file has no executable header, so reading the version fails earlier
            // than in the case above but must lead to the same message.
            testsupport::writeFile(programFile(), "#!/bin/sh\n");
        } else {
            writeProgram(setup.toStdString());
        }

        // Uses makeForm() and shows the form itself, as it needs the count of boxes between the
        // two steps.
        auto form = makeForm();
        const int shownAtCreation = boxes_->shown.size();
        QCOMPARE(quits_, 0); // creation always completes
        form->show();
        QCOMPARE(boxes_->shown, boxes);
        // One call at most: a start-up that ends the program must not ask to quit twice.
        QCOMPARE(quits_, ends ? 1 : 0);
        if (setup == QLatin1String("undecipherable")) {
            // The decipherment fails during construction, so its box is there before the window is
            // shown.
            QCOMPARE(shownAtCreation, 1);
            // The set-up stopped before the fields: they keep their initial contents.
            QCOMPARE(child<QLineEdit>(*form, "UserEdit1")->text(), QString());
            // The stored port is 8080, so 80 proves that the row's values did not reach the
            // fields.
            QCOMPARE(child<QLineEdit>(*form, "edtPort")->text(), QStringLiteral("80"));
        }
        if (!ends) {
            QCOMPARE(
                child<QTabWidget>(*form, "PageControl1")->currentWidget()->objectName(), QStringLiteral("TabGeneral"));
            // "unknown" follows from the state without a service that makeForm() sets, whatever
            // runs on the machine.
            QCOMPARE(child<QLabel>(*form, "lblStatus")->text(), QStringLiteral("unknown"));
        }
    }

    // The numbers are the Windows service states: 1 stopped, 3 stop pending, 4 running. Only
    // stopped and running have a text of their own; pending and absent states share "unknown".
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
        auto form = makeForm();
        // Takes the place of the control set by makeForm(). It has to happen before show(),
        // because the first showing is what asks for the state.
        form->setServiceControl(std::make_unique<FixedServiceControl>(state));
        const QString status = child<QLabel>(*form, "Status")->text();
        // Either word is right, since it depends on the machine's network; the test only demands
        // that it stays the same after the showing.
        QVERIFY(status == QLatin1String("online") || status == QLatin1String("offline"));
        form->show(); // the first showing refreshes the tab
        QTEST(child<QLabel>(*form, "lblStatus")->text(), "text");
        QVERIFY(!child<QLabel>(*form, "ServerName")->text().isEmpty());
        QCOMPARE(child<QLabel>(*form, "Status")->text(), status); // set once, at creation
    }

    // The Development tab has no row because it is hidden and cannot be the current one when Help
    // is pressed.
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
        // The directory comes from the build as a string literal, so the test opens the real help
        // pages and notices a missing one.
        HelpWindows::instance().setHelpDirectory(QStringLiteral(PELLIDOR_CONFIG_HELP_DIR));
        auto form = shownForm();
        auto* tabs = child<QTabWidget>(*form, "PageControl1");
        tabs->setCurrentWidget(tabs->findChild<QWidget*>(tab));
        child<QPushButton>(*form, "btnHelp")->click();

        HelpWindow* help = HelpWindows::instance().window();
        QVERIFY(help && help->isVisible());
        QCOMPARE(help->topic(), topic);
        // The topic number is part of the page's file name: the Port tab's topic 5 has to open
        // topic5.html.
        QVERIFY(help->browser()->source().toLocalFile().endsWith(QStringLiteral("/topic%1.html").arg(topic)));
        QVERIFY(!help->browser()->documentTitle().isEmpty()); // the page was there and loaded

        form->close(); // closing the main window closes its help
        // The help window may go only after further events have run, so this keeps checking for a
        // while instead of looking once.
        QTRY_VERIFY(!HelpWindows::instance().window());
    }

    void aboutFromButtonAndMenu()
    {
        auto form = shownForm();
        QStringList opened;
        // Has to be called before the dialog is opened: a modal dialog holds up the click until it
        // is closed, so a later call would never be reached. The zero timer fires inside the
        // dialog's own event loop, notes the dialog's name and closes it.
        auto closeAbout = [&opened] {
            QTimer::singleShot(0, [&opened] {
                QWidget* modal = QApplication::activeModalWidget();
                opened << (modal ? modal->objectName() : QStringLiteral("<none>"));
                if (modal)
                    modal->close();
            });
        };
        closeAbout();
        child<QPushButton>(*form, "btnAbout")->click();
        closeAbout();
        QAction* entry = form->findChild<QAction*>(QStringLiteral("actAbout"));
        QVERIFY(entry);
        QCOMPARE(entry->text(), QStringLiteral("&About..."));
        // The menu entry hangs on the header, so it has to be among that widget's actions to be
        // offered there.
        QVERIFY(child<WizardHeader>(*form, "JvgWizardHeader1")->actions().contains(entry));
        entry->trigger();
        QCOMPARE(opened, QStringList({ "AboutForm", "AboutForm" }));

        // Closing the dialog must not count as quitting; only the Close button below may raise the
        // count.
        QCOMPARE(quits_, 0);
        child<QPushButton>(*form, "btnClose")->click();
        QCOMPARE(quits_, 1);
    }

    // Minimizes the window and expects restoreWindow() to bring it back both visible and no longer
    // minimized; either one alone would not do.
    void restoreBringsBackAMinimizedWindow()
    {
        auto form = shownForm();
        form->showMinimized();
        QVERIFY(form->isMinimized());
        form->restoreWindow();
        QVERIFY(!form->isMinimized());
        QVERIFY(form->isVisible());
    }
};

// Supplies main() with a QApplication, which the widgets need. The .moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(ConfigFormTest)
#include "ConfigForm_test.moc"
