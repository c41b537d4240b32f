// The About window and the two it opens: the versions list and the licence agreement.
#include "platform/CodePage.h"
#include "configtool/core/HelpTopics.h"
#include "configtool/core/Messages.h"
#include "configtool/core/VersionsList.h"
#include "configtool/win32/Boxes.h"
#include "configtool/win32/ControlIds.h"
#include "configtool/win32/MainWindow.h"
#include "configtool/win32/Ui.h"
#include "platform/ProgramDirectory.h"
#include "platform/windows/Text.h"

#include <commctrl.h>
#include <commdlg.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <richedit.h>
#include <shellapi.h>
#include <stdexcept>

using namespace configids;

namespace {

const char* const kMakerName = "Sample Vendor";
const char* const kMakerNotice = "Copyright (c) Sample Vendor. All rights reserved.";
const char* const kMakerWebSite = "https://www.example.com/";
const COLORREF kGrey = RGB(0xA7, 0xA9, 0xAC);
const COLORREF kHighlight = RGB(0x1F, 0x5F, 0xBF);

// A modal window of the tool: made, run until closed, destroyed.
class ModalWindow {
public:
    virtual ~ModalWindow() = default;

protected:
    // Registers the class with the shared procedure() and passes this as the creation parameter,
    // from which the procedure finds its object. The 100 by 100 size is provisional; the derived
    // constructors set the real one with ui::placeWindow(). WS_EX_CONTROLPARENT lets keyboard
    // navigation go into the child controls.
    HWND makeWindow(const wchar_t* windowClass, const wchar_t* caption, DWORD style, DWORD exStyle, HWND owner,
        HBRUSH background)
    {
        ui::registerClass(windowClass, procedure, background);
        owner_ = owner;
        window_ = ::CreateWindowExW(exStyle | WS_EX_CONTROLPARENT, windowClass, caption, style, 0, 0, 100, 100, owner,
            nullptr, ::GetModuleHandleW(nullptr), this);
        return window_;
    }
    void run() { ui::runModal(window_, owner_, done_); }
    void close() { done_ = true; }
    HWND item(int id) const { return ::GetDlgItem(window_, id); }

    // The last stop for messages the derived classes do not take. WM_CLOSE is answered here
    // because DefWindowProcW would destroy the window at once, while the modal loop still runs;
    // IDCANCEL takes the same way out.
    virtual LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam)
    {
        if (message == WM_CLOSE || (message == WM_COMMAND && LOWORD(wParam) == IDCANCEL)) {
            close();
            return 0;
        }
        return ::DefWindowProcW(window_, message, wParam, lParam);
    }

    HWND window_ = nullptr;
    HWND owner_ = nullptr;

private:
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        auto* self = ui::windowObject<ModalWindow>(window, message, lParam);
        if (!self)
            return ::DefWindowProcW(window, message, wParam, lParam);
        // WM_NCCREATE comes while CreateWindowExW is still running, before makeWindow() can store
        // the handle, and handle() already needs window_ for its default call.
        if (message == WM_NCCREATE)
            self->window_ = window;
        // A C++ exception must not travel through the system code that called this procedure, so
        // it is reported here and the message is answered with 0.
        try {
            return self->handle(message, wParam, lParam);
        } catch (...) {
            exceptionlog::reportCurrentException();
            return 0;
        }
    }

    bool done_ = false;
};

