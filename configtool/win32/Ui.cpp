/*
 * Gives the tool's windows their common Win32 groundwork: scaled layout, fonts and brushes,
 * control creation, window placement, a modal loop and help pages. Sizes come in as 96-DPI units
 * and pass through a Scale taken from the window, so the same numbers fit each monitor. Fonts and
 * brushes are kept in static maps and handed out again for equal requests; callers share these
 * handles and must not delete them. The maps have no lock, so call these functions from the window
 * thread only. A window is registered, created, placed and filled before runModal shows it.
 */
#include "configtool/win32/Ui.h"

#include "configtool/core/HelpTopics.h"
#include "configtool/core/Messages.h"
#include "configtool/win32/Boxes.h"
#include "platform/ProgramDirectory.h"
#include "platform/windows/Text.h"

#include <map>
#include <shellapi.h>
#include <tuple>

namespace ui {

Scale Scale::of(HWND window)
{
    // Without a window the system's DPI is used; a result of 0, as for an invalid handle, becomes
    // 96, so that nothing is scaled to zero.
    const UINT dpi = window ? ::GetDpiForWindow(window) : ::GetDpiForSystem();
    return Scale(dpi ? dpi : 96);
}

namespace {

LOGFONTW messageFont(UINT dpi)
{
    NONCLIENTMETRICSW metrics {};
    // Windows checks this size and refuses the call when it is not set.
    metrics.cbSize = sizeof metrics;
    if (!::SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, dpi)) {
        // The form's own font when the system does not tell its dialog font.
        LOGFONTW font {};
        // A negative height asks for the character height without internal leading. Eight points
        // at 96 DPI are 8 * 96 / 72 = 10.67, rounded to 11, so the height is -11.
        font.lfHeight = -::MulDiv(8, static_cast<int>(dpi), 72);
        font.lfWeight = FW_NORMAL;
        ::lstrcpynW(font.lfFaceName, L"MS Sans Serif", LF_FACESIZE);
        return font;
    }
    return metrics.lfMessageFont;
}

HFONT cachedFont(const LOGFONTW& font)
{
    static std::map<std::tuple<std::wstring, LONG, LONG, BYTE>, HFONT> fonts;
    // The DPI is not part of the key itself: it shows in the height, so the same font at two DPIs
    // gets two entries.
    auto key = std::make_tuple(std::wstring(font.lfFaceName), font.lfHeight, font.lfWeight, font.lfUnderline);
    auto found = fonts.find(key);
    if (found != fonts.end())
        return found->second;
    HFONT made = ::CreateFontIndirectW(&font);
    fonts.emplace(key, made);
    return made;
}

} // namespace

HFONT dialogFont(const Scale& scale)
{
    return cachedFont(messageFont(scale.dpi()));
}

HFONT boldDialogFont(const Scale& scale)
{
    LOGFONTW font = messageFont(scale.dpi());
    font.lfWeight = FW_BOLD;
    return cachedFont(font);
}

HFONT arialFont(const Scale& scale, int pixelSize, bool bold, bool underline)
{
    LOGFONTW font {};
    // Pixel sizes are scaled too: 12 at 144 DPI gives a height of -18.
    font.lfHeight = -scale(pixelSize);
    font.lfWeight = bold ? FW_BOLD : FW_NORMAL;
    font.lfUnderline = underline ? TRUE : FALSE;
    font.lfCharSet = DEFAULT_CHARSET;
    font.lfQuality = CLEARTYPE_QUALITY;
    ::lstrcpynW(font.lfFaceName, L"Arial", LF_FACESIZE);
    return cachedFont(font);
}

HWND control(HWND parent, const wchar_t* windowClass, const std::string& caption, DWORD style, int x, int y,
    int width, int height, int id, const Scale& scale, DWORD exStyle)
{
    // For a child window the menu argument carries the identifier, by which GetDlgItem finds the
    // control and WM_COMMAND names it.
    HWND made = ::CreateWindowExW(exStyle, windowClass, platform::widened(caption).c_str(),
        WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | style, scale(x), scale(y), scale(width), scale(height), parent,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), ::GetModuleHandleW(nullptr), nullptr);
    ::SendMessageW(made, WM_SETFONT, reinterpret_cast<WPARAM>(dialogFont(scale)), FALSE);
    return made;
}

