// The regional settings of dates and times, and decimal numbers read the same everywhere.
#pragma once

#include <array>
#include <ctime>
#include <string>

namespace platform {

// strftime of the time in the regional settings for dates and times: LC_TIME of the process's
// environment on Linux (read once, from the environment itself: the pages do not rely on the
// program having set the C library's global locale); on Windows the user's short date format
// for "%x" and long time format for "%X".
std::string formatRegionalTime(const char* format, const std::tm& time);

// How the regional settings write "%x" and "%X", for a page that writes times itself: the two
// strftime patterns, with only single conversions in them (%r, %T, %D, %R and %F written out,
// the E and O modifiers dropped; "%-d" and the like stand for a number without its leading
// zero), and the names they may use. UTF-8. On Linux from LC_TIME as formatRegionalTime reads
// it; on Windows the user's short date and long time formats put into strftime's terms (where
// Windows cannot tell them, "%m/%d/%y" and "%H:%M:%S").
struct RegionalTimeFormat {
    std::string date; // "%x"
    std::string time; // "%X"
    std::array<std::string, 12> months; // %b, January first
    std::array<std::string, 12> monthNames; // %B
    std::array<std::string, 7> days; // %a, Sunday first
    std::array<std::string, 7> dayNames; // %A
    std::string am; // %p before noon
    std::string pm; // %p after it
};
RegionalTimeFormat regionalTimeFormat();

// strtod in the C locale, whatever LC_NUMERIC the regional settings chose; end, when given,
// receives where the number ended.
double parseCDecimal(const char* text, char** end = nullptr);

} // namespace platform
