// The main window's controls and where they sit. Positions are fixed, as on the original
// form: the window has a fixed size and every control has its place in it.
#include "configtool/ConfigWindow.h"

#include "configtool/PortEdit.h"
#include "configtool/WizardHeader.h"
#include "store/ProgramSettings.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QFont>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTabWidget>
#include <QTimer>

namespace {

// The window's fixed inner size. The positions below are written as plain numbers against it, so a
// change here moves nothing but the header, the background and the centring.
const int kClientWidth = 454;
const int kClientHeight = 447;
const int kHeaderHeight = 60;
const QColor kValueColour(0, 0, 0xFF); // labels that show values are blue

// Tab captions exactly as the form has them; their blanks widen the tabs.
const char* const kPortTab = "  Port    ";
const char* const kSecurityTab = "  Security  ";
const char* const kServerTab = "  Server  ";
const char* const kDevelopmentTab = "  Development  ";

// Returns the same pointer with its own type, so that a control can be created, named and stored
// in its member in one expression. The names equal the member names, which lets findChild() and
// style sheets reach the controls.
template <typename W> W* named(W* widget, const char* name)
{
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

// Every label is 16 pixels high; only the width varies. The parent owns the label, so callers that
// never change it may drop the pointer.
QLabel* label(QWidget* parent, const QString& caption, int x, int y, int width = 120)
{
    auto* l = new QLabel(caption, parent);
    l->setGeometry(x, y, width, 16);
    return l;
}

QLabel* valueLabel(QWidget* parent, const char* name, const QString& caption, int x, int y, int width = 200)
{
    QLabel* l = named(label(parent, caption, x, y, width), name);
    // The palette is copied, changed in one role and set back, so the other colours stay those of
    // the style.
    QPalette palette = l->palette();
    palette.setColor(QPalette::WindowText, kValueColour);
    l->setPalette(palette);
    return l;
}

// A caption at the left and its blue value beside it, as the Server tab lists them.
QLabel* captionedValue(QWidget* parent, const QString& caption, const char* name, const QString& value, int y)
{
    // The caption covers x from 64 to 154 and the value starts at 160, which leaves a gap of 6
    // pixels.
    label(parent, caption, 64, y, 90);
    return valueLabel(parent, name, value, 160, y);
}

QPushButton* button(QWidget* parent, const char* name, const QString& caption, int x, int y, int width = 86)
{
    auto* b = named(new QPushButton(caption, parent), name);
    b->setGeometry(x, y, width, 25);
    return b;
}

// A group with its 32 x 32 icon at the top left; the controls go to the right of the icon.
QGroupBox* iconGroup(QWidget* parent, const QString& caption, QStyle::StandardPixmap icon, const QRect& geometry)
{
    auto* group = new QGroupBox(caption, parent);
    group->setGeometry(geometry);
    auto* picture = new QLabel(group);
    picture->setPixmap(group->style()->standardIcon(icon).pixmap(32, 32));
    // The icon ends at x = 46, so controls placed at 64 or beyond stay clear of it.
    picture->setGeometry(14, 26, 32, 32);
    return group;
}

// The background below the header: a pale wash with fine diagonal lines.
QPixmap backgroundPicture(const QSize& size)
{
    // A new pixmap has undefined contents; the opaque wash below has to cover all of it before the
    // half-transparent lines are drawn.
    QPixmap picture(size);
    QPainter painter(&picture);
    QLinearGradient wash(0, 0, 0, size.height());
    wash.setColorAt(0, QColor(0xF4, 0xF8, 0xFF));
    wash.setColorAt(1, QColor(0xDD, 0xEA, 0xFA));
    painter.fillRect(picture.rect(), wash);
    painter.setPen(QColor(0xFF, 0xFF, 0xFF, 90));
    // Each line climbs at 45 degrees, from the bottom at x to the top at x + height. Starting at
    // minus the height fills the upper left corner too: at 454 x 387 the first line runs from
    // (-387, 387) to (0, 0), and the last starts at x = 453.
    for (int x = -size.height(); x < size.width(); x += 6)
        painter.drawLine(x, size.height(), x + size.height(), 0);
    return picture;
}

} // namespace

// Creates the controls and connects their signals. It fills in no settings; showSettings() does
// that later and needs the controls made here, those of the hidden tab included.
void ConfigWindow::buildControls()
{
    setObjectName(QStringLiteral("NetServerConfigForm"));
    setWindowTitle(QStringLiteral("Quorvel Lab Web - Server Configuration"));
    // Single fixed border, system menu and minimize box; no maximize.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
        | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    // Set before the centring at the end, which reads the window's size.
    setFixedSize(kClientWidth, kClientHeight);
    // The form's MS Sans Serif 8 pt, with a metric-compatible family where it is missing.
    QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"),
        { QStringLiteral("Liberation Sans"), QStringLiteral("Arial"), QStringLiteral("DejaVu Sans") });
    setFont(QFont(QStringLiteral("MS Sans Serif"), 8));

