// A file that collects reports of errors, for the operator: a header describing the machine
// when the file is created, then per error its class, the computer, the user, the date and
// time and the message. Never shows anything and never throws.
#pragma once

#include <exception>
#include <mutex>
#include <string>

namespace webframework {

class ExceptionLog {
public:
    void setFileName(std::string fileName);
    const std::string& fileName() const { return fileName_; }
    bool active = true; // reports are written only while set

    // Appends one report of the error being handled (call inside a catch block).
    void reportCurrent(const std::string& message) noexcept;
    void report(const std::string& errorClass, const std::string& message) noexcept;

private:
    std::mutex mutex_; // one report at a time
    std::string fileName_;
};

// The current local date and time in the locale's short date and long time formats.
std::string localDateTimeText();

// The class name of the error being handled, demangled ("std::runtime_error").
std::string currentErrorClass();

} // namespace webframework
