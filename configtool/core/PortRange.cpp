#include "configtool/core/PortRange.h"

#include <algorithm>

namespace portrange {

std::string boundedPort(std::string_view text)
{
    std::string digits;
    for (const char c : text) {
        if (c >= '0' && c <= '9')
            digits += c;
    }
    while (digits.size() > 1 && digits.front() == '0')
        digits.erase(0, 1);
    // Past five digits every number is above the range; this also keeps stoi from overflowing.
    if (digits.size() > 5)
        return std::to_string(kHighestPort);
    const int value = digits.empty() ? 0 : std::stoi(digits);
    return std::to_string(std::clamp(value, kLowestPort, kHighestPort));
}

} // namespace portrange
