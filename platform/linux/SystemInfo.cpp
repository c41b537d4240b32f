#include "platform/SystemInfo.h"

#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace platform {

std::string computerName()
{
    char name[256] = {};
    return ::gethostname(name, sizeof name - 1) == 0 ? name : "";
}

std::string userName()
{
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

unsigned long long physicalMemoryKiB()
{
    return static_cast<unsigned long long>(::sysconf(_SC_PHYS_PAGES)) / 1024
        * static_cast<unsigned long long>(::sysconf(_SC_PAGESIZE));
}

std::tm localTime(std::time_t moment)
{
    std::tm local {};
    ::localtime_r(&moment, &local);
    return local;
}

} // namespace platform
