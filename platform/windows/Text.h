// UTF-8 inside, UTF-16 at the Windows API: the two conversions every Windows part of the
// platform uses, and the system's text for an error code.
#pragma once

#include <string>

namespace platform {

// Ill-formed input becomes U+FFFD, so a name from the system always converts.
std::wstring widened(const std::string& utf8);
std::string narrowed(const std::wstring& utf16);

} // namespace platform

namespace platform {

// The system's message for a Windows error code (GetLastError, LSTATUS), without its line
// break; the code in decimal when the system has no text for it.
std::string systemMessage(unsigned long error);

} // namespace platform
