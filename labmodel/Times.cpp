/*
 * Converts between clock moments, civil dates and ISO 8601 text without a date library's
 * formatter. Both directions rest on one piece of arithmetic, the seconds of a civil time counted
 * as if it were UTC: the server's offset is the difference between that count and the real moment,
 * and parsing subtracts an offset to get the moment back. The slot reading takes its times from
 * here, through the day number conversion. Text that does not parse gives nothing rather than an
 * exception.
 */
#include "labmodel/Times.h"

#include "labfile/DisplayRules.h"
#include "platform/SystemInfo.h"

#include <cstdio>

namespace labmodel {

namespace {

// Days from 1 January 1970 to a civil date of the proleptic Gregorian calendar.
long long daysFromCivil(long long year, unsigned month, unsigned day)
{
    // The year is counted from March, so that a leap day falls at its end: January and February
    // belong to the year before.
    year -= month <= 2 ? 1 : 0;
    // Division truncates towards zero, so a negative year is shifted by 399 first: year -1 falls
    // in era -1, and yearOfEra stays within 0 to 399.
    const long long era = (year >= 0 ? year : year - 399) / 400;
    const unsigned yearOfEra = static_cast<unsigned>(year - era * 400);
    const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // An era of 400 years has 146097 days. For 1 January 1970 the year becomes 1969, era 4,
    // dayOfEra 135080: 584388 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<long long>(dayOfEra) - 719468;
}

// The civil time's seconds since 1970 as if it were UTC.
long long secondsAsUtc(const std::tm& civil)
{
    return daysFromCivil(
               civil.tm_year + 1900LL, static_cast<unsigned>(civil.tm_mon + 1), static_cast<unsigned>(civil.tm_mday))
        * 86400LL
        + civil.tm_hour * 3600LL + civil.tm_min * 60LL + civil.tm_sec;
}

// Seconds east of UTC of the server's time zone at the civil local time.
long long offsetAt(const std::tm& civil)
{
    std::tm copy = civil;
    // A negative flag leaves open whether summer time applies; the caller's civil time stays as it
    // was.
    copy.tm_isdst = -1;
    const std::time_t moment = platform::localMoment(copy);
    if (moment != static_cast<std::time_t>(-1))
        return secondsAsUtc(civil) - static_cast<long long>(moment);
    // No moment came back for this civil time, so the offset in force now stands in for it.
    const std::time_t now = std::time(nullptr);
    return secondsAsUtc(platform::localTime(now)) - static_cast<long long>(now);
}

} // namespace

std::string utcText(SystemClock::time_point time)
{
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    // Rounds down before 1970, where division alone would round up: -1 ms is second -1 with 999
    // ms, not second 0.
    const std::time_t seconds = static_cast<std::time_t>(milliseconds / 1000 - (milliseconds % 1000 < 0 ? 1 : 0));
    const std::tm utc = platform::utcTime(seconds);
    // Digit by digit: a history answer writes tens of thousands of these.
    char text[] = "0000-00-00T00:00:00.000Z";
    // Fills from the right, and digits beyond the field's width are dropped; the value must not be
    // negative.
    const auto put = [&text](std::size_t at, int digits, long value) {
        for (int i = digits - 1; i >= 0; --i, value /= 10)
            text[at + static_cast<std::size_t>(i)] = static_cast<char>('0' + value % 10);
    };
    put(0, 4, utc.tm_year + 1900);
    put(5, 2, utc.tm_mon + 1);
    put(8, 2, utc.tm_mday);
    put(11, 2, utc.tm_hour);
    put(14, 2, utc.tm_min);
    put(17, 2, utc.tm_sec);
    put(20, 3, static_cast<long>(((milliseconds % 1000) + 1000) % 1000));
    return text;
}

std::string localTimeText(const std::tm& civil)
{
    const long long offset = offsetAt(civil);
    // The sign is printed apart, so the minutes are taken from the absolute value: -12600 seconds
    // give 210 minutes, "-03:30".
    const long long minutes = (offset < 0 ? -offset : offset) / 60;
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02lld:%02lld", civil.tm_year + 1900,
        civil.tm_mon + 1, civil.tm_mday, civil.tm_hour, civil.tm_min, civil.tm_sec, offset < 0 ? '-' : '+',
        minutes / 60, minutes % 60);
    return text;
}

std::optional<std::string> dayNumberIso(const std::string& text)
{
    const auto civil = labfile::dayNumberTime(text);
    if (!civil)
        return std::nullopt;
    return localTimeText(*civil);
}

