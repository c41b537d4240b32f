// Random bytes from the operating system, for what must not be guessed (session ids).
#pragma once

#include <cstddef>

namespace platform {

// Fills the buffer (getrandom; BCryptGenRandom on Windows). Throws std::system_error.
void fillRandom(void* buffer, std::size_t size);

} // namespace platform
