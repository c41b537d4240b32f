// The Service Control Manager: the dispatcher runs the service's main function on a thread of
// its own, which reports the service's state as it goes (start pending, running, stop pending,
// stopped) and runs the body; the control handler turns stop and shutdown into a stop request.
// A program that someone started by hand cannot connect to the dispatcher: it serves in the
// foreground, and Ctrl+C, Ctrl+Break or closing its console stop it.
#include "platform/ServiceProcess.h"

#include "platform/windows/ServiceState.h"
#include "platform/windows/Text.h"

#include <atomic>
#include <exception>
#include <mutex>
#include <stdexcept>
// clang-format off
#include <windows.h>
#include <tlhelp32.h>
// clang-format on

namespace platform {

namespace {

// What the Service Control Manager is told to wait for each pending state: the stop of the
// server takes at most 5000 ms.
constexpr DWORD kWaitHintMs = 5000;

std::wstring g_serviceName; // the dispatcher's table points into it
const std::function<int()>* g_body = nullptr; // runs on the service's main thread
int g_exitCode = 0;
std::exception_ptr g_failure; // what the body threw, for runServiceProcess to throw again

std::atomic<bool> g_asService { false };
std::mutex g_statusMutex; // guards g_statusHandle and g_status
SERVICE_STATUS_HANDLE g_statusHandle = nullptr;
SERVICE_STATUS g_status {};

// Manual reset: a request stays pending until it is waited for. Named (stopEventName) so that a
// script without a console can ask the program to stop too, as Ctrl+C would; its default
// security lets only the same user (who could end the process anyway) and the administrators
// open it.
HANDLE stopEvent()
{
    static const HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, stopEventName(::GetCurrentProcessId()).c_str());
    return event;
}

void setStatus(DWORD state, DWORD waitHintMs, int exitCode = 0)
{
    std::lock_guard lock(g_statusMutex);
    if (!g_statusHandle)
        return;
    const bool pending = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING;
    g_status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    g_status.dwCheckPoint = pending && g_status.dwCurrentState == state ? g_status.dwCheckPoint + 1 : (pending ? 1 : 0);
    g_status.dwCurrentState = state;
    // A start that waits for its settings can be stopped as well: it may wait a minute.
    g_status.dwControlsAccepted = state == SERVICE_RUNNING || state == SERVICE_START_PENDING
        ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN
        : 0;
    g_status.dwWaitHint = waitHintMs;
    g_status.dwWin32ExitCode = exitCode == 0 ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR;
    g_status.dwServiceSpecificExitCode = static_cast<DWORD>(exitCode);
    ::SetServiceStatus(g_statusHandle, &g_status);
}

// Another checkpoint of a pending state, so the manager sees the start or stop go on.
void reportProgress()
{
    DWORD state = 0;
    {
        std::lock_guard lock(g_statusMutex);
        state = g_status.dwCurrentState;
    }
    if (state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING)
        setStatus(state, kWaitHintMs);
}

DWORD WINAPI onControl(DWORD control, DWORD, LPVOID, LPVOID)
{
    switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
        setStatus(SERVICE_STOP_PENDING, kWaitHintMs);
        ::SetEvent(stopEvent());
        return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
        return NO_ERROR;
    default:
        return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

void WINAPI serviceMain(DWORD, LPWSTR*)
{
    {
        std::lock_guard lock(g_statusMutex);
        g_statusHandle = ::RegisterServiceCtrlHandlerExW(g_serviceName.c_str(), onControl, nullptr);
        if (!g_statusHandle) {
            g_failure = std::make_exception_ptr(std::runtime_error(
                "cannot register the service's control handler: " + systemMessage(::GetLastError())));
            return;
        }
    }
    g_asService = true;
    setStatus(SERVICE_START_PENDING, kWaitHintMs);
    try {
        g_exitCode = (*g_body)();
    } catch (...) {
        g_failure = std::current_exception();
        g_exitCode = 1;
    }
    setStatus(SERVICE_STOPPED, 0, g_exitCode);
}

BOOL WINAPI onConsoleControl(DWORD control)
{
    switch (control) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        ::SetEvent(stopEvent());
        return TRUE;
    default:
        return FALSE;
    }
}

// The Service Control Manager (services.exe) starts every service process itself. A program
// started otherwise does not ask the dispatcher, which would fail only after waiting for the
// manager's pipe (Wine waits ten seconds for it).
bool startedByServiceManager()
{
    const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return true; // cannot tell: let the dispatcher decide
    PROCESSENTRY32W entry {};
    entry.dwSize = sizeof entry;
    DWORD parent = 0;
    const DWORD self = ::GetCurrentProcessId();
    for (BOOL more = ::Process32FirstW(snapshot, &entry); more; more = ::Process32NextW(snapshot, &entry))
        if (entry.th32ProcessID == self)
            parent = entry.th32ParentProcessID;
    bool byManager = false;
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot, &entry); more; more = ::Process32NextW(snapshot, &entry))
        if (entry.th32ProcessID == parent)
            byManager = ::_wcsicmp(entry.szExeFile, L"services.exe") == 0;
    ::CloseHandle(snapshot);
    return byManager;
}

} // namespace

bool runningAsService()
{
    return g_asService;
}

std::wstring stopEventName(unsigned long processId)
{
    return L"Local\\Pellidor.stop." + std::to_wstring(processId);
}

int runServiceProcess(const std::string& serviceName, const std::function<int()>& body)
{
    if (!startedByServiceManager())
        return body();
    g_serviceName = widened(serviceName);
    g_body = &body;
    SERVICE_TABLE_ENTRYW table[] = { { g_serviceName.data(), serviceMain }, { nullptr, nullptr } };
    if (::StartServiceCtrlDispatcherW(table)) {
        if (g_failure)
            std::rethrow_exception(g_failure);
        return g_exitCode;
    }
    const DWORD error = ::GetLastError();
    if (error == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT)
        return body();
    throw std::runtime_error("cannot connect to the Service Control Manager: " + systemMessage(error));
}

struct StopRequests::Impl { };

StopRequests::StopRequests(const std::string&)
{
    stopEvent(); // from now on a script may ask
    ::SetConsoleCtrlHandler(onConsoleControl, TRUE);
}

StopRequests::~StopRequests()
{
    ::SetConsoleCtrlHandler(onConsoleControl, FALSE);
}

void StopRequests::wait()
{
    while (!waitFor(std::chrono::hours(1))) { }
}

bool StopRequests::waitFor(std::chrono::milliseconds duration)
{
    // In slices of a second, each a checkpoint while the service is still starting.
    const auto deadline = std::chrono::steady_clock::now() + duration;
    for (;;) {
        const auto left
            = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left <= std::chrono::milliseconds::zero())
            return ::WaitForSingleObject(stopEvent(), 0) == WAIT_OBJECT_0;
        const auto slice = std::min<std::chrono::milliseconds::rep>(left.count(), 1000);
        if (::WaitForSingleObject(stopEvent(), static_cast<DWORD>(slice)) == WAIT_OBJECT_0)
            return true;
        reportProgress();
    }
}

void reportServing()
{
    setStatus(SERVICE_RUNNING, 0);
}

void reportStopping(std::chrono::milliseconds waitHint)
{
    setStatus(SERVICE_STOP_PENDING, static_cast<DWORD>(waitHint.count()));
}

} // namespace platform
