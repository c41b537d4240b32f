// The web server's port as the tool's port field holds it, on both faces, and as
// PellidorSettings accepts it: 80 to 65535.
#pragma once

#include <string>
#include <string_view>

namespace portrange {

inline constexpr int kLowestPort = 80;
inline constexpr int kHighestPort = 65535;

// A field's text held to the range: its digits read as a number, clamped, in decimal. A value
// above the range becomes 65535; one below it, the empty text included, becomes 80.
std::string boundedPort(std::string_view text);

} // namespace portrange
