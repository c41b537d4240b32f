// The regional settings of dates and times, and decimal numbers read the same everywhere.
#pragma once

#include <ctime>
#include <string>

namespace platform {

// strftime of the time in the regional settings for dates and times: LC_TIME of the process's
// environment on Linux (read once, from the environment itself: the pages do not rely on the
// program having set the C library's global locale); on Windows the user's short date format
// for "%x" and long time format for "%X".
std::string formatRegionalTime(const char* format, const std::tm& time);

// strtod in the C locale, whatever LC_NUMERIC the regional settings chose; end, when given,
// receives where the number ended.
double parseCDecimal(const char* text, char** end = nullptr);

} // namespace platform
