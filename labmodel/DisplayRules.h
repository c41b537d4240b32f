// How the stored texts of the experiment tables read on the pages: decimal numbers with either
// decimal separator, day numbers as local dates and times, and progress percentages.
#pragma once

#include <optional>
#include <string>

namespace labmodel {

// Decimal text to number. "," is the decimal point when the text holds no "."; otherwise the
// text is read as strtod reads it in the "C" locale, whatever locale the process runs in:
// leading blanks skipped, reading stops at the first character that does not fit, and 0 when
// nothing converts. Only the first 19 characters count (the longest day-number text).
double parseDecimal(const std::string& text);

// A day-number text (days since 30 December 1899, "," as decimal point when there is no ".")
// as the pages show it: the short date, a blank and the long time of the process's regional
// settings (LC_TIME), or the date alone at exactly midnight. A text that denotes no date
// between the years 1 and 9999 is shown as it stands.
std::string dayNumberDisplay(const std::string& text);

// The value of a text that is a decimal number as a whole ("," as decimal point when there is
// no "."): nothing for any other text, "(NULL)", "--.-" and blanks around the number included.
std::optional<double> decimalNumber(const std::string& text);

// A day-number text as ISO 8601 local date and time ("2008-12-18T12:00:00", no zone: the
// outside application stores none); nothing when the text is not a day number of the years 1
// to 9999.
std::optional<std::string> dayNumberIso(const std::string& text);

// Seconds of a duration text "hh:mm:ss" (hours past 24 too) or "mm:ss"; nothing otherwise.
std::optional<long> durationSeconds(const std::string& text);

// The percentage of a progress text: a whole decimal number with an optional sign and nothing
// else. Throws std::invalid_argument for any other text, the empty text and "(NULL)" included.
int progressPercent(const std::string& text);

} // namespace labmodel
