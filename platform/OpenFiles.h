// The limit on open files of the process, which bounds how many connections a server can keep.
#pragma once

#include <cstddef>
#include <optional>

namespace platform {

// Raises the limit toward wanted as far as the system allows (a service starts with 1024 on
// Linux), and returns the open files now allowed; nothing when no such limit applies (Windows
// has none for sockets and files that a server would meet).
std::optional<std::size_t> raiseOpenFileLimit(std::size_t wanted);

} // namespace platform
