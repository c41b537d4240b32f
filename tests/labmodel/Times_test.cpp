// Times as the API reads them: ISO 8601, strictly, with or without an offset.
#include "labmodel/Times.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <type_traits>

using namespace std::chrono_literals;

TEST(ParseIsoTime, StrictFormsAndOffsets)
{
    using std::chrono::system_clock;
    const auto utc = [](int year, unsigned month, unsigned day, int hour, int minute, int second) {
        return system_clock::time_point(
            std::chrono::sys_days(std::chrono::year(year) / std::chrono::month(month) / std::chrono::day(day))
            + std::chrono::hours(hour) + std::chrono::minutes(minute) + std::chrono::seconds(second));
    };
    // Years 0 and 9999 as the clock holds them: exactly where it counts in 100 ns (Windows),
    // its first and last moment where it counts in nanoseconds.
    constexpr bool nanosecondClock = std::is_same_v<system_clock::duration, std::chrono::nanoseconds>;
    const struct {
        const char* text;
        std::chrono::system_clock::time_point at;
    } good[] = {
        { "2026-12-16T10:00:00Z", utc(2026, 12, 16, 10, 0, 0) },
        { "2026-12-16T10:00Z", utc(2026, 12, 16, 10, 0, 0) },
        { "2026-12-16T11:00:00+01:00", utc(2026, 12, 16, 10, 0, 0) },
        { "2026-12-16T00:30:00-14:00", utc(2026, 12, 16, 14, 30, 0) },
        { "2026-12-16T10:00:00.250Z", utc(2026, 12, 16, 10, 0, 0) + 250ms },
        { "0000-01-01T00:00:00Z", nanosecondClock ? system_clock::time_point::min() : utc(0, 1, 1, 0, 0, 0) },
        { "9999-12-31T23:59:59Z", nanosecondClock ? system_clock::time_point::max() : utc(9999, 12, 31, 23, 59, 59) },
        { "1677-09-21T00:00:00Z", nanosecondClock ? system_clock::time_point::min() : utc(1677, 9, 21, 0, 0, 0) },
        { "2024-02-29T12:00:00Z", utc(2024, 2, 29, 12, 0, 0) },
    };
    for (const auto& c : good) {
        const auto at = labmodel::parseIsoTime(c.text);
        ASSERT_TRUE(at) << c.text;
        EXPECT_EQ(*at, c.at) << c.text;
    }
    // Without an offset: the server's local time, as the lab's own times are.
    EXPECT_TRUE(labmodel::parseIsoTime("2008-12-18T12:00:00"));

    for (const char* bad : { "9999-12-31", "2300", "", "yesterday", "2026-12-16 10:00:00Z", "2026-12-16T10:00:nanZ",
             "2026-12-16T10:00:1e1Z", "2026-12-16T10:00:00+25:00", "2026-12-16T10:00:00+99:99",
             "2026-12-16T10:00:00+14:01", "2026-12-16T10:00:00+0100", "2026-13-01T00:00:00Z", "2026-02-30T00:00:00Z",
             "2026-12-16T24:00:00Z", "2026-12-16T10:60:00Z", "2026-12-16T10:00:00.Z", " 2026-12-16T10:00:00Z",
             "2026-12-16T10:00:00Z ", "+2026-12-16T10:00:00Z", "20261-12-16T10:00:00Z" }) {
        EXPECT_FALSE(labmodel::parseIsoTime(bad)) << bad;
    }
}

TEST(UtcText, ToTheMillisecond)
{
    using std::chrono::system_clock;
    EXPECT_EQ(labmodel::utcText(system_clock::time_point(std::chrono::milliseconds(1'800'000'000'250))),
        "2027-01-15T08:00:00.250Z");
#ifndef _WIN32 // Windows' C library has no calendar before 1970
    EXPECT_EQ(labmodel::utcText(system_clock::time_point(std::chrono::milliseconds(-1))), "1969-12-31T23:59:59.999Z");
#endif
}
