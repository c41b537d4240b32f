/*
 * Reads the date and time conventions of the user's locale and formats times by them, without
 * changing the process-wide locale. Patterns are broken down until they hold simple conversions,
 * and the locale's texts are brought to UTF-8 on the way. Number parsing goes the other way and is
 * tied to the C locale.
 */
#include "platform/RegionalSettings.h"

#include <clocale>
#include <cstdlib>
#include <langinfo.h>
#include <locale.h>
#include <string_view>

namespace platform {

namespace {

// Made once, at first use, and kept for the life of the process. When the environment names a
// locale that is not installed, newlocale returns null and the C locale takes its place.
locale_t regionalTimeLocale()
{
    static const locale_t locale = [] {
        locale_t fromEnvironment = ::newlocale(LC_TIME_MASK, "", static_cast<locale_t>(nullptr));
        return fromEnvironment ? fromEnvironment : ::newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(nullptr));
    }();
    return locale;
}

// A text of the locale's: UTF-8 as it is; a locale of another character set is taken for
// Latin-1.
std::string utf8Of(std::string_view text)
{
    std::size_t at = 0;
    bool valid = true;
    while (valid && at < text.size()) {
        const auto lead = static_cast<unsigned char>(text[at]);
        // The lead byte tells the length of the sequence; 0 marks a byte that cannot start one.
        const std::size_t length = lead < 0x80 ? 1
            : (lead >> 5) == 0x6               ? 2
            : (lead >> 4) == 0xE               ? 3
            : (lead >> 3) == 0x1E              ? 4
                                               : 0;
        valid = length != 0 && at + length <= text.size();
        // Continuation bytes must have the form 10xxxxxx. A Latin-1 "März" fails here: 0xE4
        // announces three bytes, but "r" follows.
        for (std::size_t i = 1; valid && i < length; ++i)
            valid = (static_cast<unsigned char>(text[at + i]) & 0xC0) == 0x80;
        at += length;
    }
    if (valid)
        return std::string(text);
    std::string utf8;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            utf8 += c;
        } else {
            // Latin-1 codes equal the Unicode ones, so two bytes suffice: 0xE4 becomes 0xC3 0xA4.
            utf8 += static_cast<char>(0xC0 | byte >> 6);
            utf8 += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return utf8;
}

std::string langinfo(nl_item item)
{
    return utf8Of(::nl_langinfo_l(item, regionalTimeLocale()));
}

// The pattern with its composite conversions written out and the E and O modifiers dropped.
std::string singleConversions(std::string_view pattern, int depth = 0)
{
    // "%Od.%m.%Y" becomes "%d.%m.%Y", and "%T" becomes "%H:%M:%S".
    std::string out;
    for (std::size_t at = 0; at < pattern.size(); ++at) {
        if (pattern[at] != '%' || at + 1 == pattern.size()) {
            out += pattern[at];
            continue;
        }
        std::size_t next = at + 1;
        std::string flags;
        // Flags stay with a simple conversion, so "%-d" is kept whole; those before a composite
        // are dropped.
        while (next < pattern.size() && std::string_view("-_0^#").find(pattern[next]) != std::string_view::npos)
            flags += pattern[next++];
        while (next < pattern.size() && (pattern[next] == 'E' || pattern[next] == 'O'))
            ++next;
        if (next == pattern.size())
            break;
        const char conversion = pattern[next];
        at = next;
        std::string composite;
        switch (conversion) {
        case 'r':
            composite = langinfo(T_FMT_AMPM);
            // Locales without a 12-hour clock may leave this pattern empty.
            if (composite.empty())
                composite = "%I:%M:%S %p";
            break;
        case 'T':
            composite = "%H:%M:%S";
            break;
        case 'D':
            composite = "%m/%d/%y";
            break;
        case 'R':
            composite = "%H:%M";
            break;
        case 'F':
            composite = "%Y-%m-%d";
            break;
        case 'x':
            composite = langinfo(D_FMT);
            break;
        case 'X':
            composite = langinfo(T_FMT);
            break;
        default:
            // "%%" also passes here unchanged, so a literal percent sign stays escaped.
            out += '%' + flags + conversion;
            continue;
        }
        // The depth bound ends the recursion if a locale's pattern refers back to itself; a
        // composite nested deeper than that is left out.
        if (depth < 3)
            out += singleConversions(composite, depth + 1);
    }
    return out;
}

} // namespace

RegionalTimeFormat regionalTimeFormat()
{
    RegionalTimeFormat format;
    format.date = singleConversions("%x");
    format.time = singleConversions("%X");
    for (int month = 0; month < 12; ++month) {
        // The indexes match tm_mon (0 is January), and those of the days below match tm_wday (0 is
        // Sunday).
        format.months[static_cast<std::size_t>(month)] = langinfo(static_cast<nl_item>(ABMON_1 + month));
        format.monthNames[static_cast<std::size_t>(month)] = langinfo(static_cast<nl_item>(MON_1 + month));
    }
    for (int day = 0; day < 7; ++day) {
        format.days[static_cast<std::size_t>(day)] = langinfo(static_cast<nl_item>(ABDAY_1 + day));
        format.dayNames[static_cast<std::size_t>(day)] = langinfo(static_cast<nl_item>(DAY_1 + day));
    }
    format.am = langinfo(AM_STR);
    format.pm = langinfo(PM_STR);
    return format;
}

std::string formatRegionalTime(const char* format, const std::tm& time)
{
    char text[128] = {};
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-y2k"
    ::strftime_l(text, sizeof text, format, &time, regionalTimeLocale());
#pragma GCC diagnostic pop
    return text;
}

// The decimal sign is a point whatever the user's locale: under one with a comma, plain strtod
// could stop at the 1 of "1.5".
double parseCDecimal(const char* text, char** end)
{
    static const locale_t cLocale = ::newlocale(LC_ALL_MASK, "C", nullptr);
    return ::strtod_l(text, end, cLocale);
}

} // namespace platform
