// How stored texts read: decimal numbers with either separator, day numbers as dates and
// times (in the C locale, as the test runs), and progress percentages.
#include "labfile/DisplayRules.h"

#include <gtest/gtest.h>

#include <stdexcept>

using labfile::dayNumberDisplay;
using labfile::parseDecimal;
using labfile::progressPercent;

TEST(ParseDecimal, Texts)
{
    const struct {
        const char* text;
        double value;
    } cases[] = {
        { "37,5", 37.5 }, { "37.5", 37.5 }, { "1,234,5", 1.234 }, { "1.234,5", 1.234 }, { " 12", 12 },
        { "-0,25", -0.25 }, { "39800,5", 39800.5 }, { "2e3", 2000 }, { "12abc", 12 }, { "abc", 0 }, { "", 0 },
        { "(NULL)", 0 }, { "-", 0 },
        { "1234567890123456789,5", 1234567890123456789.0 }, // the comma is the 20th character
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(parseDecimal(c.text), c.value) << '"' << c.text << '"';
}

TEST(DayNumberDisplay, Cases)
{
    const struct {
        const char* text;
        const char* shown;
    } cases[] = {
        { "39800.5", "12/18/08 12:00:00" },
        { "39800", "12/18/08" },
        { "0", "12/30/99" },
        { "-1.25", "12/29/99 06:00:00" },
        { "2", "01/01/00" },
        { "39800.9999999999", "12/19/08" }, // rounds to the next midnight
        { "nan", "nan" },
        { "1e300", "1e300" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(dayNumberDisplay(c.text), c.shown) << c.text;
}

TEST(ProgressPercent, Cases)
{
    EXPECT_EQ(progressPercent("45"), 45);
    EXPECT_EQ(progressPercent("+7"), 7);
    EXPECT_EQ(progressPercent("-3"), -3);
    for (const char* bad : { "45.5", "", "(NULL)", " 45", "45 ", "4x", "99999999999" })
        EXPECT_THROW(progressPercent(bad), std::invalid_argument) << bad;
}
