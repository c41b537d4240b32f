// The user's regional settings as Windows keeps them (Control Panel, Region): the short date
// format stands for %x, the long time format for %X.
#include "platform/RegionalSettings.h"

#include "platform/windows/Text.h"

#include <cstdlib>
#include <cstring>
#include <string_view>
#include <windows.h>

namespace platform {

namespace {

// A value of the user's regional settings; empty where Windows does not tell it.
std::string localeInfo(LCTYPE item)
{
    wchar_t text[128] = {};
    return ::GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, item, text, std::size(text)) > 0 ? narrowed(text)
                                                                                         : std::string();
}

// A picture of Windows' date and time formats ("M/d/yyyy", "h:mm:ss tt") in strftime's terms:
// a letter's run names the field and its width, quoted text stays as it is, the era (g) is
// left out, and t (the first letter of AM or PM) is taken for the whole designator.
std::string strftimePattern(std::string_view picture)
{
    std::string out;
    for (std::size_t at = 0; at < picture.size();) {
        const char c = picture[at];
        if (c == '\'') {
            const auto close = picture.find('\'', at + 1);
            const auto quoted = picture.substr(at + 1, close == std::string_view::npos ? close : close - at - 1);
            if (quoted.empty() && close != std::string_view::npos)
                out += '\''; // '' is a quote
            for (const char q : quoted)
                out += q == '%' ? std::string("%%") : std::string(1, q);
            at = close == std::string_view::npos ? picture.size() : close + 1;
            continue;
        }
        std::size_t run = 1;
        while (at + run < picture.size() && picture[at + run] == c)
            ++run;
        at += run;
        const auto width = [run](const char* one, const char* two) { return run == 1 ? one : two; };
        switch (c) {
        case 'd':
            out += run == 1 ? "%-d" : run == 2 ? "%d" : run == 3 ? "%a" : "%A";
            break;
        case 'M':
            out += run == 1 ? "%-m" : run == 2 ? "%m" : run == 3 ? "%b" : "%B";
            break;
        case 'y':
            out += run == 1 ? "%-y" : run == 2 ? "%y" : "%Y";
            break;
        case 'h':
            out += width("%-I", "%I");
            break;
        case 'H':
            out += width("%-H", "%H");
            break;
        case 'm':
            out += width("%-M", "%M");
            break;
        case 's':
            out += width("%-S", "%S");
            break;
        case 't':
            out += "%p";
            break;
        case 'g':
            break;
        case '%':
            out += std::string(run * 2, '%');
            break;
        default:
            out += std::string(run, c);
        }
    }
    return out;
}

} // namespace

RegionalTimeFormat regionalTimeFormat()
{
    RegionalTimeFormat format;
    const std::string date = localeInfo(LOCALE_SSHORTDATE);
    const std::string time = localeInfo(LOCALE_STIMEFORMAT);
    format.date = date.empty() ? "%m/%d/%y" : strftimePattern(date);
    format.time = time.empty() ? "%H:%M:%S" : strftimePattern(time);
    static const char* const kMonths[] = { "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct",
        "Nov", "Dec" };
    static const char* const kMonthNames[] = { "January", "February", "March", "April", "May", "June", "July",
        "August", "September", "October", "November", "December" };
    static const char* const kDays[] = { "Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat" };
    static const char* const kDayNames[] = { "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday",
        "Saturday" };
    const auto orEnglish = [](std::string text, const char* english) { return text.empty() ? english : text; };
    for (std::size_t month = 0; month < 12; ++month) {
        format.months[month]
            = orEnglish(localeInfo(static_cast<LCTYPE>(LOCALE_SABBREVMONTHNAME1 + month)), kMonths[month]);
        format.monthNames[month]
            = orEnglish(localeInfo(static_cast<LCTYPE>(LOCALE_SMONTHNAME1 + month)), kMonthNames[month]);
    }
    // Windows counts the days from Monday.
    for (std::size_t day = 0; day < 7; ++day) {
        const auto fromMonday = static_cast<LCTYPE>((day + 6) % 7);
        format.days[day] = orEnglish(localeInfo(LOCALE_SABBREVDAYNAME1 + fromMonday), kDays[day]);
        format.dayNames[day] = orEnglish(localeInfo(LOCALE_SDAYNAME1 + fromMonday), kDayNames[day]);
    }
    format.am = orEnglish(localeInfo(LOCALE_S1159), "AM");
    format.pm = orEnglish(localeInfo(LOCALE_S2359), "PM");
    return format;
}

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
