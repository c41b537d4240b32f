/*
 * Shows the web server's port, user name and password, lets the user edit them and writes them
 * back to the store. The constructor builds the controls and then loads the settings into them, so
 * a form is filled before it is first shown. The password is plain text in its field and
 * enciphered in the store, and one pass phrase, fetched at load, serves both directions. The first
 * showing checks that the load worked and that the outside application is present in a usable
 * version, and otherwise ends the program. Such ends and the Close button share one exit path,
 * which a quit handler can take over.
 */
#include "configtool/Config.h"

#include "configtool/AboutWindow.h"
#include "configtool/ExceptionHandler.h"
#include "configtool/HelpWindows.h"
#include "configtool/HostInfo.h"
#include "configtool/MessageBoxes.h"
#include "configtool/PortEdit.h"
#include "configtool/ServiceControl.h"
#include "platform/FileVersion.h"
#include "platform/ProgramDirectory.h"
#include "store/DatabaseLocation.h"
#include "store/PasswordCipher.h"
#include "store/ProgramSettings.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QShowEvent>
#include <QTabWidget>
#include <QTimer>

#include <algorithm>
#include <filesystem>

// Null unless a form exists. The constructor sets it before the controls are built, so a non-null
// pointer does not yet mean a filled form.
TNetServerConfigForm* NetServerConfigForm = nullptr;

namespace {

const int kUserMaxLength = 40;
const int kPasswordMaxLength = 20;

// FileVersion texts of the outside application that the web server cannot work with.
const char* const kUnsupportedVersions[] = { "1.0.0.0", "1.0.0.1", "1.0.0.2" };

QString text(const std::string& s)
{
    return QString::fromStdString(s);
}

} // namespace

TNetServerConfigForm::TNetServerConfigForm(QWidget* parent)
    : QWidget(parent)
    , serviceControl_(makeServiceControl())
{
    NetServerConfigForm = this;
    buildControls();
    // Must follow buildControls(), because the load writes straight into the edit fields and
    // labels. It catches its own exceptions, so the constructor still completes.
    loadSettings();
}

TNetServerConfigForm::~TNetServerConfigForm()
{
    // A form created later has taken the pointer over; destroying the older one must not clear it.
    if (NetServerConfigForm == this)
        NetServerConfigForm = nullptr;
}

void TNetServerConfigForm::setQuitHandler(std::function<void()> quit)
{
    // An empty function brings back the default end through the event loop, since endApplication()
    // tests for one.
    quit_ = std::move(quit);
}

void TNetServerConfigForm::setServiceControl(std::unique_ptr<ServiceControl> control)
{
    serviceControl_ = std::move(control);
}

void TNetServerConfigForm::loadSettings()
{
    // One try block covers every step: an exception gives a single message, and the fields not yet
    // reached keep what buildControls() put there.
    try {
        const std::string programDirectory = platform::programDirectory();
        // The names are appended without a separator, so the directory text has to end in one. The
        // handler is activated before the database is touched.
        ExceptionHandler::instance().activate(text(programDirectory) + QStringLiteral("WebConfigException.txt"),
            text(programDirectory) + QStringLiteral("WebConfigScreenShots"));

        settingsLoadFailed_ = false;
        passPhrase_ = store::cipherPassPhrase();

        store::locateDatabase();
        // Cleared first, so that a true value in the test below comes from this load and not from
        // an earlier one.
        settings_.defaultsUsed = false;
        MessageBoxNotifier notifier;
        if (!store::loadServerSettings(settings_, notifier))
            settingsLoadFailed_ = true;

        // Default values are taken as plain text; only a stored password is deciphered. The text
        // "(NULL)" counts as no password, and an empty one skips the cipher, just as
        // btnSaveClick() stores it unenciphered.
        if (!settings_.defaultsUsed) {
            if (settings_.webPassword == "(NULL)")
                settings_.webPassword.clear();
            if (!settings_.webPassword.empty())
                settings_.webPassword = store::decipherPassword(passPhrase_, settings_.webPassword);
        }

        // The length limits are for typing: a longer stored text is shown whole, so that a
        // save does not cut it short without the user knowing.
        UserEdit1->setMaxLength(std::max<int>(kUserMaxLength, text(settings_.webUser).size()));
        UserEdit1->setText(text(settings_.webUser));
        // The limit has to be raised before the text is set, because QLineEdit cuts the text to
        // its maximum length. A stored password of 26 characters gives a limit of 26, one of 8
        // leaves it at 20.
        PWEdit1->setMaxLength(std::max<int>(kPasswordMaxLength, text(settings_.webPassword).size()));
        PWEdit1->setText(text(settings_.webPassword));
        edtPort->setText(text(settings_.webPort));
        // Only the exact text "1" ticks the box; any other value is written back as "0" by the
        // next save.
        DebugBox1->setChecked(settings_.webDebug == "1");

        ServerName->setText(hostinfo::computerName());
        const QString address = hostinfo::currentAddress();
        IP->setText(address);
        Status->setText(hostinfo::isOnline(address) ? QStringLiteral("online") : QStringLiteral("offline"));
    } catch (...) {
        showMessageBox(QStringLiteral("Error during startup..."), QStringLiteral("Error"), MessageIcon::None);
    }
}

