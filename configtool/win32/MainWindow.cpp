#include "configtool/win32/MainWindow.h"

#include "configtool/core/HelpTopics.h"
#include "configtool/core/Messages.h"
#include "configtool/core/PortChecks.h"
#include "configtool/core/PortRange.h"
#include "configtool/win32/Boxes.h"
#include "configtool/win32/ControlIds.h"
#include "configtool/win32/HostInfo.h"
#include "platform/windows/Text.h"
#include "store/ProgramSettings.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <shellapi.h>
#include <commctrl.h>
#include <uxtheme.h>

using namespace configids;

namespace {

const int kClientWidth = 454;
const int kClientHeight = 447;
const int kHeaderHeight = 60;
const int kUserMaxLength = 40;
const int kPasswordMaxLength = 20;
const UINT_PTR kPasswordTimer = 1;
// After these 20 seconds Timer1Timer masks a shown password again; clearing the check box earlier
// stops the timer.
const UINT kPasswordTimeoutMs = 20000;
// Posted after the window is shown, so the first showing's checks run with it on screen.
const UINT kFirstShowing = WM_APP + 1;
const wchar_t* const kPageClass = L"QuorvelLabWebSrvCfgPage";

// Tab captions as the form has them; their blanks widen the tabs.
const wchar_t* const kTabCaptions[] = { L"  Port    ", L"  Security  ", L"  Server  " };

// Set by the constructor for applicationProcedure, which finds the object through it; the object
// must be alive while the application window receives messages.
MainWindow* theWindow = nullptr;

// Picks the controls whose text pageProcedure draws in the value colour; a new value label on a
// page needs its identifier here.
bool isValueLabel(int id)
{
    switch (id) {
    case Label1:
    case CountLabel1:
    case ShowPPBox1:
    case Label6:
    case lblStatus:
    case ServerName:
    case IP:
    case Status:
        return true;
    default:
        return false;
    }
}

// The pages' background: the tab control's body, white under visual styles.
COLORREF pageColour()
{
    // Asked at each painting and not stored, so the pages follow a change of theme or system
    // colours.
    return ::IsAppThemed() ? RGB(0xFF, 0xFF, 0xFF) : ::GetSysColor(COLOR_BTNFACE);
}

// An icon of the system's shell library, by its index there, in the size given.
enum ShellIcon { kNetworkIcon = 15, kServersIcon = 19, kComputerIcon = 17, kLockIcon = 48 };
HICON shellIcon(ShellIcon index, int size)
{
    HICON icon = nullptr;
    // The fallback is the stock application icon in its standard size; the size asked for applies
    // only to an extracted icon.
    if (::PrivateExtractIconsW(L"shell32.dll", index, size, size, &icon, nullptr, 1, 0) != 1 || !icon)
        return ::LoadIconW(nullptr, IDI_APPLICATION);
    return icon;
}

} // namespace

MainWindow::MainWindow()
    : settings_(boxes())
    , serviceControl_(makeServiceControl())
{
    // No window exists yet at this point; applicationProcedure therefore also tests window_ before
    // it restores anything.
    theWindow = this;
}

void MainWindow::create(int showCommand)
{
    ui::registerClass(kApplicationClass, applicationProcedure, nullptr);
    ui::registerClass(kMainClass, mainProcedure, nullptr);
    ui::registerClass(kPageClass, pageProcedure, nullptr);

    // The application window: never shown, titled with the application title.
    application_ = ::CreateWindowExW(0, kApplicationClass, platform::widened(kApplicationTitle).c_str(), WS_POPUP, 0, 0, 0, 0, nullptr,
        nullptr, ::GetModuleHandleW(nullptr), this);

    // The frame is owned by the hidden window, so WS_EX_APPWINDOW is what gives it a taskbar
    // button. WS_EX_CONTROLPARENT lets the Tab key move on into the pages. The size of 100 by 100
    // is provisional.
    window_ = ::CreateWindowExW(WS_EX_APPWINDOW | WS_EX_CONTROLPARENT, kMainClass,
        L"Quorvel Lab Web - Server Configuration", WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX,
        CW_USEDEFAULT, CW_USEDEFAULT, 100, 100, application_, nullptr, ::GetModuleHandleW(nullptr), this);
    // The DPI is taken from the existing window; only then can the real size and the controls be
    // worked out in pixels.
    scale_ = ui::Scale::of(window_);
    ui::placeWindow(window_, kClientWidth, kClientHeight, nullptr, false);
    buildControls();

    // The controls must exist before this call, because the second callback writes the loaded
    // fields into them.
    settings_.load(
        [this] {
            exceptionlog::activate();
            // FALSE returns this window's own copy of the system menu, so the About entry is added
            // to this window alone.
            HMENU menu = ::GetSystemMenu(window_, FALSE);
            ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
            ::AppendMenuW(menu, MF_STRING, kSysAbout, L"&About...");
        },
        [this](const ConfigSettings::Fields& fields) { showSettings(fields); });

    ::ShowWindow(window_, showCommand);
    ::UpdateWindow(window_);
    ::PostMessageW(window_, kFirstShowing, 0, 0);
}

