#include "webframework/ExceptionLog.h"

#include <cstdlib>
#include <ctime>
#include <cxxabi.h>
#include <filesystem>
#include <fstream>
#include <pwd.h>
#include <sys/utsname.h>
#include <typeinfo>
#include <unistd.h>

namespace webframework {

namespace {

std::string computerName()
{
    char name[256] = {};
    return ::gethostname(name, sizeof name - 1) == 0 ? name : "";
}

// The machine's memory in MiB.
long long physicalMemoryMiB()
{
    return static_cast<long long>(::sysconf(_SC_PHYS_PAGES)) * ::sysconf(_SC_PAGESIZE) / (1024 * 1024);
}

std::string userName()
{
    if (const passwd* entry = ::getpwuid(::geteuid()))
        return entry->pw_name;
    return std::to_string(::geteuid());
}

} // namespace

std::string localDateTimeText()
{
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    ::localtime_r(&now, &local);
    char text[128] = {};
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-y2k"
    std::strftime(text, sizeof text, "%x %X", &local);
#pragma GCC diagnostic pop
    return text;
}

std::string currentErrorClass()
{
    const std::type_info* type = abi::__cxa_current_exception_type();
    if (!type)
        return "unknown";
    int status = 0;
    char* demangled = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
    std::string name = status == 0 && demangled ? demangled : type->name();
    std::free(demangled);
    return name;
}

void ExceptionLog::setFileName(std::string fileName)
{
    std::lock_guard lock(mutex_);
    fileName_ = std::move(fileName);
}

void ExceptionLog::reportCurrent(const std::string& message) noexcept
{
    try {
        report(currentErrorClass(), message);
    } catch (...) {
    }
}

void ExceptionLog::report(const std::string& errorClass, const std::string& message) noexcept
{
    try {
        std::lock_guard lock(mutex_);
        if (!active || fileName_.empty())
            return;
        std::error_code ec;
        const bool isNew = !std::filesystem::exists(fileName_, ec);
        std::ofstream out(fileName_, std::ios::binary | std::ios::app);
        if (isNew) {
            utsname system {};
            ::uname(&system);
            out << "Error log of " << computerName() << "\r\n"
                << "System: " << system.sysname << ' ' << system.release << ' ' << system.machine << "\r\n"
                << "Processors: " << ::sysconf(_SC_NPROCESSORS_ONLN) << "\r\n"
                << "Memory: " << physicalMemoryMiB() << " MiB\r\n"
                << "------------------------------------------------------------\r\n";
        }
        out << "Exception class: " << errorClass << "\r\n"
            << "Computer: " << computerName() << "\r\n"
            << "User: " << userName() << "\r\n"
            << "Date and time: " << localDateTimeText() << "\r\n"
            << "Message: " << message << "\r\n"
            << "------------------------------------------------------------\r\n";
    } catch (...) {
        // Reporting an error must never raise one.
    }
}

} // namespace webframework
