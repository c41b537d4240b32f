// How the stored texts of the experiment tables read on the pages: decimal numbers with either
// decimal separator, day numbers as local dates and times, and progress percentages.
#pragma once

#include <ctime>
#include <optional>
#include <string>

namespace labfile {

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

// The value of a text that is a decimal number ("," as decimal point when there is no "."),
// blanks around it allowed, as the observer shows "37.0 " beside its neighbours: nothing for
// any other text, "(NULL)" and "--.-" included.
std::optional<double> decimalNumber(const std::string& text);

// The civil date and time (tm_year to tm_sec) of a text that is a decimal number as
// decimalNumber takes it, read as a day number: the outside application's local time, which it
// stores without a zone. Nothing when the text is not a day number of the years 1 to 9999.
std::optional<std::tm> dayNumberTime(const std::string& text);

// Seconds of a duration text as instruments write them: "hh:mm:ss" (hours past 24 too),
// "mm:ss", a day count before a clock ("1 d 02:00:00", "2 days 02:00:00"), or numbers with
// units ("2h 30min", "1 h 5 min 20 s", "45 min", "90 sec"). Blanks around are allowed; nothing
// for any other text.
std::optional<long> durationSeconds(const std::string& text);

// The percentage of a progress text: a whole decimal number with an optional sign and nothing
// else. Throws std::invalid_argument for any other text, the empty text and "(NULL)" included.
int progressPercent(const std::string& text);
// Whether progressPercent takes the text.
bool isProgressPercent(const std::string& text);

// How each column of the status row shows on the observer page ("-" for no value).
std::string activityShown(const std::string& stored); // "Waiting for Service" for "(NULL)" and "0"
std::string noneForNull(const std::string& stored); // timetogo, timeactive
std::string noneForNullOrEmpty(const std::string& stored); // measureinterval, shaking, variation
std::string startOrEndShown(const std::string& stored); // timestart, timetarget: an empty text is day 0
std::string momentShown(const std::string& stored); // measureat, variationat: an empty text is no value
std::string flagOfStatusRow(const std::string& stored); // twofilters, secure: "0" for no value

// A stored text that holds a value: "(NULL)", the empty text and "-" hold none.
std::optional<std::string> valueOf(const std::string& stored);

} // namespace labfile