class VersionsWindow final : public ModalWindow {
public:
    // The constructor does the window's whole work and returns when the window is closed. Messages
    // reach the handle() below even now, because a virtual call resolves to the class whose
    // constructor body is running; from a ModalWindow constructor they would reach the base
    // version.
    explicit VersionsWindow(HWND owner)
    {
        makeWindow(kVersionsClass, L"Version", WS_POPUP | WS_CAPTION | WS_SYSMENU, WS_EX_TOOLWINDOW, owner,
            ui::solidBrush(ui::kBackground));
        ui::placeWindow(window_, 499, 297, owner, true);
        const ui::Scale s = ui::Scale::of(window_);
        ui::control(window_, L"BUTTON", "Version Information", BS_GROUPBOX, 8, 8, 483, 240, VersionGroup, s);
        HWND list = ui::control(window_, WC_LISTVIEWW, "",
            WS_TABSTOP | LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS | LVS_NOSORTHEADER, 18, 30, 463, 206,
            VersionView1, s, WS_EX_CLIENTEDGE);
        ::SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT,
            LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT);
        ::SendMessageW(list, LVM_SETBKCOLOR, 0, ui::kPaleBlue);
        ::SendMessageW(list, LVM_SETTEXTBKCOLOR, 0, ui::kPaleBlue);
        const wchar_t* headings[] = { L"File Name", L"Version Information" };
        const int widths[] = { 300, 125 };
        for (int column = 0; column < 2; ++column) {
            LVCOLUMNW entry {};
            entry.mask = LVCF_TEXT | LVCF_WIDTH;
            entry.pszText = const_cast<wchar_t*>(headings[column]);
            entry.cx = s(widths[column]);
            ::SendMessageW(list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(&entry));
        }
        ui::control(window_, L"BUTTON", "Close", WS_TABSTOP | BS_DEFPUSHBUTTON, 306, 260, 90, 27, btnVersionsOk, s);
        ui::control(window_, L"BUTTON", "Help", WS_TABSTOP | BS_PUSHBUTTON, 401, 260, 90, 27, btnVersionsHelp, s);
        ui::lowerGroupBoxes(window_);

        // The rows are gathered before the modal loop starts, so a box about a missing database
        // comes up first. The counter doubles as the list position, which holds because the list
        // is created without a sorting style.
        int index = 0;
        for (const versions::Row& row : versions::listVersions(platform::programDirectory(), boxes())) {
            std::wstring path = platform::widened(row.path);
            LVITEMW entry {};
            entry.mask = LVIF_TEXT;
            entry.iItem = index;
            entry.pszText = path.data();
            ::SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&entry));
            if (row.version) { // a row whose version could not be read keeps its path only
                std::wstring version = platform::widened(*row.version);
                entry.iSubItem = 1;
                entry.pszText = version.data();
                ::SendMessageW(list, LVM_SETITEMTEXTW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&entry));
            }
            ++index;
        }
        run();
    }

private:
    LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        if (message == WM_COMMAND) {
            switch (LOWORD(wParam)) {
            case btnVersionsOk:
            case IDOK:
                close();
                return 0;
            case btnVersionsHelp:
                ui::showHelpTopic(window_, versions::kHelpTopic);
                return 0;
            default:
                break;
            }
        }
        if (message == WM_CTLCOLORSTATIC || message == WM_CTLCOLORBTN) {
            ::SetBkColor(reinterpret_cast<HDC>(wParam), ui::kBackground);
            return reinterpret_cast<LRESULT>(ui::solidBrush(ui::kBackground));
        }
        return ModalWindow::handle(message, wParam, lParam);
    }
};

// The agreement window: made, then shown only when the document loaded.
class AgreementWindow final : public ModalWindow {
public:
    // Msftedit.dll registers the rich edit class, so it is loaded before the control is created.
    // As in the versions window the constructor runs the loop itself, but after a failed load() it
    // destroys the window and returns without entering the loop.
    explicit AgreementWindow(HWND owner)
    {
        ::LoadLibraryW(L"Msftedit.dll");
        makeWindow(kAgreementClass, L"End User License Agreement", WS_POPUP | WS_CAPTION | WS_SYSMENU,
            WS_EX_TOOLWINDOW, owner, ui::solidBrush(ui::kBackground));
        ui::placeWindow(window_, 760, 342, owner, true);
        const ui::Scale s = ui::Scale::of(window_);
        HWND edit = ui::control(window_, MSFTEDIT_CLASS, "",
            WS_TABSTOP | WS_VSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL, 8, 8, 744, 288, RichEdit1, s,
            WS_EX_CLIENTEDGE);
        ::SendMessageW(edit, EM_SETBKGNDCOLOR, 0, ui::kPaleBlue);
        ::ShowScrollBar(edit, SB_VERT, TRUE);
        ui::control(window_, L"BUTTON", "&Print...", WS_TABSTOP | BS_PUSHBUTTON, 566, 306, 90, 27, btnPrint, s);
        ui::control(window_, L"BUTTON", "Close", WS_TABSTOP | BS_DEFPUSHBUTTON, 662, 306, 90, 27, btnAgreementOk, s);
        // The file name is appended without a separator, so the directory text has to end with
        // one.
        load(edit, platform::programDirectory() + "EULA.DOC");
        if (eulaMissing_) {
            ::DestroyWindow(window_);
            return;
        }
        run();
    }

private:
    // The reading position handed to readChunk(). It borrows the bytes: the string must outlive
    // the EM_STREAMIN call.
    struct Stream {
        const std::string* bytes;
        size_t offset;
    };

