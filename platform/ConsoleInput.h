// Reading what the user types at a terminal without showing it (a password).
#pragma once

#include <optional>
#include <string>

namespace platform {

// One line from standard input, without its line break, UTF-8. Typed at a terminal or console
// the characters are not echoed; from a pipe or file the line is read as it is. Nothing at
// the end of the input.
std::optional<std::string> readHiddenLine();

} // namespace platform
