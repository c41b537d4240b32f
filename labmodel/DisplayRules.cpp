/*
 * Turns stored texts into numbers, dates, durations and percentages. Day numbers pass through one
 * of two readers, the lenient parseDecimal for display or the strict decimalNumber for ISO, and
 * then through dayTimeOf, which does the calendar arithmetic for both. No state is kept between
 * calls, but the display form follows the process's regional settings.
 */
#include "labmodel/DisplayRules.h"

#include "platform/RegionalSettings.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <stdexcept>

namespace labmodel {

namespace {

constexpr std::size_t kDecimalTextLimit = 19; // the longest day-number text
constexpr long long kMillisecondsPerDay = 86400000;
constexpr double kFirstDay = -693593; // 1 January 0001 as a day number
constexpr double kEndDay = 2958466; // 1 January 10000
constexpr long long kDaysFrom1899To1970 = 25569;

} // namespace

double parseDecimal(const std::string& text)
{
    // The cut comes before the search for ".", so a point beyond the limit does not stop commas
    // from becoming points.
    std::string copy = text.substr(0, kDecimalTextLimit);
    if (copy.find('.') == std::string::npos) {
        for (char& c : copy) {
            if (c == ',')
                c = '.';
        }
    }
    // strtod follows LC_NUMERIC, which a server with regional date settings may have changed.
    return platform::parseCDecimal(copy.c_str());
}

namespace {

// The calendar date and time of a day number; nothing for one outside the years 1 to 9999.
struct DayTime {
    std::tm time {};
    bool midnight = false; // no time of day
};

std::optional<DayTime> dayTimeOf(double day)
{
    // Infinities and NaN must be turned away before the cast to an integer below, which is
    // undefined for them.
    if (!std::isfinite(day) || day < kFirstDay || day >= kEndDay)
        return std::nullopt;
    // The fraction is the time of day also for days before 1899: -1.25 is 29 December, 06:00.
    const double whole = std::trunc(day);
    long long days = static_cast<long long>(whole);
    long long milliseconds = std::llround(std::fabs(day - whole) * kMillisecondsPerDay);
    // Rounding can reach a full day: a fraction of 0.9999999999 becomes 86400000 ms, which is
    // midnight of the next day, not 24:00.
    if (milliseconds >= kMillisecondsPerDay) {
        milliseconds -= kMillisecondsPerDay;
        ++days;
    }

    // Civil date of days since 1 January 1970 (proleptic Gregorian calendar).
    const long long z = days - kDaysFrom1899To1970 + 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long dayOfEra = z - era * 146097;
    // Years are counted from 1 March, which puts the leap day last. Day 39800 gives dayOfEra 3214,
    // yearOfEra 8, dayOfYear 292 and monthIndex 9: 18 December 2008.
    const long long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const long long monthIndex = (5 * dayOfYear + 2) / 153; // March is 0
    const long long month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;

    DayTime result;
    std::tm& time = result.time;
    // January and February belong to the March-based year before, hence the 1 added for them.
    time.tm_year = static_cast<int>(yearOfEra + era * 400 + (month <= 2 ? 1 : 0) - 1900);
    time.tm_mon = static_cast<int>(month - 1);
    time.tm_mday = static_cast<int>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
    // Before 1970 the remainder can be as low as -6; adding 11 keeps the sum positive and includes
    // Thursday's 4.
    time.tm_wday = static_cast<int>(((days - kDaysFrom1899To1970) % 7 + 11) % 7); // 1 January 1970 was a Thursday
    const long long seconds = milliseconds / 1000;
    time.tm_hour = static_cast<int>(seconds / 3600);
    time.tm_min = static_cast<int>(seconds / 60 % 60);
    time.tm_sec = static_cast<int>(seconds % 60);
    // Judged on milliseconds, so a time under one second past midnight still shows its time of
    // day.
    result.midnight = milliseconds == 0;
    return result;
}

} // namespace

std::string dayNumberDisplay(const std::string& text)
{
    // An empty text parses as 0 and so shows as 30 December 1899.
    const auto dayTime = dayTimeOf(parseDecimal(text));
    if (!dayTime)
        return text;
    std::string shown = platform::formatRegionalTime("%x", dayTime->time);
    if (!dayTime->midnight)
        shown += " " + platform::formatRegionalTime("%X", dayTime->time);
    return shown;
}

std::optional<double> decimalNumber(const std::string& text)
{
    std::string copy = text;
    // With both separators, as in "1.234,5", the comma stays and the whole-text test below fails.
    if (copy.find('.') == std::string::npos)
        std::replace(copy.begin(), copy.end(), ',', '.');
    char* end = nullptr;
    const double value = platform::parseCDecimal(copy.c_str(), &end);
    // The parse skips leading blanks by itself, so the first character is tested separately; the
    // end test catches anything left over.
    const bool whole
        = !copy.empty() && !std::isspace(static_cast<unsigned char>(copy.front())) && end == copy.c_str() + copy.size();
    if (!whole || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<std::string> dayNumberIso(const std::string& text)
{
    const auto day = decimalNumber(text);
    const auto dayTime = day ? dayTimeOf(*day) : std::nullopt;
    if (!dayTime)
        return std::nullopt;
    char iso[80];
    const std::tm& t = dayTime->time;
    std::snprintf(iso, sizeof iso, "%04d-%02d-%02dT%02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
        t.tm_hour, t.tm_min, t.tm_sec);
    return std::string(iso);
}

std::optional<long> durationSeconds(const std::string& text)
{
    // "hh:mm:ss", the hours as many digits as they need; or "mm:ss".
    long parts[3] = {};
    int count = 0;
    std::size_t at = 0;
    while (count < 3) {
        std::size_t end = at;
        while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end])))
            ++end;
        // At most nine digits keep std::stol in range even where long has 32 bits.
        if (end == at || end - at > 9)
            return std::nullopt;
        parts[count++] = std::stol(text.substr(at, end - at));
        if (end == text.size())
            break;
        if (text[end] != ':')
            return std::nullopt;
        at = end + 1;
    }
    if (count < 2 || at > text.size())
        return std::nullopt;
    // "02:30" gives 150 and "01:02:03" gives 3723. Minutes and seconds are not limited to 59, so
    // "00:90" gives 90.
    if (count == 2)
        return parts[0] * 60 + parts[1];
    return parts[0] * 3600 + parts[1] * 60 + parts[2];
}

int progressPercent(const std::string& text)
{
    const char* begin = text.data();
    const char* end = begin + text.size();
    // std::from_chars takes a minus sign but no plus, so the plus is stepped over here.
    if (begin != end && *begin == '+')
        ++begin;
    int value = 0;
    const auto [stop, error] = std::from_chars(begin, end, value);
    if (text.empty() || error != std::errc() || stop != end)
        throw std::invalid_argument("'" + text + "' is not a valid integer value");
    // No range is enforced: "150" returns 150.
    return value;
}

} // namespace labmodel