// GetDlgItem searches direct children only, so the frame is tried first and then each page.
// Identifiers must therefore be unique across the frame and all pages; an unknown one gives null.
HWND MainWindow::item(int id) const
{
    if (HWND direct = ::GetDlgItem(window_, id))
        return direct;
    for (HWND page : pages_) {
        if (HWND onPage = ::GetDlgItem(page, id))
            return onPage;
    }
    return nullptr;
}

HWND MainWindow::makePage()
{
    // Created without WS_VISIBLE, so a page stays hidden until selectTab shows it. pageArea_ is
    // already in the frame's pixels and must not be scaled again.
    HWND page = ::CreateWindowExW(WS_EX_CONTROLPARENT, kPageClass, L"", WS_CHILD | WS_CLIPSIBLINGS, pageArea_.left,
        pageArea_.top, pageArea_.right - pageArea_.left, pageArea_.bottom - pageArea_.top, window_, nullptr,
        ::GetModuleHandleW(nullptr), this);
    return page;
}

void MainWindow::buildControls()
{
    const ui::Scale& s = scale_;
    ui::control(window_, L"BUTTON", "Configuration Options", BS_GROUPBOX, 8, 68, 438, 330, GroupBox1, s);
    tabs_ = ui::control(window_, WC_TABCONTROLW, "", WS_TABSTOP, 18, 88, 418, 300, PageControl1, s);
    for (int i = 0; i < 3; ++i) {
        TCITEMW tab {};
        tab.mask = TCIF_TEXT;
        // TCITEMW has a writable text pointer because it also serves for reading tabs; inserting
        // only reads the caption.
        tab.pszText = const_cast<wchar_t*>(kTabCaptions[i]);
        ::SendMessageW(tabs_, TCM_INSERTITEMW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&tab));
    }
    // The pages cover the tab control's display area.
    RECT area {};
    ::GetClientRect(tabs_, &area);
    ::SendMessageW(tabs_, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&area));
    ::MapWindowPoints(tabs_, window_, reinterpret_cast<POINT*>(&area), 2);
    // Now in the frame's client coordinates, since the pages are children of the frame and not of
    // the tab control.
    pageArea_ = area;
    // Taken by reference, so the new handles land in pages_, where item looks for them.
    for (HWND& page : pages_)
        page = makePage();
    buildPortTab(pages_[0]);
    buildSecurityTab(pages_[1]);
    buildServerTab(pages_[2]);
    buildDevelopmentTab(pages_[3]);
    for (HWND page : pages_)
        ui::lowerGroupBoxes(page);

    ui::control(window_, L"BUTTON", "Save Configuration", WS_TABSTOP | BS_PUSHBUTTON, 8, 412, 130, 25, btnSave, s);
    ui::control(window_, L"BUTTON", "About..", WS_TABSTOP | BS_PUSHBUTTON, 178, 412, 86, 25, btnAbout, s);
    ui::control(window_, L"BUTTON", "Close", WS_TABSTOP | BS_PUSHBUTTON, 269, 412, 86, 25, btnClose, s);
    ui::control(window_, L"BUTTON", "Help", WS_TABSTOP | BS_PUSHBUTTON, 360, 412, 86, 25, btnHelp, s);
    // From the bottom: the group, the tab control in it, the pages over the tab control.
    ::SetWindowPos(tabs_, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    ::SetWindowPos(item(GroupBox1), HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    selectTab(0);
}

void MainWindow::buildPortTab(HWND page)
{
    const ui::Scale& s = scale_;
    // Group at (12, 12); its controls are placed in page coordinates.
    ui::control(page, L"BUTTON", "Server TCP/IP Port Number", BS_GROUPBOX, 12, 12, 386, 130, GroupBox2, s);
    HWND icon = ui::control(page, L"STATIC", "", SS_ICON | SS_REALSIZEIMAGE, 26, 38, 32, 32, PortIcon, s);
    ::SendMessageW(icon, STM_SETICON, reinterpret_cast<WPARAM>(shellIcon(kNetworkIcon, s(32))), 0);
    ui::control(page, L"STATIC", "Range: 80-65535", SS_LEFT, 76, 42, 200, 16, Label1, s);
    ui::control(page, L"STATIC", "Enter a Port: ", SS_LEFT, 76, 84, 80, 16, PortCaption, s);
    // ES_NUMBER and the five-character limit only restrict typing; the range is enforced by
    // boundedPort when the field loses the focus or a save starts.
    HWND port = ui::control(page, L"EDIT", "80", WS_TABSTOP | ES_NUMBER | ES_RIGHT | ES_AUTOHSCROLL, 160, 81, 80, 22,
        edtPort, s, WS_EX_CLIENTEDGE);
    ::SendMessageW(port, EM_LIMITTEXT, 5, 0);
    ui::control(page, L"BUTTON", "Default", WS_TABSTOP | BS_PUSHBUTTON, 252, 80, 75, 25, Button1, s);
    ui::control(page, L"BUTTON", "Verify Port", WS_TABSTOP | BS_PUSHBUTTON, 12, 160, 110, 25, btnVerify, s);
    ui::control(page, L"BUTTON", "Scan All Ports", WS_TABSTOP | BS_PUSHBUTTON, 288, 160, 110, 25, btnPorts, s);
}

void MainWindow::buildSecurityTab(HWND page)
{
    const ui::Scale& s = scale_;
    // "&&" shows as one ampersand.
    ui::control(page, L"BUTTON", "Server User && Password", BS_GROUPBOX, 12, 12, 386, 180, GroupBox3, s);
    HWND icon = ui::control(page, L"STATIC", "", SS_ICON | SS_REALSIZEIMAGE, 26, 38, 32, 32, SecurityIcon, s);
    ::SendMessageW(icon, STM_SETICON, reinterpret_cast<WPARAM>(shellIcon(kLockIcon, s(32))), 0);
    ui::control(page, L"STATIC", "Enter a User ", SS_LEFT, 76, 38, 120, 16, UserCaption, s);
    HWND user = ui::control(
        page, L"EDIT", "", WS_TABSTOP | ES_AUTOHSCROLL, 76, 56, 250, 22, UserEdit1, s, WS_EX_CLIENTEDGE);
    ::SendMessageW(user, EM_LIMITTEXT, kUserMaxLength, 0);
    ui::control(page, L"STATIC", "Enter a Password", SS_LEFT, 76, 90, 120, 16, PasswordCaption, s);
    HWND password = ui::control(page, L"EDIT", "", WS_TABSTOP | ES_PASSWORD | ES_AUTOHSCROLL, 76, 108, 250, 22,
        PWEdit1, s, WS_EX_CLIENTEDGE);
    ::SendMessageW(password, EM_LIMITTEXT, kPasswordMaxLength, 0);
    ::SendMessageW(password, EM_SETPASSWORDCHAR, L'*', 0);
    ui::control(page, L"BUTTON", "Show Password", WS_TABSTOP | BS_AUTOCHECKBOX, 76, 144, 140, 20, ShowPPBox1, s);
    ui::control(page, L"STATIC", "Count:", SS_LEFT, 252, 146, 40, 16, CountCaption, s);
    ui::control(page, L"STATIC", "0", SS_LEFT, 294, 146, 40, 16, CountLabel1, s);
}

void MainWindow::buildServerTab(HWND page)
{
    const ui::Scale& s = scale_;
    ui::control(page, L"BUTTON", "NT Service Information", BS_GROUPBOX, 12, 8, 386, 84, GroupBox4, s);
    HWND serviceIcon = ui::control(page, L"STATIC", "", SS_ICON | SS_REALSIZEIMAGE, 26, 34, 32, 32, ServiceIcon, s);
    ::SendMessageW(serviceIcon, STM_SETICON, reinterpret_cast<WPARAM>(shellIcon(kServersIcon, s(32))), 0);
    ui::control(page, L"STATIC", "Service Name:", SS_LEFT, 76, 34, 90, 16, ServiceCaption, s);
    // The same constant is used by btnRefreshClick for its query, so the name shown is the name
    // asked about.
    ui::control(page, L"STATIC", store::kServiceName, SS_LEFT, 172, 34, 200, 16, Label6, s);
    ui::control(page, L"STATIC", "Current Status:", SS_LEFT, 76, 60, 90, 16, StatusCaption, s);
    ui::control(page, L"STATIC", "-", SS_LEFT, 172, 60, 200, 16, lblStatus, s);

    ui::control(page, L"BUTTON", "Server Information", BS_GROUPBOX, 12, 100, 386, 112, GroupBox5, s);
    HWND serverIcon = ui::control(page, L"STATIC", "", SS_ICON | SS_REALSIZEIMAGE, 26, 126, 32, 32, ServerIcon, s);
    ::SendMessageW(serverIcon, STM_SETICON, reinterpret_cast<WPARAM>(shellIcon(kComputerIcon, s(32))), 0);
    ui::control(page, L"STATIC", "Name:", SS_LEFT, 76, 126, 90, 16, NameCaption, s);
    ui::control(page, L"STATIC", "-", SS_LEFT, 172, 126, 200, 16, ServerName, s);
    ui::control(page, L"STATIC", "IP:", SS_LEFT, 76, 152, 90, 16, IpCaption, s);
    ui::control(page, L"STATIC", "-", SS_LEFT, 172, 152, 200, 16, IP, s);
    ui::control(page, L"STATIC", "Status:", SS_LEFT, 76, 178, 90, 16, OnlineCaption, s);
    ui::control(page, L"STATIC", "-", SS_LEFT, 172, 178, 200, 16, Status, s);

    ui::control(page, L"BUTTON", "Start", WS_TABSTOP | BS_PUSHBUTTON, 12, 226, 86, 25, btnStartSingle, s);
    ui::control(page, L"BUTTON", "Stop", WS_TABSTOP | BS_PUSHBUTTON, 106, 226, 86, 25, btnStopSingle, s);
    ui::control(page, L"BUTTON", "Refresh", WS_TABSTOP | BS_PUSHBUTTON, 312, 226, 86, 25, btnRefresh, s);
}

void MainWindow::buildDevelopmentTab(HWND page)
{
    // The tab is hidden for good; its box keeps the loaded debug flag for the save.
    const ui::Scale& s = scale_;
    ui::control(page, L"BUTTON", "Development Support", BS_GROUPBOX, 12, 12, 386, 80, GroupBox6, s);
    ui::control(page, L"BUTTON", "Enable Debug && Log Messages", BS_AUTOCHECKBOX, 28, 44, 300, 20, DebugBox1, s);
}

void MainWindow::selectTab(int index)
{
    ::SendMessageW(tabs_, TCM_SETCURSEL, static_cast<WPARAM>(index), 0);
    // Runs over all four pages while the tab control has three tabs, so index 3 never comes from
    // it and the fourth page stays hidden.
    for (int i = 0; i < 4; ++i)
        ::ShowWindow(pages_[i], i == index ? SW_SHOW : SW_HIDE);
}

void MainWindow::showSettings(const ConfigSettings::Fields& fields)
{
    // The length limits are for typing: a longer stored text is shown whole, so that a save
    // does not cut it short without the user knowing.
    const std::wstring user = platform::widened(fields.user);
    // The larger of the two lengths becomes the limit: a stored password of 12 characters leaves
    // it at 20, one of 30 raises it to 30.
    const std::wstring password = platform::widened(fields.password);
    ::SendMessageW(item(UserEdit1), EM_LIMITTEXT, std::max<size_t>(kUserMaxLength, user.size()), 0);
    ::SetWindowTextW(item(UserEdit1), user.c_str());
    ::SendMessageW(item(PWEdit1), EM_LIMITTEXT, std::max<size_t>(kPasswordMaxLength, password.size()), 0);
    ::SetWindowTextW(item(PWEdit1), password.c_str()); // the count follows from EN_CHANGE
    // Goes through the bounds as well, so a stored port of 8 is shown, and later saved, as 80.
    setPortText(fields.port);
    ::SendMessageW(item(DebugBox1), BM_SETCHECK, fields.debug ? BST_CHECKED : BST_UNCHECKED, 0);

    ui::setText(item(ServerName), hostinfo::computerName());
    const std::string address = hostinfo::currentAddress();
    ui::setText(item(IP), address);
    // currentAddress gives the loopback address when it finds no usable adapter, and that reads as
    // offline here.
    ui::setText(item(Status), hostinfo::isOnline(address) ? "online" : "offline");
}

void MainWindow::FormShow()
{
    // Runs from the posted message, with the window already on screen. A true result ends the
    // program by way of the message loop.
    const bool end = settings_.firstShowing([this] {
        btnRefreshClick();
        selectTab(0);
    });
    if (end)
        ::PostQuitMessage(0);
}

void MainWindow::restoreWindow()
{
    // SW_SHOW alone leaves a minimized window minimized, so that case is restored first.
    if (::IsIconic(window_))
        ::ShowWindow(window_, SW_RESTORE);
    ::ShowWindow(window_, SW_SHOW);
    ::SetForegroundWindow(window_);
    // A modal window of the tool stays in front of the main window.
    HWND popup = ::GetLastActivePopup(window_);
    ::SetActiveWindow(popup ? popup : window_);
}

void MainWindow::setPortText(const std::string& text)
{
    ui::setText(item(edtPort), portrange::boundedPort(text));
}

void MainWindow::applyPortBounds()
{
    const std::string current = ui::text(item(edtPort));
    const std::string bounded = portrange::boundedPort(current);
    if (bounded != current)
        ui::setText(item(edtPort), bounded);
}

void MainWindow::btnSaveClick()
{
    // The bounds come with the focus loss of a click; a save from the keyboard leaves the
    // focus where it is, so they are applied here as well.
    applyPortBounds();
    // The Development tab is never shown, so DebugBox1 writes back the loaded flag.
    settings_.save({ ui::text(item(edtPort)), ui::text(item(UserEdit1)), ui::text(item(PWEdit1)),
        ::SendMessageW(item(DebugBox1), BM_GETCHECK, 0, 0) == BST_CHECKED });
}

void MainWindow::ShowPPBox1Click()
{
    // The check box has already switched itself when its click arrives, so BM_GETCHECK reads the
    // new state. Setting the timer again under the same identifier restarts it, which gives each
    // showing the full time. The edit control does not repaint when its password character
    // changes, hence the invalidation at the end.
    HWND password = item(PWEdit1);
    if (::SendMessageW(item(ShowPPBox1), BM_GETCHECK, 0, 0) == BST_CHECKED) {
        ::SetTimer(window_, kPasswordTimer, kPasswordTimeoutMs, nullptr);
        ::SendMessageW(password, EM_SETPASSWORDCHAR, 0, 0);
    } else {
        ::SendMessageW(item(ShowPPBox1), BM_SETCHECK, BST_UNCHECKED, 0);
        ::KillTimer(window_, kPasswordTimer);
        ::SendMessageW(password, EM_SETPASSWORDCHAR, L'*', 0);
    }
    ::InvalidateRect(password, nullptr, TRUE);
}

// BM_SETCHECK sends no click notification, so ShowPPBox1Click does not run and the masking is done
// here. A window timer repeats until it is killed, so it is stopped as well.
void MainWindow::Timer1Timer()
{
    ::SendMessageW(item(ShowPPBox1), BM_SETCHECK, BST_UNCHECKED, 0);
    ::SendMessageW(item(PWEdit1), EM_SETPASSWORDCHAR, L'*', 0);
    ::InvalidateRect(item(PWEdit1), nullptr, TRUE);
    ::KillTimer(window_, kPasswordTimer);
}

void MainWindow::PWEdit1Change()
{
    // Runs for typing and also when showSettings sets the text, since both raise EN_CHANGE. The
    // length is in UTF-16 units, so a character outside the basic plane counts as two.
    ui::setText(item(CountLabel1), std::to_string(::GetWindowTextLengthW(item(PWEdit1))));
}

void MainWindow::btnHelpClick()
{
    // In the order of the tabs, as the selected index picks the topic; with no tab selected the
    // index is -1 and the port topic is used.
    static const int topics[] = { helptopic::kPortTab, helptopic::kSecurityTab, helptopic::kServerTab };
    const LRESULT tab = ::SendMessageW(tabs_, TCM_GETCURSEL, 0, 0);
    ui::showHelpTopic(window_, tab >= 0 && tab < 3 ? topics[tab] : helptopic::kPortTab);
}

void MainWindow::btnVerifyClick()
{
    // A mouse click on the button first takes the focus from the port field, so its text has
    // normally been bounded before it is read below.
    if (!portcheck::confirmServerNotActive(boxes()))
        return;
    try {
        portcheck::verifyPort(boxes(), ui::text(item(edtPort)));
    } catch (...) {
        exceptionlog::reportCurrentException();
    }
}

void MainWindow::btnPortsClick()
{
    if (portcheck::confirmServerNotActive(boxes()))
        showPortScan(window_);
}

void MainWindow::btnStartSingleClick()
{
    // Declared outside the inner block so that the result outlives the hourglass, which ends with
    // that block. The refresh runs after a failure too, so the label shows the state the service
    // is really in.
    std::optional<MessageRequest> failure;
    {
        ui::Hourglass hourglass;
        failure = servicetab::start(*serviceControl_);
    }
    if (failure) // shown with the normal cursor
        boxes().show(*failure);
    btnRefreshClick();
}

void MainWindow::btnStopSingleClick()
{
    std::optional<MessageRequest> failure;
    {
        ui::Hourglass hourglass;
        failure = servicetab::stop(*serviceControl_);
    }
    if (failure)
        boxes().show(*failure);
    // The state is read only after this pause, whether or not the stop succeeded;
    // btnStartSingleClick reads it at once.
    ui::paintingPause(servicetab::kStopPauseMs);
    btnRefreshClick();
}

void MainWindow::btnRefreshClick()
{
    ui::setText(item(lblStatus), servicetab::stateText(serviceControl_->queryServiceState(store::kServiceName)));
    ui::setText(item(ServerName), hostinfo::computerName());
    // Left blank when the host name resolves to no IPv4 address.
    ui::setText(item(IP), hostinfo::resolvedAddress());
}

void MainWindow::command(int id, int notification)
{
    // An exception must not leave through the window procedure into the system's code, so
    // everything a handler throws is reported here.
    try {
        switch (id) {
        case btnSave:
            btnSaveClick();
            break;
        case btnAbout:
            showAbout(window_);
            break;
        case btnClose:
            ::PostQuitMessage(0);
            break;
        case btnHelp:
            btnHelpClick();
            break;
        case Button1:
            setPortText("80");
            break;
        // Edit controls send several notifications under one identifier, so the code has to be
        // tested. The push buttons lack BS_NOTIFY and report only clicks, so their cases need no
        // test.
        case edtPort:
            if (notification == EN_KILLFOCUS)
                applyPortBounds();
            break;
        case PWEdit1:
            if (notification == EN_CHANGE)
                PWEdit1Change();
            break;
        case ShowPPBox1:
            if (notification == BN_CLICKED)
                ShowPPBox1Click();
            break;
        case btnVerify:
            btnVerifyClick();
            break;
        case btnPorts:
            btnPortsClick();
            break;
        case btnStartSingle:
            btnStartSingleClick();
            break;
        case btnStopSingle:
            btnStopSingleClick();
            break;
        case btnRefresh:
            btnRefreshClick();
            break;
        default:
            break;
        }
    } catch (...) {
        exceptionlog::reportCurrentException();
    }
}

void MainWindow::paintHeader(HDC dc)
{
    RECT client {};
    ::GetClientRect(window_, &client);
    const int height = scale_(kHeaderHeight);
    // Vertical gradient from #BCDBFF to white.
    for (int y = 0; y < height; ++y) {
        // Integer steps from the start colour towards 255: with a height of 60, row 30 has red 188
        // + 67 * 30 / 60 = 221 and green 219 + 18 = 237. Blue stays at 255.
        const int r = 0xBC + (0xFF - 0xBC) * y / height;
        const int g = 0xDB + (0xFF - 0xDB) * y / height;
        RECT line { 0, y, client.right, y + 1 };
        ::FillRect(dc, &line, ui::solidBrush(RGB(r, g, 0xFF)));
    }
    // The rest of the client area has to be filled here, because WM_ERASEBKGND is answered without
    // erasing.
    RECT below { 0, height, client.right, client.bottom };
    ::FillRect(dc, &below, ui::solidBrush(ui::kBackground));
    // Drawn after the gradient, as it covers the gradient's last row.
    RECT edge { 0, height - 1, client.right, height };
    ::FillRect(dc, &edge, ui::solidBrush(RGB(0x9C, 0xB8, 0xDC)));

    ::SetBkMode(dc, TRANSPARENT);
    ::SetTextColor(dc, RGB(0, 0, 0));
    // The font found in the device context is kept and selected back after the text, before
    // EndPaint releases the context.
    HGDIOBJ old = ::SelectObject(dc, ui::boldDialogFont(scale_));
    ::TextOutW(dc, scale_(16), scale_(12), L"Kinetra Web Server", 18);
    ::SelectObject(dc, ui::dialogFont(scale_));
    const wchar_t comment[] = L"Configure the web server with the options below";
    ::TextOutW(dc, scale_(32), scale_(32), comment, static_cast<int>(std::size(comment) - 1));
    ::SelectObject(dc, old);
    // Extracted once, at the scale of the first painting; DrawIconEx stretches it to the current
    // scale after a DPI change.
    static HICON glyph = shellIcon(kNetworkIcon, scale_(40));
    ::DrawIconEx(dc, client.right - scale_(54), scale_(10), glyph, scale_(40), scale_(40), 0, nullptr, DI_NORMAL);
}

namespace {

// Carries the values for rescaleChild through the callback's single parameter. It may live on the
// caller's stack because EnumChildWindows returns only after the last callback.
struct Rescaling {
    UINT from;
    UINT to;
    HFONT font;
};

BOOL CALLBACK rescaleChild(HWND child, LPARAM parameter)
{
    const auto* rescaling = reinterpret_cast<const Rescaling*>(parameter);
    // Screen coordinates at first, then mapped into the parent's client area, which is what
    // SetWindowPos expects for a child.
    RECT place {};
    ::GetWindowRect(child, &place);
    ::MapWindowPoints(nullptr, ::GetParent(child), reinterpret_cast<POINT*>(&place), 2);
    // MulDiv rounds to the nearest pixel: from 96 to 144 DPI, 76 becomes 114 and 25 becomes 38.
    const auto scaled = [&](LONG value) {
        return ::MulDiv(value, static_cast<int>(rescaling->to), static_cast<int>(rescaling->from));
    };
    ::SetWindowPos(child, nullptr, scaled(place.left), scaled(place.top), scaled(place.right - place.left),
        scaled(place.bottom - place.top), SWP_NOZORDER | SWP_NOACTIVATE);
    ::SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(rescaling->font), TRUE);
    // Goes on to the next window. The enumeration also reaches the controls inside the pages, each
    // placed relative to its own parent.
    return TRUE;
}

} // namespace

