/*
 * Converts stored texts into numbers, dates, durations and page texts, and keeps no state of its
 * own. There are two ways to read a decimal: parseDecimal takes what it can from the start of a
 * text and serves the display, while decimalNumber demands that the whole text fit and serves
 * dayNumberTime. Both ways lead to dayTimeOf, which does the calendar arithmetic. The functions at
 * the end choose, column by column, which stored texts count as no value before anything is
 * converted.
 */
#include "labfile/DisplayRules.h"

#include "labfile/TableWords.h"
#include "platform/RegionalSettings.h"
#include "store/CppSQLite3Buffer.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace labfile {

namespace {

constexpr std::size_t kDecimalTextLimit = 19; // the longest day-number text
constexpr long long kMillisecondsPerDay = 86400000;
constexpr double kFirstDay = -693593; // 1 January 0001 as a day number
// The range is half-open: kFirstDay is accepted, and kEndDay is the first day refused.
constexpr double kEndDay = 2958466; // 1 January 10000
constexpr long long kDaysFrom1899To1970 = 25569;
constexpr const char* kNone = "-"; // what the observer page shows for no value

} // namespace

double parseDecimal(const std::string& text)
{
    std::string copy = text.substr(0, kDecimalTextLimit);
    // A comma is replaced only when there is no point, so 37,5 gives 37.5, while 1,234.5 keeps its
    // comma and reads as 1. The search sees only the text left after the cut.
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
    // This check has to come before the conversion to long long, which is undefined for NaN and
    // for values that do not fit.
    if (!std::isfinite(day) || day < kFirstDay || day >= kEndDay)
        return std::nullopt;
    // The fraction is the time of day also for days before 1899: -1.25 is 29 December, 06:00.
    const double whole = std::trunc(day);
    long long days = static_cast<long long>(whole);
    long long milliseconds = std::llround(std::fabs(day - whole) * kMillisecondsPerDay);
    // Rounding to milliseconds can reach a full day, as with a fraction of 0.9999999999; it then
    // becomes midnight of the next day instead of hour 24.
    if (milliseconds >= kMillisecondsPerDay) {
        milliseconds -= kMillisecondsPerDay;
        ++days;
    }

    // Civil date of days since 1 January 1970 (proleptic Gregorian calendar).
    const long long z = days - kDaysFrom1899To1970 + 719468;
    // Years are counted from 1 March, which puts the leap day last, in eras of 400 years or 146097
    // days. Day 45292 gives z 739191, era 5, day of era 8706, year of era 23, day of year 306 and
    // month index 10: 1 January 2024.
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long dayOfEra = z - era * 146097;
    const long long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const long long monthIndex = (5 * dayOfYear + 2) / 153; // March is 0
    const long long month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;

    DayTime result;
    std::tm& time = result.time;
    // January and February belong to the March-based year before, hence the added 1; tm_year
    // counts from 1900.
    time.tm_year = static_cast<int>(yearOfEra + era * 400 + (month <= 2 ? 1 : 0) - 1900);
    time.tm_mon = static_cast<int>(month - 1);
    time.tm_mday = static_cast<int>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
    // The remainder can be negative for days before 1970; adding 11, which is 4 for Thursday plus
    // a whole week, keeps the result between 0 and 6.
    time.tm_wday = static_cast<int>(((days - kDaysFrom1899To1970) % 7 + 11) % 7); // 1 January 1970 was a Thursday
    const long long seconds = milliseconds / 1000;
    time.tm_hour = static_cast<int>(seconds / 3600);
    time.tm_min = static_cast<int>(seconds / 60 % 60);
    time.tm_sec = static_cast<int>(seconds % 60);
    // Tested on milliseconds, so a moment half a second past midnight still shows its time, as
    // 00:00:00.
    result.midnight = milliseconds == 0;
    return result;
}

} // namespace

std::string dayNumberDisplay(const std::string& text)
{
    const auto dayTime = dayTimeOf(parseDecimal(text));
    if (!dayTime)
        return text;
    std::string shown = platform::formatRegionalTime("%x", dayTime->time);
    if (!dayTime->midnight)
        shown += " " + platform::formatRegionalTime("%X", dayTime->time);
    return shown;
}

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// A run of up to nine digits at the start of text, taken off it.
std::optional<long> takeNumber(std::string_view& text)
{
    std::size_t end = 0;
    // Looks as far as a tenth digit, so that a longer run is refused whole and not split. Nine
    // digits fit even a 32-bit long.
    while (end < text.size() && end < 10 && std::isdigit(static_cast<unsigned char>(text[end])))
        ++end;
    if (end == 0 || end > 9)
        return std::nullopt;
    long value = 0;
    std::from_chars(text.data(), text.data() + end, value);
    text.remove_prefix(end);
    return value;
}

// "hh:mm:ss" (the hours as many digits as they need) or "mm:ss", the whole text.
std::optional<long> clockSeconds(std::string_view text)
{
    long parts[3] = {};
    int count = 0;
    for (;;) {
        const auto part = takeNumber(text);
        // A fourth part is refused here, before it could be written past the end of parts. A
        // trailing colon fails too, since no number follows it.
        if (!part || count == 3)
            return std::nullopt;
        parts[count++] = *part;
        if (text.empty())
            break;
        if (text.front() != ':')
            return std::nullopt;
        text.remove_prefix(1);
    }
    // The leading part has no upper limit: 26:00:00 gives 93600 and 90:00 gives 5400.
    if (count < 2 || (count == 3 && (parts[1] > 59 || parts[2] > 59)) || (count == 2 && parts[1] > 59))
        return std::nullopt;
    return count == 2 ? parts[0] * 60 + parts[1] : parts[0] * 3600 + parts[1] * 60 + parts[2];
}

