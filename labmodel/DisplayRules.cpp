#include "labmodel/DisplayRules.h"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <locale.h>
#include <stdexcept>

namespace labmodel {

namespace {

constexpr std::size_t kDecimalTextLimit = 19; // the longest day-number text
constexpr long long kMillisecondsPerDay = 86400000;
constexpr double kFirstDay = -693593; // 1 January 0001 as a day number
constexpr double kEndDay = 2958466; // 1 January 10000
constexpr long long kDaysFrom1899To1970 = 25569;

// The regional settings of the process's environment, read once, from the environment itself:
// the pages do not rely on the program having set the C library's global locale.
locale_t regionalTimeLocale()
{
    static const locale_t locale = [] {
        locale_t fromEnvironment = ::newlocale(LC_TIME_MASK, "", static_cast<locale_t>(nullptr));
        return fromEnvironment ? fromEnvironment : ::newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(nullptr));
    }();
    return locale;
}

std::string formatTime(const char* format, const std::tm& time)
{
    char text[128] = {};
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-y2k"
    ::strftime_l(text, sizeof text, format, &time, regionalTimeLocale());
#pragma GCC diagnostic pop
    return text;
}

} // namespace

double parseDecimal(const std::string& text)
{
    std::string copy = text.substr(0, kDecimalTextLimit);
    if (copy.find('.') == std::string::npos) {
        for (char& c : copy) {
            if (c == ',')
                c = '.';
        }
    }
    // strtod follows LC_NUMERIC, which a server with regional date settings may have changed.
    static const locale_t cLocale = ::newlocale(LC_ALL_MASK, "C", nullptr);
    return ::strtod_l(copy.c_str(), nullptr, cLocale);
}

std::string dayNumberDisplay(const std::string& text)
{
    const double day = parseDecimal(text);
    if (!std::isfinite(day) || day < kFirstDay || day >= kEndDay)
        return text;
    // The fraction is the time of day also for days before 1899: -1.25 is 29 December, 06:00.
    const double whole = std::trunc(day);
    long long days = static_cast<long long>(whole);
    long long milliseconds = std::llround(std::fabs(day - whole) * kMillisecondsPerDay);
    if (milliseconds >= kMillisecondsPerDay) {
        milliseconds -= kMillisecondsPerDay;
        ++days;
    }

    // Civil date of days since 1 January 1970 (proleptic Gregorian calendar).
    const long long z = days - kDaysFrom1899To1970 + 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long dayOfEra = z - era * 146097;
    const long long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const long long monthIndex = (5 * dayOfYear + 2) / 153; // March is 0
    const long long month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;

    std::tm time {};
    time.tm_year = static_cast<int>(yearOfEra + era * 400 + (month <= 2 ? 1 : 0) - 1900);
    time.tm_mon = static_cast<int>(month - 1);
    time.tm_mday = static_cast<int>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
    time.tm_wday = static_cast<int>(((days - kDaysFrom1899To1970) % 7 + 11) % 7); // 1 January 1970 was a Thursday
    const long long seconds = milliseconds / 1000;
    time.tm_hour = static_cast<int>(seconds / 3600);
    time.tm_min = static_cast<int>(seconds / 60 % 60);
    time.tm_sec = static_cast<int>(seconds % 60);

    std::string shown = formatTime("%x", time);
    if (milliseconds != 0)
        shown += " " + formatTime("%X", time);
    return shown;
}

int progressPercent(const std::string& text)
{
    const char* begin = text.data();
    const char* end = begin + text.size();
    if (begin != end && *begin == '+')
        ++begin;
    int value = 0;
    const auto [stop, error] = std::from_chars(begin, end, value);
    if (text.empty() || error != std::errc() || stop != end)
        throw std::invalid_argument("'" + text + "' is not a valid integer value");
    return value;
}

} // namespace labmodel
