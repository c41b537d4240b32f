// syslog, which journald collects; under systemd the standard error reaches the journal too.
#include "platform/SystemLog.h"
#include "platform/SystemLogBackend.h"

#include <cstdlib>
#include <mutex>
#include <syslog.h>

static_assert(platform::kLogError == LOG_ERR && platform::kLogWarning == LOG_WARNING && platform::kLogInfo == LOG_INFO);

namespace platform {

void writeSystemLog(int priority, const std::string& text)
{
    static std::once_flag opened;
    std::call_once(opened, [] { ::openlog(logIdent().c_str(), LOG_PID, LOG_DAEMON); });
    ::syslog(priority, "%s", text.c_str());
}

bool mirrorToStandardError()
{
    static const bool mirror = std::getenv("JOURNAL_STREAM") == nullptr;
    return mirror;
}

} // namespace platform