    // Siblings created later lie above earlier ones, so the background has to come before the
    // header, the group and the buttons, or it would cover them.
    Image1 = named(new QLabel(this), "Image1");
    Image1->setGeometry(0, kHeaderHeight, kClientWidth, kClientHeight - kHeaderHeight);
    Image1->setScaledContents(true);
    Image1->setPixmap(backgroundPicture(Image1->size()));

    JvgWizardHeader1 = named(new WizardHeader(this), "JvgWizardHeader1");
    JvgWizardHeader1->setGeometry(0, 0, kClientWidth, kHeaderHeight);
    JvgWizardHeader1->setCaption(QStringLiteral("Kinetra Web Server"));
    JvgWizardHeader1->setComment(QStringLiteral("Configure the web server with the options below"));
    JvgWizardHeader1->setGlyph(style()->standardIcon(QStyle::SP_DriveNetIcon).pixmap(40, 40));
    JvgWizardHeader1->setGradient(QColor(0xBC, 0xDB, 0xFF), Qt::white);

    // Desktops here let no program add to the window menu: the About entry is offered in
    // the context menu of the header band and of the window's background instead.
    auto* about = new QAction(QStringLiteral("&About..."), this);
    about->setObjectName(QStringLiteral("actAbout"));
    connect(about, &QAction::triggered, this, &ConfigWindow::btnAboutClick);
    // The casts give the list one element type, which the two different pointer types would not.
    // Both widgets share the one action, and the policy makes Qt show a widget's actions as its
    // context menu.
    for (QWidget* w : { static_cast<QWidget*>(JvgWizardHeader1), static_cast<QWidget*>(Image1) }) {
        w->addAction(about);
        w->setContextMenuPolicy(Qt::ActionsContextMenu);
    }

    GroupBox1 = named(new QGroupBox(QStringLiteral("Configuration Options"), this), "GroupBox1");
    // Ends at x = 446, 8 pixels from the right edge as on the left, and at y = 398, above the
    // button row at 412.
    GroupBox1->setGeometry(8, 68, 438, 330);
    PageControl1 = named(new QTabWidget(GroupBox1), "PageControl1");
    PageControl1->setGeometry(10, 20, 418, 300);
    // The build functions create their pages without a parent; addTab() hands them to the tab
    // control, which owns them from then on. They also set the page members that the two calls
    // below use.
    PageControl1->addTab(buildPortTab(), QString::fromLatin1(kPortTab));
    PageControl1->addTab(buildSecurityTab(), QString::fromLatin1(kSecurityTab));
    PageControl1->addTab(buildServerTab(), QString::fromLatin1(kServerTab));
    PageControl1->addTab(buildDevelopmentTab(), QString::fromLatin1(kDevelopmentTab));
    // Hiding removes only the tab's button: the page and its index stay, so DebugBox1 can still
    // carry the loaded flag through to a save.
    PageControl1->setTabVisible(PageControl1->indexOf(TabDev), false); // for good
    PageControl1->setCurrentWidget(TabGeneral);