void TNetServerConfigForm::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Spontaneous events come from the window system, for instance when a minimized window
    // returns. The flag is set before the call because FormShow() can open message boxes, and a
    // show event arriving meanwhile must not start the checks again.
    if (!shown_ && !event->spontaneous()) {
        shown_ = true;
        FormShow();
    }
}

void TNetServerConfigForm::FormShow()
{
    try {
        if (settingsLoadFailed_) {
            endApplication(); // the load has shown its message already
            return;
        }
        // The application is expected beside the database: a database at /data/lab/x.db leads to
        // /data/lab/Tessaran.exe.
        const std::filesystem::path program
            = std::filesystem::path(store::databasePath()).parent_path() / "Tessaran.exe";
        if (!QFileInfo(text(program.string())).isFile()) {
            showMessageBox(QStringLiteral("Can't find Quorvel Lab Professional file!"), QStringLiteral("Error"),
                MessageIcon::Warning);
            endApplication();
            return;
        }
        btnRefreshClick();
        PageControl1->setCurrentWidget(TabGeneral);

        const std::string version = platform::readFileVersion(program.string());
        if (std::find(std::begin(kUnsupportedVersions), std::end(kUnsupportedVersions), version)
            != std::end(kUnsupportedVersions)) {
            showMessageBox(QStringLiteral("Please install Quorvel Lab Professional 1.0 Service Pack 2 or higher!"),
                QStringLiteral("Alert"), MessageIcon::Warning);
            endApplication();
        }
    } catch (...) {
        showMessageBox(
            QStringLiteral("Error during loading operation!"), QStringLiteral("Error"), MessageIcon::Warning);
        endApplication();
    }
}

void TNetServerConfigForm::endApplication()
{
    if (quit_) {
        quit_();
        return;
    }
    // Queued: the first showing runs before the event loop does, and a quit asked for then
    // would be lost. The program ends once any box still open is closed.
    QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
}

void TNetServerConfigForm::btnSaveClick()
{
    // The field holds its bounds once it has lost the focus; a save from the keyboard leaves
    // the focus where it is, so the bounds are applied here as well.
    edtPort->applyBounds();

    settings_.webPort = edtPort->text().toStdString();
    // Each save starts from the plain text in the field. settings_ keeps the enciphered form
    // afterwards, so enciphering from there would do it twice on a second save.
    settings_.webPassword = PWEdit1->text().toStdString();
    if (!settings_.webPassword.empty())
        settings_.webPassword = store::encipherPassword(passPhrase_, settings_.webPassword);
    settings_.webUser = UserEdit1->text().toStdString();
    // The Development tab is never shown, so this writes back the loaded flag.
    settings_.webDebug.assign(1, DebugBox1->isChecked() ? '1' : '0');

    MessageBoxNotifier notifier;
    if (store::storeServerSettings(settings_, notifier))
        showMessageBox(QStringLiteral("You need to restart the Web Server for the new settings to take effect!"),
            QStringLiteral("Information"), MessageIcon::Information);
    else
        showMessageBox(QStringLiteral("Error during database operation!"), QStringLiteral("Error"), MessageIcon::Error);
}

void TNetServerConfigForm::ShowPPBox1Click()
{
    if (ShowPPBox1->isChecked()) {
        // Starting a running timer begins its interval anew. When it runs out, Timer1Timer() hides
        // the password again.
        Timer1->start();
        PWEdit1->setEchoMode(QLineEdit::Normal);
    } else {
        ShowPPBox1->setChecked(false);
        Timer1->stop();
        PWEdit1->setEchoMode(QLineEdit::Password);
    }
}

void TNetServerConfigForm::Timer1Timer()
{
    if (ShowPPBox1->isChecked())
        ShowPPBox1->setChecked(false);
    PWEdit1->setEchoMode(QLineEdit::Password);
    // A QTimer repeats unless told otherwise, so it is stopped here until the password is shown
    // again.
    Timer1->stop();
}

void TNetServerConfigForm::PWEdit1Change()
{
    // Counts UTF-16 units, as the field's length limit does; a character outside the basic plane
    // counts as two.
    CountLabel1->setText(QString::number(PWEdit1->text().size()));
}

void TNetServerConfigForm::Button1Click()
{
    edtPort->setText(QStringLiteral("80"));
}

int TNetServerConfigForm::activeHelpTopic() const
{
    const QWidget* tab = PageControl1->currentWidget();
    if (tab == TabSecurity)
        return 7;
    if (tab == TabControl)
        return 8;
    if (tab == TabDev)
        return 9;
    // The Port tab, and whatever page is not named above, gets topic 5.
    return 5;
}

void TNetServerConfigForm::btnHelpClick()
{
    HelpWindows::instance().showTopic(activeHelpTopic());
}

void TNetServerConfigForm::btnAboutClick()
{
    showAboutWindow(this);
}

void TNetServerConfigForm::btnCloseClick()
{
    endApplication();
}

void TNetServerConfigForm::closeEvent(QCloseEvent* event)
{
    FormClose();
    event->accept();
}

void TNetServerConfigForm::FormClose()
{
    HelpWindows::instance().closeAll();
}

void TNetServerConfigForm::restoreWindow()
{
    // Clears only the minimized bit, so a window that was both minimized and maximized comes back
    // maximized.
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    show();
    raise();
    activateWindow();
}
