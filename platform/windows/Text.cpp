/*
 * Converts between UTF-8 and UTF-16 by calling the system twice, once to measure and once to fill,
 * and turns error codes into trimmed UTF-8 text.
 */
#include "platform/windows/Text.h"

#include <windows.h>

namespace platform {

std::wstring widened(const std::string& utf8)
{
    // The conversion call treats a zero length as an error, so empty text returns early.
    if (utf8.empty())
        return {};
    // With an explicit length no terminator is counted: "é" is 2 bytes in and 1 unit out.
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), length);
    return wide;
}

std::string narrowed(const std::wstring& utf16)
{
    if (utf16.empty())
        return {};
    const int length
        = ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(length), '\0');
    ::WideCharToMultiByte(
        CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), narrow.data(), length, nullptr, nullptr);
    return narrow;
}

std::string systemMessage(unsigned long error)
{
    wchar_t* buffer = nullptr;
    // The system allocates the buffer, hence LocalFree below; IGNORE_INSERTS leaves marks such as
    // %1 as text, since no arguments are passed.
    const DWORD length
        = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
            nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = length > 0 && buffer ? std::wstring(buffer, length) : std::wstring();
    if (buffer)
        ::LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' '))
        text.pop_back();
    return text.empty() ? "error " + std::to_string(error) : narrowed(text);
}

} // namespace platform