    // The three buttons at the right are 86 wide with gaps of 5, and the last ends at 360 + 86 =
    // 446, level with the right edge of GroupBox1.
    btnSave = button(this, "btnSave", QStringLiteral("Save Configuration"), 8, 412, 130);
    btnAbout = button(this, "btnAbout", QStringLiteral("About.."), 178, 412);
    btnClose = button(this, "btnClose", QStringLiteral("Close"), 269, 412);
    btnHelp = button(this, "btnHelp", QStringLiteral("Help"), 360, 412);
    connect(btnSave, &QPushButton::clicked, this, &ConfigWindow::btnSaveClick);
    connect(btnAbout, &QPushButton::clicked, this, &ConfigWindow::btnAboutClick);
    connect(btnClose, &QPushButton::clicked, this, &ConfigWindow::btnCloseClick);
    connect(btnHelp, &QPushButton::clicked, this, &ConfigWindow::btnHelpClick);

    Timer1 = named(new QTimer(this), "Timer1");
    // 20000 ms: a password made visible is masked again after 20 seconds. The timer is not started
    // here; ShowPPBox1Click() does that.
    Timer1->setInterval(20000);
    connect(Timer1, &QTimer::timeout, this, &ConfigWindow::Timer1Timer);

    // The midpoint of the free screen area less the window's own midpoint: with 1920 x 1080 free,
    // (959, 539) less (226, 223) puts the window at (733, 316). move() places the frame, so the
    // contents sit lower by the title bar. Without a screen the position is left to the window
    // system.
    if (const QScreen* screen = QApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

QWidget* ConfigWindow::buildPortTab()
{
    TabGeneral = named(new QWidget, "TabGeneral");
    QGroupBox* group = iconGroup(
        TabGeneral, QStringLiteral("Server TCP/IP Port Number"), QStyle::SP_DriveNetIcon, QRect(12, 12, 386, 130));
    named(group, "GroupBox2");
    // Only text for the user; the field's limits are applied by PortEdit, so a change of range has
    // to be made in both places.
    valueLabel(group, "Label1", QStringLiteral("Range: 80-65535"), 64, 30);
    label(group, QStringLiteral("Enter a Port: "), 64, 72, 80);
    edtPort = named(new PortEdit(group), "edtPort");
    edtPort->setGeometry(148, 69, 80, 22);
    edtPort->setToolTip(QStringLiteral("Default:  80"));
    Button1 = button(group, "Button1", QStringLiteral("Default"), 240, 68, 75);
    connect(Button1, &QPushButton::clicked, this, &ConfigWindow::Button1Click);

    btnVerify = button(TabGeneral, "btnVerify", QStringLiteral("Verify Port"), 12, 160, 110);
    // Ends at 288 + 110 = 398, the right edge of the group above, as Verify Port starts at its
    // left edge.
    btnPorts = button(TabGeneral, "btnPorts", QStringLiteral("Scan All Ports"), 288, 160, 110);
    connect(btnVerify, &QPushButton::clicked, this, &ConfigWindow::btnVerifyClick);
    connect(btnPorts, &QPushButton::clicked, this, &ConfigWindow::btnPortsClick);
    return TabGeneral;
}

QWidget* ConfigWindow::buildSecurityTab()
{
    TabSecurity = named(new QWidget, "TabSecurity");
    QGroupBox* group = iconGroup(
        TabSecurity, QStringLiteral("Server User && Password"), QStyle::SP_DirHomeIcon, QRect(12, 12, 386, 180));
    named(group, "GroupBox3");
    label(group, QStringLiteral("Enter a User "), 64, 26);
    UserEdit1 = named(new QLineEdit(group), "UserEdit1");
    UserEdit1->setGeometry(64, 44, 250, 22);
    // showSettings() sets this limit again from kUserMaxLength, and the password's from
    // kPasswordMaxLength, so the numbers here have to agree with those constants.
    UserEdit1->setMaxLength(40);
    UserEdit1->setToolTip(QStringLiteral("Default: user"));

    label(group, QStringLiteral("Enter a Password"), 64, 78);
    PWEdit1 = named(new QLineEdit(group), "PWEdit1");
    PWEdit1->setGeometry(64, 96, 250, 22);
    PWEdit1->setMaxLength(20);
    // Matches the unticked Show Password box, so the password is masked from the start, before a
    // click has set the echo mode.
    PWEdit1->setEchoMode(QLineEdit::Password);
    PWEdit1->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }")); // "*"
    // The form's hint for this field ("Default: " and the default password) is never shown,
    // so the field carries none.
    connect(PWEdit1, &QLineEdit::textChanged, this, &ConfigWindow::PWEdit1Change);

    ShowPPBox1 = named(new QCheckBox(QStringLiteral("Show Password"), group), "ShowPPBox1");
    ShowPPBox1->setGeometry(64, 132, 140, 20);
    QPalette blue = ShowPPBox1->palette();
    blue.setColor(QPalette::WindowText, kValueColour);
    ShowPPBox1->setPalette(blue);
    // clicked() comes from the user's action and not from setChecked(). When Timer1Timer() unticks
    // the box this handler therefore does not run, which is why the timer's handler masks the
    // field and stops the timer itself.
    connect(ShowPPBox1, &QCheckBox::clicked, this, &ConfigWindow::ShowPPBox1Click);
    label(group, QStringLiteral("Count:"), 240, 134, 40);
    // PWEdit1Change() writes to this label and is connected already, so PWEdit1 may not receive
    // text before the label exists. The "0" is right for an empty field, since setting an empty
    // text there sends no change signal.
    CountLabel1 = valueLabel(group, "CountLabel1", QStringLiteral("0"), 282, 134, 40);
    return TabSecurity;
}

QWidget* ConfigWindow::buildServerTab()
{
    TabControl = named(new QWidget, "TabControl");
    QGroupBox* service = iconGroup(
        TabControl, QStringLiteral("NT Service Information"), QStyle::SP_ComputerIcon, QRect(12, 8, 386, 84));
    named(service, "GroupBox4");
    // The service name is a constant of the store, so this value is complete here, unlike the
    // dashes below, which are placeholders.
    Label6 = captionedValue(
        service, QStringLiteral("Service Name:"), "Label6", QString::fromLatin1(store::kServiceName), 26);
    lblStatus = captionedValue(service, QStringLiteral("Current Status:"), "lblStatus", QStringLiteral("-"), 52);

    QGroupBox* server = iconGroup(
        TabControl, QStringLiteral("Server Information"), QStyle::SP_DriveNetIcon, QRect(12, 100, 386, 112));
    named(server, "GroupBox5");
    // showSettings() replaces these three dashes with the machine's name, address and online
    // state. They remain if the settings never get as far as being shown. The rows are 26 pixels
    // apart.
    ServerName = captionedValue(server, QStringLiteral("Name:"), "ServerName", QStringLiteral("-"), 26);
    IP = captionedValue(server, QStringLiteral("IP:"), "IP", QStringLiteral("-"), 52);
    Status = captionedValue(server, QStringLiteral("Status:"), "Status", QStringLiteral("-"), 78);

    btnStartSingle = button(TabControl, "btnStartSingle", QStringLiteral("Start"), 12, 226);
    btnStopSingle = button(TabControl, "btnStopSingle", QStringLiteral("Stop"), 106, 226);
    btnRefresh = button(TabControl, "btnRefresh", QStringLiteral("Refresh"), 312, 226);
    connect(btnStartSingle, &QPushButton::clicked, this, &ConfigWindow::btnStartSingleClick);
    connect(btnStopSingle, &QPushButton::clicked, this, &ConfigWindow::btnStopSingleClick);
    connect(btnRefresh, &QPushButton::clicked, this, &ConfigWindow::btnRefreshClick);
    return TabControl;
}

// Has to be built although its tab is hidden: showSettings() ticks DebugBox1 and btnSaveClick()
// reads it, so without the box both would use a null pointer.
QWidget* ConfigWindow::buildDevelopmentTab()
{
    TabDev = named(new QWidget, "TabDev");
    auto* group = named(new QGroupBox(QStringLiteral("Development Support"), TabDev), "GroupBox6");
    group->setGeometry(12, 12, 386, 80);
    // The doubled ampersand shows as a single one; alone it would mark a keyboard shortcut.
    DebugBox1 = named(new QCheckBox(QStringLiteral("Enable Debug && Log Messages"), group), "DebugBox1");
    DebugBox1->setGeometry(16, 32, 300, 20);
    return TabDev;
}
