// Times as the server writes and reads them in its answers, its history, its trail and its
// notifications: ISO 8601 with the UTC offset. Moments the server sees itself (a change, a
// request) are written in UTC ("Z"); the lab's own dates and times, which the outside
// application stores without a zone, are the server's local time and carry its offset.
#pragma once

#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace labmodel {

using SystemClock = std::chrono::system_clock;

// A moment in UTC, to the millisecond: "2026-12-16T10:00:00.250Z".
std::string utcText(SystemClock::time_point time);

// A civil date and time (tm_year, tm_mon, tm_mday, tm_hour, tm_min, tm_sec) taken as the
// server's local time: "2008-12-18T12:00:00+01:00", with the offset in force at that time
// (summer time included). Where the C library cannot tell it (a date before 1970 on Windows),
// the offset in force now.
std::string localTimeText(const std::tm& civil);

// A day-number text of the lab's tables as ISO 8601 with the offset of the server's time zone
// ("2008-12-18T12:00:00+01:00"; labfile/DisplayRules.h, dayNumberTime). Nothing when the text
// is not a day number of the years 1 to 9999.
std::optional<std::string> dayNumberIso(const std::string& text);

// An ISO 8601 time "YYYY-MM-DDThh:mm", then optionally ":ss" and a fraction of up to nine
// digits, then "Z", an offset "+hh:mm" / "-hh:mm" within 14 hours, or nothing for the server's
// local time. Strict: digits only where digits belong, a real calendar date, years 0000 to
// 9999; nothing for anything else. A time beyond what the system clock holds (before 1677 or
// after 2262 where it counts nanoseconds) is the clock's first or last moment.
std::optional<SystemClock::time_point> parseIsoTime(std::string_view text);

} // namespace labmodel