// The seconds of a unit word, or 0 for a word that is none.
long unitSeconds(std::string_view unit)
{
    static constexpr std::pair<std::string_view, long> kUnits[]
        = { { "d", 86400 }, { "day", 86400 }, { "days", 86400 }, { "h", 3600 }, { "hr", 3600 }, { "hrs", 3600 },
              { "hour", 3600 }, { "hours", 3600 }, { "m", 60 }, { "min", 60 }, { "mins", 60 }, { "minute", 60 },
              { "minutes", 60 }, { "s", 1 }, { "sec", 1 }, { "secs", 1 }, { "second", 1 }, { "seconds", 1 } };
    for (const auto& [word, seconds] : kUnits) {
        if (word == unit)
            return seconds;
    }
    // No unit lasts 0 seconds, so 0 can mean an unknown word; the empty word after a bare number
    // ends here too. The comparison is case-sensitive.
    return 0;
}

} // namespace

std::optional<double> decimalNumber(const std::string& text)
{
    std::string copy(trimmed(text));
    if (copy.find('.') == std::string::npos)
        std::replace(copy.begin(), copy.end(), ',', '.');
    char* end = nullptr;
    const double value = platform::parseCDecimal(copy.c_str(), &end);
    // The empty text needs its own test, because its end pointer equals its end as well. The front
    // is tested because strtod would skip a line break that trimmed leaves in place.
    const bool whole
        = !copy.empty() && !std::isspace(static_cast<unsigned char>(copy.front())) && end == copy.c_str() + copy.size();
    // strtod also reads words for infinity and NaN, which are turned away here.
    if (!whole || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<std::tm> dayNumberTime(const std::string& text)
{
    const auto day = decimalNumber(text);
    const auto dayTime = day ? dayTimeOf(*day) : std::nullopt;
    if (!dayTime)
        return std::nullopt;
    return dayTime->time;
}

std::optional<long> durationSeconds(const std::string& text)
{
    std::string_view rest = trimmed(text);
    if (rest.empty())
        return std::nullopt;
    // clockSeconds works on its own copy of the view, so rest is still whole when this attempt
    // fails.
    if (const auto clock = clockSeconds(rest))
        return clock;
    // Numbers with units, the last of them perhaps a clock after a day count.
    long total = 0;
    // Each pass takes one number with its unit, and blanks between them are optional: 2h 30min
    // adds 7200 and 1800 to 9000. In 1 d 02:00:00 the first pass adds 86400, then the remaining
    // clock adds 7200 and ends the loop with 93600.
    while (!rest.empty()) {
        if (rest.find(':') != std::string_view::npos && std::isdigit(static_cast<unsigned char>(rest.front()))
            && rest.find_first_not_of("0123456789:") == std::string_view::npos) {
            const auto clock = clockSeconds(rest);
            if (!clock || total == 0)
                return std::nullopt;
            return total + *clock;
        }
        const auto number = takeNumber(rest);
        if (!number)
            return std::nullopt;
        rest = trimmed(rest);
        std::size_t length = 0;
        while (length < rest.size() && std::isalpha(static_cast<unsigned char>(rest[length])))
            ++length;
        const long unit = unitSeconds(rest.substr(0, length));
        if (unit == 0)
            return std::nullopt;
        total += *number * unit;
        rest = trimmed(rest.substr(length));
    }
    return total;
}

namespace {

// The whole text as an integer, a sign "+" allowed; nothing for anything else.
std::optional<int> wholeInteger(const std::string& text)
{
    const char* begin = text.data();
    const char* end = begin + text.size();
    // std::from_chars takes a minus sign but no plus, so the plus is stepped over first.
    if (begin != end && *begin == '+')
        ++begin;
    int value = 0;
    const auto [stop, error] = std::from_chars(begin, end, value);
    // A number too large for int sets error, and trailing characters leave stop before end; both
    // give nothing.
    if (text.empty() || error != std::errc() || stop != end)
        return std::nullopt;
    return value;
}

} // namespace

bool isProgressPercent(const std::string& text)
{
    return wholeInteger(text).has_value();
}

// Shares wholeInteger with isProgressPercent, so the two agree on which texts are valid. The value
// is not limited to 0 to 100: 150 is returned as it is.
int progressPercent(const std::string& text)
{
    const std::optional<int> value = wholeInteger(text);
    if (!value)
        throw std::invalid_argument("'" + text + "' is not a valid integer value");
    return *value;
}

} // namespace labfile

namespace labfile {

std::string activityShown(const std::string& stored)
{
    return stored == store::kNullText || stored == "0" ? kWaitingForService : stored;
}

// An empty text passes through unchanged here, unlike in noneForNullOrEmpty.
std::string noneForNull(const std::string& stored)
{
    return stored == store::kNullText ? kNone : stored;
}

std::string noneForNullOrEmpty(const std::string& stored)
{
    return stored == store::kNullText || stored.empty() ? kNone : stored;
}

std::string startOrEndShown(const std::string& stored)
{
    return stored == store::kNullText || stored == kNone ? kNone : dayNumberDisplay(stored);
}

std::string momentShown(const std::string& stored)
{
    // The tests come before dayNumberDisplay because parseDecimal reads an empty text or a dash as
    // 0, which would show as the date 30 December 1899.
    return stored == store::kNullText || stored == kNone || stored.empty() ? kNone : dayNumberDisplay(stored);
}

std::string flagOfStatusRow(const std::string& stored)
{
    return stored == store::kNullText || stored.empty() ? "0" : stored;
}

std::optional<std::string> valueOf(const std::string& stored)
{
    if (stored.empty() || stored == store::kNullText || stored == kNone)
        return std::nullopt;
    return stored;
}

} // namespace labfile