    // The rich edit control calls this until *read comes back as 0. With 10000 bytes and requests
    // of 4096 it delivers 4096, 4096, 1808 and then 0. The return value 0 means no error; another
    // value would stop the load and end up in dwError.
    static DWORD CALLBACK readChunk(DWORD_PTR cookie, LPBYTE buffer, LONG size, LONG* read)
    {
        auto* stream = reinterpret_cast<Stream*>(cookie);
        const size_t left = stream->bytes->size() - stream->offset;
        const size_t count = std::min(left, static_cast<size_t>(size));
        std::copy_n(stream->bytes->data() + stream->offset, count, buffer);
        stream->offset += count;
        *read = static_cast<LONG>(count);
        return 0;
    }

    void load(HWND edit, const std::string& path)
    {
        eulaMissing_ = false;
        try {
            const std::wstring widePath = platform::widened(path);
            if (::GetFileAttributesW(widePath.c_str()) == INVALID_FILE_ATTRIBUTES) {
                boxes().show({ "Can't find EULA.DOC End User License Agreement Document!  Please contact your vendor!",
                    "Error", MessageIcon::Warning, MessageButtons::Ok, MessageAnswer::Ok });
                eulaMissing_ = true;
                return;
            }
            std::ifstream file(std::filesystem::path(widePath), std::ios::binary);
            if (!file)
                throw std::runtime_error("Cannot read " + path);
            std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
            if (file.bad())
                throw std::runtime_error("Cannot read " + path);
            WPARAM format = SF_RTF;
            std::string streamed = content;
            if (content.rfind("{\\rtf", 0) != 0) {
                // Plain text: UTF-8 as the tool writes it, else the outside application's
                // Windows-1252, given to the box as UTF-16.
                const std::string utf8 = platform::codepage::isUtf8(content) ? content : platform::codepage::fromWindows1252(content);
                const std::wstring wide = platform::widened(utf8);
                streamed.assign(reinterpret_cast<const char*>(wide.data()), wide.size() * sizeof(wchar_t));
                format = SF_TEXT | SF_UNICODE;
            }
            Stream stream { &streamed, 0 };
            EDITSTREAM editStream {};
            editStream.dwCookie = reinterpret_cast<DWORD_PTR>(&stream);
            editStream.pfnCallback = readChunk;
            ::SendMessageW(edit, EM_STREAMIN, format, reinterpret_cast<LPARAM>(&editStream));
            if (editStream.dwError != 0)
                throw std::runtime_error("Cannot load " + path);
            ::SendMessageW(edit, EM_SETSEL, 0, 0);
        } catch (const std::exception&) {
            ::SetWindowTextW(edit, L"");
            boxes().show({ "Error during loading...", "Error", MessageIcon::None, MessageButtons::Ok, MessageAnswer::Ok });
            eulaMissing_ = true;
        }
    }

    LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        if (message == WM_COMMAND) {
            switch (LOWORD(wParam)) {
            case btnAgreementOk:
            case IDOK:
                close();
                return 0;
            case btnPrint: {
                // The print dialog alone: nothing is printed after it.
                PRINTDLGW print {};
                print.lStructSize = sizeof print;
                print.hwndOwner = window_;
                print.Flags = PD_NOSELECTION | PD_NOPAGENUMS | PD_USEDEVMODECOPIESANDCOLLATE;
                // On success the dialog hands over global memory blocks that the caller must free;
                // either may be null.
                if (::PrintDlgW(&print)) {
                    if (print.hDevMode)
                        ::GlobalFree(print.hDevMode);
                    if (print.hDevNames)
                        ::GlobalFree(print.hDevNames);
                }
                return 0;
            }
            default:
                break;
            }
        }
        if (message == WM_CTLCOLORBTN) {
            ::SetBkColor(reinterpret_cast<HDC>(wParam), ui::kBackground);
            return reinterpret_cast<LRESULT>(ui::solidBrush(ui::kBackground));
        }
        return ModalWindow::handle(message, wParam, lParam);
    }

    bool eulaMissing_ = false;
};

