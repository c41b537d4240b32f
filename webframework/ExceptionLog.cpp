/*
 * Appends error reports to a text file, which is opened and closed again for each report.
 * reportCurrent asks the C++ runtime for the class of the exception in flight and hands it to
 * report, which writes while holding the mutex. setFileName takes the same mutex, so a new name
 * takes effect between two reports, not in the middle of one.
 */
#include "webframework/ExceptionLog.h"

#include "platform/SystemInfo.h"
#include "platform/Utf8Path.h"

#include <cstdlib>
#include <ctime>
#include <cxxabi.h>
#include <filesystem>
#include <fstream>
#include <typeinfo>

namespace webframework {

using platform::computerName;
using platform::userName;

std::string localDateTimeText()
{
    const std::tm local = platform::localTime(std::time(nullptr));
    char text[128] = {};
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-y2k"
    std::strftime(text, sizeof text, "%x %X", &local);
#pragma GCC diagnostic pop
    return text;
}

std::string currentErrorClass()
{
    // Null when no exception is being handled, as when this is called outside a catch block.
    const std::type_info* type = abi::__cxa_current_exception_type();
    if (!type)
        return "unknown";
    int status = 0;
    // The result is allocated with malloc, hence std::free below, which accepts the null of a
    // failed call; the mangled name then serves instead.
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
    // currentErrorClass builds strings and can throw before report is entered; leaving a noexcept
    // function that way would end the program.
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
        // Must come before the open: append mode creates the file, and the header would then never
        // be written.
        const bool isNew = !std::filesystem::exists(platform::utf8Path(fileName_), ec);
        std::ofstream out(fileName_, std::ios::binary | std::ios::app);
        if (isNew) {
            out << "Error log of " << computerName() << "\r\n"
                << "System: " << platform::systemDescription() << "\r\n"
                << "Processors: " << platform::processorCount() << "\r\n"
                << "Memory: " << platform::physicalMemoryMiB() << " MiB\r\n"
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
