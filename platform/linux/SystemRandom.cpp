/*
 * Fills a buffer from the kernel's random generator, or throws.
 */
#include "platform/SystemRandom.h"

#include <cerrno>
#include <sys/random.h>
#include <system_error>

namespace platform {

void fillRandom(void* buffer, std::size_t size)
{
    auto* bytes = static_cast<unsigned char*>(buffer);
    std::size_t have = 0;
    while (have < size) {
        // May return fewer bytes than asked, or be interrupted by a signal: the loop goes on from
        // the bytes it has.
        const ssize_t got = ::getrandom(bytes + have, size - have, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw std::system_error(errno, std::generic_category(), "getrandom");
        }
        have += static_cast<std::size_t>(got);
    }
}

} // namespace platform
