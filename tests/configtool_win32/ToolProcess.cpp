/*
 * Launches the configuration tool as a separate process on a private desktop and drives it from
 * the test's thread. The constructor, like runSecondCopy, goes through startProgram, which first
 * moves the calling thread to that desktop. Window lookups then enumerate that desktop and filter
 * by process id, and the free functions at the end work on the handles found, through window
 * messages. The object owns the process and thread handles until its destructor, so window handles
 * taken from it are of no use after that.
 */
#include "tests/configtool_win32/ToolProcess.h"

#include "platform/windows/Text.h"
#include "tests/support/TestSupport.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tooltest {

namespace {

// The tool's windows go on a desktop of their own, which this thread works on too. Under Wine
// a desktop's windows are drawn by the display of the process that first shows one there:
// the desktop of the other tests' Wine server may have none, where these tests have Xvfb's.
const wchar_t* const kDesktop = L"PellidorConfigTests";

// SetThreadDesktop fails for a thread that already has windows or hooks on its present desktop, so
// the first start must come before the test thread creates any.
void useTestDesktop()
{
    static bool done = false;
    if (done)
        return;
    HDESK desktop = ::CreateDesktopW(kDesktop, nullptr, nullptr, 0, GENERIC_ALL, nullptr);
    if (!desktop || !::SetThreadDesktop(desktop))
        throw std::runtime_error("cannot use the desktop of the tests");
    done = true;
}

PROCESS_INFORMATION startProgram()
{
    useTestDesktop();
    // With no application name given, CreateProcessW takes the program from the command line; the
    // quotes keep a path with spaces in one piece.
    std::wstring commandLine = L"\"" + platform::widened(PELLIDOR_CONFIG_PATH) + L"\"";
    // lpDesktop and the command line are passed as writable buffers, hence the local strings
    // instead of the constants.
    std::wstring desktop = kDesktop;
    STARTUPINFOW startup {};
    startup.cb = sizeof startup;
    startup.lpDesktop = desktop.data();
    PROCESS_INFORMATION info {};
    if (!::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
        throw std::runtime_error("cannot start " + std::string(PELLIDOR_CONFIG_PATH));
    return info;
}

struct Search {
    DWORD process;
    const wchar_t* windowClass;
    HWND found;
};

BOOL CALLBACK matchTopLevel(HWND window, LPARAM parameter)
{
    auto* search = reinterpret_cast<Search*>(parameter);
    DWORD process = 0;
    ::GetWindowThreadProcessId(window, &process);
    wchar_t name[128] = {};
    ::GetClassNameW(window, name, 128);
    // The process id matters because a second copy of the tool would have windows of the same
    // class. Returning FALSE below ends the enumeration at the first match.
    if (process == search->process && ::IsWindowVisible(window) && lstrcmpW(name, search->windowClass) == 0) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

struct IdSearch {
    int id;
    HWND found;
};

BOOL CALLBACK matchId(HWND window, LPARAM parameter)
{
    auto* search = reinterpret_cast<IdSearch*>(parameter);
    if (::GetDlgCtrlID(window) == search->id) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

} // namespace

ToolProcess::ToolProcess(const std::string& boxLog, const std::string& answers)
{
    // The child receives its copy of the environment inside CreateProcessW, so both variables must
    // be set before startProgram, and need not outlast it.
    testsupport::ScopedEnv log("PELLIDOR_CONFIG_BOX_LOG", boxLog.c_str());
    testsupport::ScopedEnv replies("PELLIDOR_CONFIG_BOX_ANSWERS", answers.c_str());
    info_ = startProgram();
}

ToolProcess::~ToolProcess()
{
    // A zero timeout only asks whether the tool has already ended. If not, it gets up to 10
    // seconds to close, even when no main window was found to post to.
    if (::WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT) {
        if (HWND main = findWindow(L"QuorvelLabWebSrvCfg"))
            ::PostMessageW(main, WM_CLOSE, 0, 0);
        if (::WaitForSingleObject(info_.hProcess, 10000) == WAIT_TIMEOUT) {
            ::TerminateProcess(info_.hProcess, 1);
            ::WaitForSingleObject(info_.hProcess, 10000);
        }
    }
    ::CloseHandle(info_.hThread);
    ::CloseHandle(info_.hProcess);
}

HWND ToolProcess::findWindow(const wchar_t* windowClass) const
{
    Search search { info_.dwProcessId, windowClass, nullptr };
    ::EnumWindows(matchTopLevel, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

HWND ToolProcess::waitForWindow(const wchar_t* windowClass, int limitMs) const
{
    HWND found = nullptr;
    // The lambda stores each result in found, so after a timeout the last lookup's null is what
    // gets returned.
    testsupport::eventually([&] { return (found = findWindow(windowClass)) != nullptr; },
        std::chrono::milliseconds(limitMs));
    return found;
}

int ToolProcess::waitForExit(int limitMs) const
{
    if (::WaitForSingleObject(info_.hProcess, static_cast<DWORD>(limitMs)) != WAIT_OBJECT_0)
        return -1;
    DWORD code = 0;
    ::GetExitCodeProcess(info_.hProcess, &code);
    return static_cast<int>(code);
}

// Both handles are closed here, as no ToolProcess owns this copy. One still running after 30
// seconds is terminated and leaves the result at -1.
int runSecondCopy()
{
    PROCESS_INFORMATION info = startProgram();
    int result = -1;
    if (::WaitForSingleObject(info.hProcess, 30000) == WAIT_OBJECT_0) {
        DWORD code = 0;
        ::GetExitCodeProcess(info.hProcess, &code);
        result = static_cast<int>(code);
    } else {
        ::TerminateProcess(info.hProcess, 1);
    }
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);
    return result;
}

// EnumChildWindows also visits children of children; the first one with the identifier wins, and
// null means none has it.
HWND item(HWND window, int id)
{
    IdSearch search { id, nullptr };
    ::EnumChildWindows(window, matchId, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

std::string text(HWND control)
{
    wchar_t buffer[1024] = {};
    // Receives the number of characters copied, without the terminator; the buffer holds at most
    // 1023 of them, so longer text is cut.
    DWORD_PTR length = 0;
    ::SendMessageTimeoutW(control, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(buffer), SMTO_ABORTIFHUNG, 10000, &length);
    return platform::narrowed(std::wstring(buffer, length));
}

void setText(HWND control, const std::string& value)
{
    const std::wstring wide = platform::widened(value);
    ::SendMessageW(control, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(wide.c_str()));
}

void click(HWND button)
{
    // Posted: a click that opens a modal window does not return until that window closes.
    ::PostMessageW(button, BM_CLICK, 0, 0);
}

std::vector<std::string> listLines(HWND list)
{
    std::vector<std::string> lines;
    const LRESULT count = ::SendMessageW(list, LB_GETCOUNT, 0, 0);
    // LB_GETCOUNT answers LB_ERR (-1) on failure; the loop then never runs and the result is
    // empty.
    for (LRESULT i = 0; i < count; ++i) {
        wchar_t buffer[256] = {};
        const LRESULT length = ::SendMessageW(list, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(buffer));
        // A negative length, LB_ERR, must not reach the size_t cast, where it would become a huge
        // count; the line is taken as empty.
        lines.push_back(platform::narrowed(std::wstring(buffer, length > 0 ? static_cast<size_t>(length) : 0)));
    }
    return lines;
}

std::vector<std::string> boxLines(const std::string& boxLog)
{
    std::vector<std::string> lines;
    // A log that does not exist fails the first getline and gives no lines. Binary mode leaves any
    // carriage return in the line.
    std::ifstream file(boxLog, std::ios::binary);
    std::string line;
    while (std::getline(file, line))
        lines.push_back(line);
    return lines;
}

} // namespace tooltest
