// PellidorConfig.exe: one running copy per logon session. A second start brings the first
// copy's window back and ends; the first runs the main window's message loop.
#include "configtool/core/Messages.h"
#include "configtool/win32/Boxes.h"
#include "configtool/win32/MainWindow.h"
#include "platform/windows/Text.h"

#include <commctrl.h>
#include <exception>
#include <objbase.h>
#include <winsock2.h>
#include <windows.h>

namespace {

// Asks the first copy, through its application window, to restore its main window; lets it
// come to the front, which Windows allows only a program that the user just started.
void restoreFirstCopy()
{
    HWND first = ::FindWindowW(nullptr, platform::widened(kApplicationTitle).c_str());
    if (!first)
        return;
    DWORD process = 0;
    ::GetWindowThreadProcessId(first, &process);
    if (process)
        ::AllowSetForegroundWindow(process);
    ::PostMessageW(first, WM_SYSCOMMAND, SC_RESTORE, 0);
}

int run(int showCommand)
{
    MainWindow window;
    window.create(showCommand);
    MSG msg;
    BOOL got;
    while ((got = ::GetMessageW(&msg, nullptr, 0, 0)) > 0) {
        if (::IsDialogMessageW(window.window(), &msg))
            continue;
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
    return got < 0 ? 1 : static_cast<int>(msg.wParam);
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int showCommand)
{
    // Owned until the process ends; the system releases it then.
    HANDLE mutex = ::CreateMutexW(nullptr, TRUE, L"QUORVELWEBSRVCFG.MUTEX");
    if (mutex && ::GetLastError() == ERROR_ALREADY_EXISTS) {
        ::CloseHandle(mutex);
        restoreFirstCopy();
        return 0;
    }

    INITCOMMONCONTROLSEX controls {};
    controls.dwSize = sizeof controls;
    controls.dwICC = ICC_TAB_CLASSES | ICC_LISTVIEW_CLASSES | ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES;
    ::InitCommonControlsEx(&controls);
    ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE); // for ShellExecute
    WSADATA winsock {};
    ::WSAStartup(MAKEWORD(2, 2), &winsock);

    try {
        return run(showCommand);
    } catch (const std::exception& e) {
        boxes().show({ e.what(), kApplicationTitle, MessageIcon::Error, MessageButtons::Ok, MessageAnswer::Ok });
    } catch (...) {
        // A non-standard error: a standard one with an empty message.
        boxes().show({ "", kApplicationTitle, MessageIcon::Error, MessageButtons::Ok, MessageAnswer::Ok });
    }
    return 1;
}
