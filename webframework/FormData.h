// The fields of an "application/x-www-form-urlencoded" body, and a path's segment decoded.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace webframework {

// Name to value, decoded ('+' and %XX); a repeated name keeps its last value. Nothing when a
// %-escape is malformed.
std::optional<std::map<std::string, std::string>> parseFormData(std::string_view body);
// %XX decoded ('+' stays); nothing when an escape is malformed.
std::optional<std::string> decodePathSegment(std::string_view segment);

} // namespace webframework
