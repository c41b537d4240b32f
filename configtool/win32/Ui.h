// What the tool's windows share: layout in 96-DPI units scaled to the window's DPI, the
// dialog font, child controls made from one call, a modal loop for the windows that block
// their owner, window texts in UTF-8, the help pages and the hourglass.
#pragma once

#include <string>
#include <windows.h>

namespace ui {

// Positions and sizes are given as at 96 DPI and scaled to the DPI of the window's monitor.
class Scale {
public:
    explicit Scale(UINT dpi = 96)
        : dpi_(dpi)
    {
    }
    static Scale of(HWND window);
    int operator()(int value) const { return ::MulDiv(value, static_cast<int>(dpi_), 96); }
    UINT dpi() const { return dpi_; }

private:
    UINT dpi_;
};

// The fonts of the tool, made once per DPI: the system's message font (the dialog font of
// the desktop), its bold form, and Arial in a pixel size.
HFONT dialogFont(const Scale& scale);
HFONT boldDialogFont(const Scale& scale);
HFONT arialFont(const Scale& scale, int pixelSize, bool bold, bool underline = false);

// A child control at (x, y, width, height) in 96-DPI units of the parent's client area, with
// the dialog font and the given identifier.
HWND control(HWND parent, const wchar_t* windowClass, const std::string& text, DWORD style, int x, int y, int width,
    int height, int id, const Scale& scale, DWORD exStyle = 0);

// Puts the parent's group boxes beneath its other controls, which are drawn over them: a
// group box fills its inside. Call once the parent's controls are made.
void lowerGroupBoxes(HWND parent);

std::string text(HWND window);
void setText(HWND window, const std::string& text);

// A top-level window of the given client size (96-DPI units), centred on the screen's work
// area, or on the owner when one is given and centreOnOwner is set.
void placeWindow(HWND window, int clientWidth, int clientHeight, HWND owner, bool centreOnOwner);

// Registers a window class of the tool once; the procedure receives the creation parameter
// through GWLP_USERDATA (see windowObject).
void registerClass(const wchar_t* name, WNDPROC procedure, HBRUSH background, HICON icon = nullptr);

// The object a window procedure belongs to: stored at WM_NCCREATE from CREATESTRUCT.
template <typename T> T* windowObject(HWND window, UINT message, LPARAM lParam)
{
    if (message == WM_NCCREATE) {
        auto* object = static_cast<T*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(object));
        return object;
    }
    return reinterpret_cast<T*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
}

// Shows the window and runs messages until done is set, with its owner disabled meanwhile;
// the window is destroyed at the end. WM_QUIT is put back for the outer loop.
void runModal(HWND window, HWND owner, const bool& done);

// Lets the windows repaint for the given time without taking input.
void paintingPause(int milliseconds);

// Opens the help page of the topic beside the program; tells the user when it is missing.
void showHelpTopic(HWND owner, int topic);

// The hourglass while a request runs; the previous cursor comes back however it ends.
class Hourglass {
public:
    Hourglass()
        : previous_(::SetCursor(::LoadCursorW(nullptr, IDC_WAIT)))
    {
    }
    Hourglass(const Hourglass&) = delete;
    Hourglass& operator=(const Hourglass&) = delete;
    ~Hourglass() { ::SetCursor(previous_); }

private:
    HCURSOR previous_;
};

// Solid brushes of the tool's colours, made once.
HBRUSH solidBrush(COLORREF colour);
inline constexpr COLORREF kPaleBlue = RGB(0xBC, 0xDB, 0xFF);
inline constexpr COLORREF kValueBlue = RGB(0, 0, 0xFF);
inline constexpr COLORREF kBackground = RGB(0xF4, 0xF8, 0xFF);

} // namespace ui
