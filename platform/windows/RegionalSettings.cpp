// The user's regional settings as Windows keeps them (Control Panel, Region): the short date
// format stands for %x, the long time format for %X.
#include "platform/RegionalSettings.h"

#include "platform/windows/Text.h"

#include <cstdlib>
#include <cstring>
#include <windows.h>

namespace platform {

std::string formatRegionalTime(const char* format, const std::tm& time)
{
    const SYSTEMTIME system { static_cast<WORD>(time.tm_year + 1900), static_cast<WORD>(time.tm_mon + 1),
        static_cast<WORD>(time.tm_wday), static_cast<WORD>(time.tm_mday), static_cast<WORD>(time.tm_hour),
        static_cast<WORD>(time.tm_min), static_cast<WORD>(time.tm_sec), 0 };
    wchar_t text[128] = {};
    int length = 0;
    if (std::strcmp(format, "%x") == 0)
        length = ::GetDateFormatEx(
            LOCALE_NAME_USER_DEFAULT, DATE_SHORTDATE, &system, nullptr, text, std::size(text), nullptr);
    else if (std::strcmp(format, "%X") == 0)
        length = ::GetTimeFormatEx(LOCALE_NAME_USER_DEFAULT, 0, &system, nullptr, text, std::size(text));
    if (length > 0)
        return narrowed(text);
    // Other formats, and years before 1601, which Windows does not format: the C runtime's.
    char fallback[128] = {};
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-y2k"
    std::strftime(fallback, sizeof fallback, format, &time);
#pragma GCC diagnostic pop
    return fallback;
}

double parseCDecimal(const char* text, char** end)
{
    // The programs change no more of the C runtime's locale than LC_TIME: numbers stay "C".
    return std::strtod(text, end);
}

} // namespace platform
