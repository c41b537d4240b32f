/*
 * Fills the caller's buffer with random bytes from the system's preferred generator, or throws.
 */
#include "platform/SystemRandom.h"

#include <system_error>
// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on

namespace platform {

void fillRandom(void* buffer, std::size_t size)
{
    const NTSTATUS status = ::BCryptGenRandom(
        nullptr, static_cast<PUCHAR>(buffer), static_cast<ULONG>(size), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    // An NTSTATUS is negative for warnings and errors.
    if (status < 0)
        throw std::system_error(static_cast<int>(status), std::system_category(), "BCryptGenRandom");
}

} // namespace platform
