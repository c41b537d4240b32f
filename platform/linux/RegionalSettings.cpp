#include "platform/RegionalSettings.h"

#include <clocale>
#include <cstdlib>
#include <locale.h>

namespace platform {

namespace {

locale_t regionalTimeLocale()
{
    static const locale_t locale = [] {
        locale_t fromEnvironment = ::newlocale(LC_TIME_MASK, "", static_cast<locale_t>(nullptr));
        return fromEnvironment ? fromEnvironment : ::newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(nullptr));
    }();
    return locale;
}

} // namespace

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

double parseCDecimal(const char* text, char** end)
{
    static const locale_t cLocale = ::newlocale(LC_ALL_MASK, "C", nullptr);
    return ::strtod_l(text, end, cLocale);
}

} // namespace platform
