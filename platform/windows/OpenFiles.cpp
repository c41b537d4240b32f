#include "platform/OpenFiles.h"

namespace platform {

std::optional<std::size_t> raiseOpenFileLimit(std::size_t)
{
    // Sockets and SQLite's files are kernel handles, bounded by memory only; the C runtime's
    // table of descriptors (which a server here does not use for them) is the only fixed one.
    return std::nullopt;
}

} // namespace platform