namespace {

// EnumChildWindows also visits children of children, hence the parent check. A group box is of
// class Button like a push button, and only the type bits of its style tell them apart.
BOOL CALLBACK lowerGroup(HWND child, LPARAM parent)
{
    wchar_t name[16] = {};
    ::GetClassNameW(child, name, 16);
    if (::GetParent(child) == reinterpret_cast<HWND>(parent) && ::lstrcmpiW(name, L"Button") == 0
        && (::GetWindowLongPtrW(child, GWL_STYLE) & BS_TYPEMASK) == BS_GROUPBOX)
        ::SetWindowPos(child, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    // Goes on to the next child; FALSE would end the enumeration.
    return TRUE;
}

} // namespace

void lowerGroupBoxes(HWND parent)
{
    ::EnumChildWindows(parent, lowerGroup, reinterpret_cast<LPARAM>(parent));
}

std::string text(HWND window)
{
    // One more than the length, for the terminating null that GetWindowTextW writes.
    std::wstring buffer(static_cast<size_t>(::GetWindowTextLengthW(window)) + 1, L'\0');
    // Cut to the number of characters really copied, since the reported length may be larger than
    // the text; an empty text gives an empty string.
    buffer.resize(static_cast<size_t>(::GetWindowTextW(window, buffer.data(), static_cast<int>(buffer.size()))));
    return platform::narrowed(buffer);
}

void setText(HWND window, const std::string& value)
{
    ::SetWindowTextW(window, platform::widened(value).c_str());
}

void placeWindow(HWND window, int clientWidth, int clientHeight, HWND owner, bool centreOnOwner)
{
    const Scale scale = Scale::of(window);
    // Starts as the wanted client area and grows by the frame and caption. A client of 330 by 410
    // at 144 DPI is 495 by 615 before that.
    RECT frame { 0, 0, scale(clientWidth), scale(clientHeight) };
    ::AdjustWindowRectExForDpi(&frame, static_cast<DWORD>(::GetWindowLongPtrW(window, GWL_STYLE)), FALSE,
        static_cast<DWORD>(::GetWindowLongPtrW(window, GWL_EXSTYLE)), scale.dpi());
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    RECT area {};
    if (owner && centreOnOwner) {
        ::GetWindowRect(owner, &area);
    } else {
        MONITORINFO monitor {};
        monitor.cbSize = sizeof monitor;
        ::GetMonitorInfoW(::MonitorFromWindow(owner ? owner : window, MONITOR_DEFAULTTOPRIMARY), &monitor);
        area = monitor.rcWork;
    }
    // Half of the space left over goes on each side; adding area.left keeps this right on monitors
    // that do not begin at 0.
    const int x = area.left + (area.right - area.left - width) / 2;
    const int y = area.top + (area.bottom - area.top - height) / 2;
    ::SetWindowPos(window, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

void registerClass(const wchar_t* name, WNDPROC procedure, HBRUSH background, HICON icon)
{
    WNDCLASSEXW existing {};
    existing.cbSize = sizeof existing;
    // A window that is opened again registers its class again. The first registration stays in
    // force, with its procedure, background and icon.
    if (::GetClassInfoExW(::GetModuleHandleW(nullptr), name, &existing))
        return;
    WNDCLASSEXW windowClass {};
    windowClass.cbSize = sizeof windowClass;
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = procedure;
    windowClass.hInstance = ::GetModuleHandleW(nullptr);
    windowClass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = background;
    windowClass.hIcon = icon ? icon : ::LoadIconW(nullptr, IDI_APPLICATION);
    windowClass.lpszClassName = name;
    ::RegisterClassExW(&windowClass);
}

void runModal(HWND window, HWND owner, const bool& done)
{
    // An owner that was already disabled, for instance by another modal window, is left disabled
    // at the end.
    const bool ownerWasEnabled = owner && ::IsWindowEnabled(owner);
    ::ShowWindow(window, SW_SHOW);
    ::UpdateWindow(window);
    if (ownerWasEnabled)
        ::EnableWindow(owner, FALSE);
    bool quit = false;
    int quitCode = 0;
    MSG msg;
    while (!done) {
        // Takes messages for all windows of the thread, so the disabled owner still repaints and
        // messages posted by other threads are handled. The done flag is looked at only between
        // messages, so a handler on this thread should set it.
        const BOOL got = ::GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0) {
            quit = true;
            quitCode = static_cast<int>(msg.wParam);
            break;
        }
        if (got < 0)
            break;
        // Handles Tab, Enter and Esc for the window's controls; a message it has processed must
        // not be dispatched a second time.
        if (::IsDialogMessageW(window, &msg))
            continue;
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
    if (ownerWasEnabled) {
        // The owner is enabled before the window goes, so the activation returns to it.
        ::EnableWindow(owner, TRUE);
        ::SetActiveWindow(owner);
    }
    ::DestroyWindow(window);
    // This loop has used up the WM_QUIT, so it is posted again with its exit code; otherwise the
    // outer loop would run on.
    if (quit)
        ::PostQuitMessage(quitCode);
}

void paintingPause(int milliseconds)
{
    const ULONGLONG end = ::GetTickCount64() + static_cast<ULONGLONG>(milliseconds);
    for (;;) {
        const ULONGLONG now = ::GetTickCount64();
        // Tested before the subtraction below, which is unsigned and would wrap to a huge wait
        // once the end has passed. If a 500 ms pause is woken by a repaint after 200, the next
        // wait is 300.
        if (now >= end)
            break;
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(end - now), QS_PAINT);
        MSG msg;
        // Only paint messages are taken out; clicks and keys stay queued and are handled after the
        // pause.
        while (::PeekMessageW(&msg, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE))
            ::DispatchMessageW(&msg);
    }
}

void showHelpTopic(HWND owner, int topic)
{
    const std::string page
        = platform::programDirectory() + helptopic::kHelpFolder + "\\" + helptopic::pageName(topic);
    const std::wstring path = platform::widened(page);
    // Checked first, so that a missing page gives a message naming the topic and the path.
    if (::GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
        boxes().show(plainMessage("Help topic " + std::to_string(topic) + ": this help page is not installed: " + page));
        return;
    }
    ::ShellExecuteW(owner, L"open", path.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

HBRUSH solidBrush(COLORREF colour)
{
    static std::map<COLORREF, HBRUSH> brushes;
    auto found = brushes.find(colour);
    if (found != brushes.end())
        return found->second;
    HBRUSH made = ::CreateSolidBrush(colour);
    brushes.emplace(colour, made);
    return made;
}

} // namespace ui