void MainWindow::rescale(UINT dpi, const RECT& suggested)
{
    // The window moved to a monitor of another DPI: every control keeps its place and size in
    // 96-DPI units, with the dialog font of the new DPI.
    const ui::Scale to(dpi);
    // Needs the old DPI, so scale_ is replaced only after the children have been moved.
    Rescaling rescaling { scale_.dpi(), dpi, ui::dialogFont(to) };
    ::EnumChildWindows(window_, rescaleChild, reinterpret_cast<LPARAM>(&rescaling));
    scale_ = to;
    ::SetWindowPos(window_, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
        suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
    ::InvalidateRect(window_, nullptr, TRUE);
}

// The low four bits of a system command's wParam are used by Windows itself, so they are masked
// off before the comparison.
LRESULT CALLBACK MainWindow::applicationProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // A second copy asks the application window to come back: the main window is restored.
    if (message == WM_SYSCOMMAND && (wParam & 0xFFF0) == SC_RESTORE && theWindow && theWindow->window_) {
        // The message stops here; passed on to DefWindowProcW, it would restore the hidden
        // application window itself.
        theWindow->restoreWindow();
        return 0;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

LRESULT CALLBACK MainWindow::pageProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_COMMAND:
    case WM_NOTIFY:
        // Controls notify their direct parent, which is the page; sending the message on lets the
        // frame's handle serve all pages in one place.
        return ::SendMessageW(::GetParent(window), message, wParam, lParam);
    case WM_ERASEBKGND: {
        RECT client {};
        ::GetClientRect(window, &client);
        ::FillRect(reinterpret_cast<HDC>(wParam), &client, ui::solidBrush(pageColour()));
        return 1;
    }
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN: {
        HDC dc = reinterpret_cast<HDC>(wParam);
        const int id = ::GetDlgCtrlID(reinterpret_cast<HWND>(lParam));
        ::SetTextColor(dc, isValueLabel(id) ? ui::kValueBlue : ::GetSysColor(COLOR_WINDOWTEXT));
        ::SetBkColor(dc, pageColour());
        // The brush and the text background use the same colour, or each label's text would stand
        // on a differently coloured strip.
        return reinterpret_cast<LRESULT>(ui::solidBrush(pageColour()));
    }
    default:
        return ::DefWindowProcW(window, message, wParam, lParam);
    }
}

