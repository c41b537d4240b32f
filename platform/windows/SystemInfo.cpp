/*
 * Asks Windows and the C runtime for facts about the machine, the user and the time; the functions
 * share no state, and a failed name or memory query yields an empty string or 0.
 */
#include "platform/SystemInfo.h"

#include "platform/windows/Text.h"

#include <windows.h>

#include <ctime>

namespace platform {

std::string computerName()
{
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD length = MAX_COMPUTERNAME_LENGTH + 1;
    // On success length excludes the terminating null, so it is the name's length as it stands.
    return ::GetComputerNameW(name, &length) ? narrowed(std::wstring(name, length)) : "";
}

std::string userName()
{
    wchar_t name[257] = {}; // UNLEN + 1
    DWORD length = 257;
    // Here length counts the terminating null: "anna" gives 5, and 4 characters are kept.
    return ::GetUserNameW(name, &length) && length > 0 ? narrowed(std::wstring(name, length - 1)) : "";
}

std::string systemDescription()
{
    // GetVersionEx tells every program the version its manifest declares; the kernel's own
    // RtlGetVersion tells the truth.
    OSVERSIONINFOW version {};
    version.dwOSVersionInfoSize = sizeof version;
    using RtlGetVersion = LONG(WINAPI*)(OSVERSIONINFOW*);
    const auto get = reinterpret_cast<RtlGetVersion>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion")));
    // Without the function the version stays zero and the text reads "Windows 0.0.0".
    if (get)
        get(&version);
    SYSTEM_INFO system {};
    ::GetNativeSystemInfo(&system);
    const char* machine = system.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64 ? "x86_64"
        : system.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_ARM64                 ? "arm64"
                                                                                        : "x86";
    return "Windows " + std::to_string(version.dwMajorVersion) + "." + std::to_string(version.dwMinorVersion) + "."
        + std::to_string(version.dwBuildNumber) + " " + machine;
}

unsigned processorCount()
{
    SYSTEM_INFO system {};
    ::GetNativeSystemInfo(&system);
    return system.dwNumberOfProcessors;
}

unsigned long long physicalMemoryMiB()
{
    MEMORYSTATUSEX memory {};
    // The call fails unless the structure's size is set first.
    memory.dwLength = sizeof memory;
    return ::GlobalMemoryStatusEx(&memory) ? memory.ullTotalPhys / (1024 * 1024) : 0;
}

std::tm localTime(std::time_t moment)
{
    std::tm local {};
    ::localtime_s(&local, &moment);
    return local;
}

std::tm utcTime(std::time_t moment)
{
    std::tm utc {};
    ::gmtime_s(&utc, &moment);
    return utc;
}

std::time_t localMoment(std::tm civil)
{
    // mktime normalizes its argument, here only the by-value copy: January 32 counts as February
    // 1. tm_isdst selects summer or standard time, negative letting the runtime decide; -1 means
    // not representable.
    return std::mktime(&civil);
}

} // namespace platform
