#include "platform/SystemInfo.h"

#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <ctime>
#include <mutex>

namespace platform {

std::string computerName()
{
    char name[256] = {};
    // The length passed leaves the last zero byte alone, so even a name cut at 255 bytes is
    // terminated.
    return ::gethostname(name, sizeof name - 1) == 0 ? name : "";
}

std::string userName()
{
    // An effective user without a passwd entry is given by number, such as "1000".
    if (const passwd* entry = ::getpwuid(::geteuid()))
        return entry->pw_name;
    return std::to_string(::geteuid());
}

std::string systemDescription()
{
    utsname system {};
    ::uname(&system);
    return std::string(system.sysname) + ' ' + system.release + ' ' + system.machine;
}

unsigned processorCount()
{
    return static_cast<unsigned>(::sysconf(_SC_NPROCESSORS_ONLN));
}

unsigned long long physicalMemoryMiB()
{
    // Multiplied before dividing: 4194304 pages of 4096 bytes give 16384.
    return static_cast<unsigned long long>(::sysconf(_SC_PHYS_PAGES))
        * static_cast<unsigned long long>(::sysconf(_SC_PAGESIZE)) / (1024 * 1024);
}

std::tm localTime(std::time_t moment)
{
    std::tm local {};
    ::localtime_r(&moment, &local);
    return local;
}

std::tm utcTime(std::time_t moment)
{
    std::tm utc {};
    ::gmtime_r(&moment, &utc);
    return utc;
}

std::time_t localMoment(std::tm civil)
{
    // glibc's mktime reads the time zone again on every call while TZ is not set, freeing and
    // copying its name under a lock of its own that the thread sanitizer cannot see; the
    // calls are serialized here, so that the sanitizer sees the order that lock gives.
    static std::mutex serialized;
    const std::lock_guard lock(serialized);
    return std::mktime(&civil);
}

} // namespace platform
