#include "configtool/ConfigWindow.h"

#include "configtool/AboutWindow.h"
#include "configtool/ExceptionHandler.h"
#include "configtool/HelpWindows.h"
#include "configtool/HostInfo.h"
#include "configtool/MessageBoxes.h"
#include "configtool/PortEdit.h"
#include "configtool/core/HelpTopics.h"
#include "configtool/core/ServiceControl.h"
#include "platform/ProgramDirectory.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QShowEvent>
#include <QTabWidget>
#include <QTimer>

#include <algorithm>

ConfigWindow* ConfigWindow::current_ = nullptr;

namespace {

const int kUserMaxLength = 40;
const int kPasswordMaxLength = 20;

QString text(const std::string& s)
{
    return QString::fromStdString(s);
}

} // namespace

ConfigWindow::ConfigWindow(QWidget* parent)
    : QWidget(parent)
    , settings_(messageBoxes())
    , serviceControl_(makeServiceControl())
{
    current_ = this;
    buildControls();
    settings_.load(
        [this] { activateExceptionLog(); }, [this](const ConfigSettings::Fields& fields) { showSettings(fields); });
}

ConfigWindow::~ConfigWindow()
{
    if (current_ == this)
        current_ = nullptr;
}

void ConfigWindow::setQuitHandler(std::function<void()> quit)
{
    quit_ = std::move(quit);
}

void ConfigWindow::setServiceControl(std::unique_ptr<ServiceControl> control)
{
    serviceControl_ = std::move(control);
}

void ConfigWindow::activateExceptionLog()
{
    const QString programDirectory = text(platform::programDirectory());
    ExceptionHandler::instance().activate(programDirectory + QStringLiteral("WebConfigException.txt"),
        programDirectory + QStringLiteral("WebConfigScreenShots"));
}

void ConfigWindow::showSettings(const ConfigSettings::Fields& fields)
{
    // The length limits are for typing: a longer stored text is shown whole, so that a save
    // does not cut it short without the user knowing.
    const QString user = QString::fromStdString(fields.user);
    const QString password = QString::fromStdString(fields.password);
    UserEdit1->setMaxLength(std::max<int>(kUserMaxLength, user.size()));
    UserEdit1->setText(user);
    PWEdit1->setMaxLength(std::max<int>(kPasswordMaxLength, password.size()));
    PWEdit1->setText(password);
    edtPort->setText(QString::fromStdString(fields.port));
    DebugBox1->setChecked(fields.debug);

    ServerName->setText(hostinfo::computerName());
    const QString address = hostinfo::currentAddress();
    IP->setText(address);
    Status->setText(hostinfo::isOnline(address) ? QStringLiteral("online") : QStringLiteral("offline"));
}

void ConfigWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!shown_ && !event->spontaneous()) {
        shown_ = true;
        FormShow();
    }
}

void ConfigWindow::FormShow()
{
    const bool end = settings_.firstShowing([this] {
        btnRefreshClick();
        PageControl1->setCurrentWidget(TabGeneral);
    });
    if (end)
        endApplication();
}

void ConfigWindow::endApplication()
{
    if (quit_) {
        quit_();
        return;
    }
    // Queued: the first showing runs before the event loop does, and a quit asked for then
    // would be lost. The program ends once any box still open is closed.
    QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
}

void ConfigWindow::btnSaveClick()
{
    // The field holds its bounds once it has lost the focus; a save from the keyboard leaves
    // the focus where it is, so the bounds are applied here as well.
    edtPort->applyBounds();
    // The Development tab is never shown, so DebugBox1 writes back the loaded flag.
    settings_.save({ edtPort->text().toStdString(), UserEdit1->text().toStdString(), PWEdit1->text().toStdString(),
        DebugBox1->isChecked() });
}

void ConfigWindow::ShowPPBox1Click()
{
    if (ShowPPBox1->isChecked()) {
        Timer1->start();
        PWEdit1->setEchoMode(QLineEdit::Normal);
    } else {
        ShowPPBox1->setChecked(false);
        Timer1->stop();
        PWEdit1->setEchoMode(QLineEdit::Password);
    }
}

void ConfigWindow::Timer1Timer()
{
    if (ShowPPBox1->isChecked())
        ShowPPBox1->setChecked(false);
    PWEdit1->setEchoMode(QLineEdit::Password);
    Timer1->stop();
}

void ConfigWindow::PWEdit1Change()
{
    CountLabel1->setText(QString::number(PWEdit1->text().size()));
}

void ConfigWindow::Button1Click()
{
    edtPort->setText(QStringLiteral("80"));
}

int ConfigWindow::activeHelpTopic() const
{
    const QWidget* tab = PageControl1->currentWidget();
    if (tab == TabSecurity)
        return helptopic::kSecurityTab;
    if (tab == TabControl)
        return helptopic::kServerTab;
    if (tab == TabDev)
        return helptopic::kDevelopmentTab;
    return helptopic::kPortTab;
}

void ConfigWindow::btnHelpClick()
{
    HelpWindows::instance().showTopic(activeHelpTopic());
}

void ConfigWindow::btnAboutClick()
{
    AboutWindow::showModal(this);
}

void ConfigWindow::btnCloseClick()
{
    endApplication();
}

void ConfigWindow::closeEvent(QCloseEvent* event)
{
    FormClose();
    event->accept();
}

void ConfigWindow::FormClose()
{
    HelpWindows::instance().closeAll();
}

void ConfigWindow::restoreWindow()
{
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    show();
    raise();
    activateWindow();
}
