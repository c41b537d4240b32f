#include "configtool/win32/Boxes.h"

#include "configtool/core/ExceptionLog.h"
#include "platform/ProgramDirectory.h"
#include "platform/windows/Text.h"
#include "store/CppSQLite3Exception.h"

#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>
#include <memory>
#include <ctime>
#include <exception>
#include <fstream>
#include <sstream>
#include <typeinfo>
#include <windows.h>

namespace {

std::wstring environment(const wchar_t* name)
{
    // With no buffer the call returns the size including the closing null, and with one the length
    // without it: "abc" gives 4, then 3, and the resize drops the null. An unset variable gives 0
    // and so an empty string.
    const DWORD size = ::GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0)
        return {};
    std::wstring value(size, L'\0');
    value.resize(::GetEnvironmentVariableW(name, value.data(), size));
    return value;
}

const char* iconName(MessageIcon icon)
{
    switch (icon) {
    case MessageIcon::Information:
        return "information";
    case MessageIcon::Warning:
        return "warning";
    case MessageIcon::Error:
        return "error";
    case MessageIcon::None:
        break;
    }
    return "none";
}

UINT iconFlag(MessageIcon icon)
{
    switch (icon) {
    case MessageIcon::Information:
        return MB_ICONINFORMATION;
    case MessageIcon::Warning:
        return MB_ICONWARNING;
    case MessageIcon::Error:
        return MB_ICONERROR;
    case MessageIcon::None:
        break;
    }
    return 0;
}

// The window a box belongs to: the tool's active window, if it has one.
HWND boxOwner()
{
    HWND active = ::GetActiveWindow();
    if (active && ::IsWindowVisible(active))
        return active;
    return nullptr;
}

} // namespace

Win32MessageBoxes::Win32MessageBoxes()
    : logFile_(environment(L"PELLIDOR_CONFIG_BOX_LOG"))
{
    std::wistringstream list(environment(L"PELLIDOR_CONFIG_BOX_ANSWERS"));
    std::wstring answer;
    // Only the exact word "cancel" means Cancel: "cancel,yes" gives Cancel, then Ok.
    while (std::getline(list, answer, L','))
        answers_.push_back(answer == L"cancel" ? MessageAnswer::Cancel : MessageAnswer::Ok);
}

MessageAnswer Win32MessageBoxes::show(const MessageRequest& request)
{
    if (!logFile_.empty()) {
        std::string line = request.caption + "|" + iconName(request.icon) + "|" + request.text + "\n";
        if (FILE* file = ::_wfopen(logFile_.c_str(), L"ab")) {
            std::fwrite(line.data(), 1, line.size(), file);
            std::fclose(file);
        }
        // In this mode every box uses up an answer, also one with a single button; when the list
        // runs out the answer is Ok.
        return nextAnswer_ < answers_.size() ? answers_[nextAnswer_++] : MessageAnswer::Ok;
    }
    UINT flags = iconFlag(request.icon) | MB_SETFOREGROUND;
    if (request.buttons == MessageButtons::OkCancel) {
        flags |= MB_OKCANCEL;
        if (request.defaultAnswer == MessageAnswer::Cancel)
            flags |= MB_DEFBUTTON2;
    } else {
        flags |= MB_OK;
    }
    const int answer = ::MessageBoxW(
        boxOwner(), platform::widened(request.text).c_str(), platform::widened(request.caption).c_str(), flags);
    // A failed MessageBoxW returns 0, which counts as Cancel here.
    if (request.buttons == MessageButtons::OkCancel)
        return answer == IDOK ? MessageAnswer::Ok : MessageAnswer::Cancel;
    return MessageAnswer::Ok;
}

MessageBoxes& boxes()
{
    static Win32MessageBoxes shown;
    return shown;
}

namespace exceptionlog {

namespace {

bool active = false;

std::string logFile()
{
    return platform::programDirectory() + "WebConfigException.txt";
}

std::string className(const std::type_info& type)
{
    // The demangler allocates with malloc, so the buffer is released with free; on failure the raw
    // name is used.
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> name(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
    return status == 0 && name ? name.get() : type.name();
}

std::string timestamp()
{
    SYSTEMTIME now {};
    ::GetLocalTime(&now);
    // A four-digit year makes 23 characters and the closing null, which fits.
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u.%03u", now.wYear, now.wMonth, now.wDay, now.wHour,
        now.wMinute, now.wSecond, now.wMilliseconds);
    return text;
}

std::string machineHeader()
{
    wchar_t computer[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD computerSize = MAX_COMPUTERNAME_LENGTH + 1;
    ::GetComputerNameW(computer, &computerSize);
    return exceptionlog::header(
        { { "Computer", platform::narrowed(computer) }, { "Program", platform::programPath() } }, "\r\n");
}

void report(const std::string& errorClass, const std::string& message)
{
    const std::string shown = message.empty() ? errorClass : message;
    if (!active) {
        boxes().show({ shown, kApplicationTitle, MessageIcon::Error, MessageButtons::Ok, MessageAnswer::Ok });
        return;
    }
    const std::wstring path = platform::widened(logFile());
    const bool isNew = ::GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES;
    if (FILE* file = ::_wfopen(path.c_str(), L"ab")) {
        std::string entry = isNew ? machineHeader() : std::string();
        entry += exceptionlog::entry(timestamp(), errorClass, message, "\r\n");
        std::fwrite(entry.data(), 1, entry.size(), file);
        std::fclose(file);
    }
    boxes().show({ shown, std::string("Something has occured - ") + kApplicationTitle, MessageIcon::Error,
        MessageButtons::Ok, MessageAnswer::Ok });
}

} // namespace

void activate()
{
    active = true;
}

// Must be called from inside a catch block: the bare throw rethrows the exception being handled
// and would end the program if there were none. The inner try sorts it by type; the outer one
// catches what report() itself throws, which must not leave a noexcept function.
void reportCurrentException() noexcept
{
    try {
        try {
            throw;
        } catch (const store::CppSQLite3Exception& e) {
            report("store::CppSQLite3Exception", e.what());
        } catch (const std::exception& e) {
            report(className(typeid(e)), e.what());
        } catch (...) {
            // Neither ours nor the standard library's: a standard error with an empty message.
            report("std::exception", std::string());
        }
    } catch (...) {
        // The handler of last resort has no one to pass a failure to.
    }
}

} // namespace exceptionlog