class AboutWindow final : public ModalWindow {
public:
    // The window has no caption, so it is closed by its button or by a close or cancel command.
    // Once the region is set the system owns it, and so it is not deleted here.
    explicit AboutWindow(HWND owner)
    {
        makeWindow(kAboutClass, L"About", WS_POPUP, WS_EX_TOPMOST, owner, ui::solidBrush(RGB(0xFF, 0xFF, 0xFF)));
        ui::placeWindow(window_, 461, 401, nullptr, false);
        const ui::Scale s = ui::Scale::of(window_);
        scale_ = s;
        // The outline: a rounded card.
        ::SetWindowRgn(window_, ::CreateRoundRectRgn(0, 0, s(461) + 1, s(401) + 1, s(36), s(36)), FALSE);
        // SS_NOTIFY makes the static text report clicks and take part in mouse hit testing;
        // without it the pointer would count as being over the parent, and the hand cursor branch
        // in handle() would not match.
        HWND link = ui::control(
            window_, L"STATIC", kMakerWebSite, SS_LEFT | SS_NOTIFY, 38, 288, 300, 15, lblWebSite, s);
        ::SendMessageW(link, WM_SETFONT, reinterpret_cast<WPARAM>(ui::arialFont(s, 12, false, true)), FALSE);
        ui::control(window_, L"BUTTON", "Legal...", WS_TABSTOP | BS_PUSHBUTTON, 38, 340, 120, 27, btnLegal, s);
        ui::control(window_, L"BUTTON", "Versions...", WS_TABSTOP | BS_PUSHBUTTON, 170, 340, 120, 27, btnMore, s);
        ui::control(window_, L"BUTTON", "Close", WS_TABSTOP | BS_DEFPUSHBUTTON, 302, 340, 120, 27, btnAboutOk, s);
        run();
    }

private:
    // Takes the position and font size in unscaled units. It leaves its font selected in the
    // device context, so the caller has to save the old one and put it back.
    void text(HDC dc, const char* value, int left, int top, int pixelSize, bool bold, COLORREF colour)
    {
        ::SelectObject(dc, ui::arialFont(scale_, pixelSize, bold));
        ::SetTextColor(dc, colour);
        const std::wstring wide = platform::widened(value);
        ::TextOutW(dc, scale_(left), scale_(top), wide.c_str(), static_cast<int>(wide.size()));
    }

    void paint(HDC dc)
    {
        RECT client {};
        ::GetClientRect(window_, &client);
        // A pale card: white above, the tool's blue towards the foot, with a thin frame.
        const int height = client.bottom;
        // The loop draws rows one pixel high. t runs from 0 to just under 255: at height 401, row
        // 200 gives t = 127, red 255 - 13 = 242 and green 255 - 7 = 248, while blue stays 255. An
        // empty client area skips the loop, so the division never meets 0.
        for (int y = 0; y < height; ++y) {
            const int t = y * 255 / height;
            const int r = 0xFF - (0xFF - 0xE4) * t / 255;
            const int g = 0xFF - (0xFF - 0xEF) * t / 255;
            RECT line { 0, y, client.right, y + 1 };
            ::FillRect(dc, &line, ui::solidBrush(RGB(r, g, 0xFF)));
        }
        // The old pen is selected back before the new one is deleted, since a pen must not be
        // deleted while selected. The null brush leaves the gradient inside the frame untouched;
        // as a stock object it needs no deletion.
        HGDIOBJ oldPen = ::SelectObject(dc, ::CreatePen(PS_SOLID, scale_(2), RGB(0x8D, 0xB3, 0xDF)));
        HGDIOBJ oldBrush = ::SelectObject(dc, ::GetStockObject(NULL_BRUSH));
        ::RoundRect(dc, 1, 1, client.right, client.bottom, scale_(36), scale_(36));
        ::DeleteObject(::SelectObject(dc, oldPen));
        ::SelectObject(dc, oldBrush);

        ::SetBkMode(dc, TRANSPARENT);
        HGDIOBJ oldFont = ::SelectObject(dc, ui::arialFont(scale_, 38, true));
        text(dc, "Quorvel Lab", 38, 32, 38, true, RGB(0x58, 0x58, 0x5A));
        // "Web" follows the product name at 230 px, or after it where the name runs longer.
        SIZE product {};
        ::SelectObject(dc, ui::arialFont(scale_, 38, true));
        ::GetTextExtentPoint32W(dc, L"Quorvel Lab ", 12, &product);
        // The width was measured in device pixels, while text() scales its position, so it is
        // first brought back to 96 dpi. At 120 dpi a width of 300 becomes 240, and 38 + 240 = 278
        // wins over 230; a width of 200 becomes 160, and 198 loses to 230.
        const int webLeft = std::max(230, 38 + ::MulDiv(product.cx, 96, static_cast<int>(scale_.dpi())));
        text(dc, "Web", webLeft, 32, 38, true, kGrey);
        text(dc, "Kinetra Edition", 38, 80, 16, false, RGB(0x8D, 0xB3, 0xDF));
        text(dc, "Quorvel Lab Professional", 38, 154, 12, false, kGrey);
        text(dc, "Quorvel Lab Network", 38, 170, 12, false, kGrey);
        text(dc, "Quorvel Lab Web", 38, 186, 12, false, kGrey);
        text(dc, "Release 1.00  Build 0.05", 38, 242, 12, false, kGrey);
        text(dc, kMakerName, 38, 304, 12, false, kGrey);
        text(dc, kMakerNotice, 38, 317, 12, false, kGrey);
        ::SelectObject(dc, oldFont);
    }

    LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        switch (message) {
        case WM_PAINT: {
            PAINTSTRUCT ps {};
            HDC dc = ::BeginPaint(window_, &ps);
            paint(dc);
            ::EndPaint(window_, &ps);
            return 0;
        }
        case WM_ERASEBKGND:
            // Claims the erasing as done, because paint() fills the whole client area and a white
            // fill before it would flicker.
            return 1;
        case WM_CTLCOLORSTATIC: {
            // The link: transparent over the card, highlighted under the pointer.
            HDC dc = reinterpret_cast<HDC>(wParam);
            ::SetBkMode(dc, TRANSPARENT);
            ::SetTextColor(dc, linkHot_ ? kHighlight : kGrey);
            return reinterpret_cast<LRESULT>(::GetStockObject(NULL_BRUSH));
        }
        case WM_CTLCOLORBTN:
            return reinterpret_cast<LRESULT>(::GetStockObject(NULL_BRUSH));
        case WM_SETCURSOR:
            // A child passes WM_SETCURSOR to its parent first, with its own handle in wParam. TRUE
            // ends the handling, so the hand cursor stays; over other parts the highlight is
            // cleared and the default cursor follows.
            if (reinterpret_cast<HWND>(wParam) == item(lblWebSite)) {
                ::SetCursor(::LoadCursorW(nullptr, IDC_HAND));
                setLinkHot(true);
                return TRUE;
            }
            setLinkHot(false);
            break;
        case WM_COMMAND:
            switch (LOWORD(wParam)) {
            case btnAboutOk:
            case IDOK:
                close();
                return 0;
            case btnMore: {
                // The constructor returns only after the window is closed, so the local lives as
                // long as the window is in use.
                VersionsWindow versions(window_);
                return 0;
            }
            case btnLegal: {
                AgreementWindow agreement(window_);
                return 0;
            }
            case lblWebSite:
                if (HIWORD(wParam) == STN_CLICKED)
                    ::ShellExecuteW(window_, L"open", platform::widened(kMakerWebSite).c_str(), nullptr, nullptr,
                        SW_SHOWNORMAL);
                return 0;
            default:
                break;
            }
            break;
        default:
            break;
        }
        return ModalWindow::handle(message, wParam, lParam);
    }

    // WM_SETCURSOR comes again as the mouse moves, so an unchanged state returns before any
    // repainting. On a change the card under the link is invalidated as well as the link: the
    // control does not erase its background, and new text would otherwise be drawn over the old.
    void setLinkHot(bool hot)
    {
        if (hot == linkHot_)
            return;
        linkHot_ = hot;
        RECT area {};
        HWND link = item(lblWebSite);
        ::GetWindowRect(link, &area);
        ::MapWindowPoints(nullptr, window_, reinterpret_cast<POINT*>(&area), 2);
        ::InvalidateRect(window_, &area, TRUE);
        ::InvalidateRect(link, nullptr, TRUE);
    }

    ui::Scale scale_;
    bool linkHot_ = false;
};

} // namespace

// Blocks until the About window is closed; the constructor does everything.
void showAbout(HWND owner)
{
    AboutWindow about(owner);
}