LRESULT CALLBACK MainWindow::mainProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    MainWindow* self = ui::windowObject<MainWindow>(window, message, lParam);
    if (!self)
        return ::DefWindowProcW(window, message, wParam, lParam);
    // CreateWindowExW has not returned yet, but handle already works with window_ for the messages
    // sent during creation.
    if (message == WM_NCCREATE)
        self->window_ = window;
    return self->handle(message, wParam, lParam);
}

LRESULT MainWindow::handle(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_COMMAND:
        command(LOWORD(wParam), HIWORD(wParam));
        return 0;
    case WM_NOTIFY: {
        const auto* header = reinterpret_cast<const NMHDR*>(lParam);
        // Only a change of selection in the tab control matters; by then TCM_GETCURSEL gives the
        // new tab.
        if (header->hwndFrom == tabs_ && header->code == TCN_SELCHANGE)
            selectTab(static_cast<int>(::SendMessageW(tabs_, TCM_GETCURSEL, 0, 0)));
        return 0;
    }
    case WM_TIMER:
        if (wParam == kPasswordTimer)
            Timer1Timer();
        return 0;
    case WM_SYSCOMMAND:
        if (wParam == kSysAbout) {
            // This path does not pass through command, so it needs its own catch.
            try {
                showAbout(window_);
            } catch (...) {
                exceptionlog::reportCurrentException();
            }
            return 1;
        }
        break;
    case kFirstShowing:
        if (!shown_) {
            // Set before the call, because boxes shown during FormShow run their own message loop,
            // and a second message arriving then must not start it again.
            shown_ = true;
            FormShow();
        }
        return 0;
    case WM_ERASEBKGND:
        // Claims the background is erased; paintHeader covers the whole client area, so erasing
        // first would only add flicker.
        return 1;
    case WM_PAINT: {
        PAINTSTRUCT paint {};
        HDC dc = ::BeginPaint(window_, &paint);
        paintHeader(dc);
        ::EndPaint(window_, &paint);
        return 0;
    }
    // Serves the controls placed directly on the frame; those on a page are answered by
    // pageProcedure.
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN: {
        HDC dc = reinterpret_cast<HDC>(wParam);
        ::SetBkColor(dc, ui::kBackground);
        ::SetTextColor(dc, ::GetSysColor(COLOR_WINDOWTEXT));
        return reinterpret_cast<LRESULT>(ui::solidBrush(ui::kBackground));
    }
    case WM_DPICHANGED:
        // The high word of wParam is the new DPI, and lParam points to the window rectangle
        // Windows proposes for it.
        rescale(HIWORD(wParam), *reinterpret_cast<const RECT*>(lParam));
        return 0;
    // Destroying the window brings WM_DESTROY, which stops the password timer and ends the message
    // loop.
    case WM_CLOSE:
        // Help pages open in the desktop's browser, which is not the tool's to close.
        ::DestroyWindow(window_);
        return 0;
    case WM_DESTROY:
        ::KillTimer(window_, kPasswordTimer);
        ::PostQuitMessage(0);
        return 0;
    default:
        break;
    }
    return ::DefWindowProcW(window_, message, wParam, lParam);
}
