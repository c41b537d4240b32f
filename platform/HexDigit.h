// The value of one hex digit, either case: what the percent decoder of form fields and paths
// and the trail's hex texts read.
#pragma once

namespace platform {

// 0 to 15; -1 for a character that is no hex digit.
constexpr int hexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace platform
