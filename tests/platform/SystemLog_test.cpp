// The repeat filter of the operator's log: a line that comes again and again is written once
// a minute, with the count of what was held back.
#include "platform/SystemLog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

using platform::RepeatFilter;
using namespace std::chrono_literals;

TEST(RepeatFilter, WritesARepeatedLineOnceAMinuteWithItsCount)
{
    RepeatFilter filter;
    const RepeatFilter::Clock::time_point start {};
    const std::string missing = "Database Error: Can't find the database file!";
    EXPECT_EQ(filter.pass(missing, start), missing);
    for (int i = 1; i <= 2000; ++i)
        EXPECT_EQ(filter.pass(missing, start + i * 1ms), std::nullopt);
    EXPECT_EQ(filter.pass("another line", start + 2s), "another line"); // lines are told apart
    EXPECT_EQ(filter.pass(missing, start + 61s), missing + " (repeated 2000 times since last logged)");
    EXPECT_EQ(filter.pass(missing, start + 62s), std::nullopt);
    EXPECT_EQ(filter.pass(missing, start + 200s), missing + " (repeated once since last logged)");
    EXPECT_EQ(filter.pass(missing, start + 300s), missing);
}

TEST(RepeatFilter, ForgetsTheOldestLinesBeyondItsMemory)
{
    RepeatFilter filter(1min, 2);
    const RepeatFilter::Clock::time_point start {};
    EXPECT_TRUE(filter.pass("a", start));
    EXPECT_TRUE(filter.pass("b", start + 1s));
    EXPECT_TRUE(filter.pass("c", start + 2s)); // "a" is forgotten
    EXPECT_TRUE(filter.pass("a", start + 3s));
    EXPECT_FALSE(filter.pass("c", start + 4s));
}
