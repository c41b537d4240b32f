/*
 * Raises the process's soft limit on open files towards a wanted number and reports the limit then
 * in force.
 */
#include "platform/OpenFiles.h"

#include <algorithm>
#include <sys/resource.h>

namespace platform {

std::optional<std::size_t> raiseOpenFileLimit(std::size_t wanted)
{
    rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return std::nullopt;
    const rlim_t target = static_cast<rlim_t>(wanted);
    // A limit that is already high enough stays. With 1024 soft, 2048 hard and 4096 wanted, the
    // result is 2048.
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < target) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max == RLIM_INFINITY ? target : std::min(target, limit.rlim_max);
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    // No number means either unlimited or unreadable.
    if (limit.rlim_cur == RLIM_INFINITY)
        return std::nullopt;
    return static_cast<std::size_t>(limit.rlim_cur);
}

} // namespace platform