// Accepts a date and time to the minute at least; seconds, their fraction and the offset may be
// absent. The order of the checks follows the text, each moving the shared position on.
std::optional<SystemClock::time_point> parseIsoTime(std::string_view text)
{
    std::size_t at = 0;
    // Exactly n digits at the current place.
    const auto digits = [&](std::size_t n) -> std::optional<int> {
        if (at + n > text.size())
            return std::nullopt;
        int value = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const char c = text[at + i];
            if (c < '0' || c > '9')
                return std::nullopt;
            value = value * 10 + (c - '0');
        }
        at += n;
        return value;
    };
    // Moves on only when the character matches, so it also serves to test for optional parts.
    const auto expect = [&](char c) {
        if (at < text.size() && text[at] == c) {
            ++at;
            return true;
        }
        return false;
    };
    const auto year = digits(4);
    if (!year || !expect('-'))
        return std::nullopt;
    const auto month = digits(2);
    if (!month || !expect('-'))
        return std::nullopt;
    const auto day = digits(2);
    if (!day || !expect('T'))
        return std::nullopt;
    const auto hour = digits(2);
    if (!hour || !expect(':'))
        return std::nullopt;
    const auto minute = digits(2);
    if (!minute)
        return std::nullopt;
    int second = 0;
    long long nanoseconds = 0;
    if (expect(':')) {
        const auto whole = digits(2);
        if (!whole)
            return std::nullopt;
        second = *whole;
        if (expect('.')) {
            std::size_t count = 0;
            long long scale = 100000000;
            // ".25" adds 200000000 and 50000000 nanoseconds. A tenth digit stays unread and makes
            // the whole text fail at the end check below.
            while (at < text.size() && text[at] >= '0' && text[at] <= '9' && count < 9) {
                nanoseconds += (text[at] - '0') * scale;
                scale /= 10;
                ++at;
                ++count;
            }
            if (count == 0)
                return std::nullopt;
        }
    }
    std::optional<long long> offset; // seconds east of UTC; nothing: the server's local time
    if (expect('Z')) {
        offset = 0;
    } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        const bool west = text[at++] == '-';
        const auto hours = digits(2);
        if (!hours || !expect(':'))
            return std::nullopt;
        const auto minutes = digits(2);
        // Offsets reach 14:00 at most, in either direction.
        if (!minutes || *minutes > 59 || *hours * 60 + *minutes > 14 * 60)
            return std::nullopt;
        offset = (west ? -1 : 1) * (*hours * 3600LL + *minutes * 60LL);
    }
    if (at != text.size())
        return std::nullopt;
    const std::chrono::year_month_day date { std::chrono::year(*year),
        std::chrono::month(static_cast<unsigned>(*month)), std::chrono::day(static_cast<unsigned>(*day)) };
    // Must come before the arithmetic, which checks no ranges: 30 February is refused here, and so
    // is a leap second's 60.
    if (!date.ok() || *hour > 23 || *minute > 59 || second > 59)
        return std::nullopt;
    std::tm civil {};
    civil.tm_year = *year - 1900;
    civil.tm_mon = *month - 1;
    civil.tm_mday = *day;
    civil.tm_hour = *hour;
    civil.tm_min = *minute;
    civil.tm_sec = second;
    // 10:00 with +02:00 is 08:00 UTC, hence the subtraction.
    const long long seconds = secondsAsUtc(civil) - (offset ? *offset : offsetAt(civil));
    // The clock counts in nanoseconds on some systems and so spans only 1677 to 2262: a time
    // beyond is its first or last moment, which is what a bound of a range means by it.
    using Clock = SystemClock::duration;
    // One second inside the clock's limits at both ends, so that converting the seconds and adding
    // a fraction cannot overflow.
    constexpr auto lowest = std::chrono::duration_cast<std::chrono::seconds>(Clock::min()).count() + 1;
    constexpr auto highest = std::chrono::duration_cast<std::chrono::seconds>(Clock::max()).count() - 1;
    if (seconds < lowest)
        return SystemClock::time_point::min();
    if (seconds > highest)
        return SystemClock::time_point::max();
    return SystemClock::time_point(std::chrono::duration_cast<Clock>(std::chrono::seconds(seconds)))
        + std::chrono::duration_cast<Clock>(std::chrono::nanoseconds(nanoseconds));
}

} // namespace labmodel
