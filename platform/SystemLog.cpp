#include "platform/SystemLog.h"

#include "platform/ProgramDirectory.h"

#include <mutex>
#include <syslog.h>

namespace platform {

namespace {

std::mutex g_sinkMutex; // guards g_sink
LogSink g_sink;

void write(int priority, const std::string& line)
{
    {
        std::lock_guard lock(g_sinkMutex);
        if (g_sink) {
            g_sink(priority, line);
            return;
        }
    }
    static const std::string ident = [] {
        const std::string path = programPath();
        const auto slash = path.rfind('/');
        return slash == std::string::npos ? path : path.substr(slash + 1);
    }();
    static std::once_flag opened;
    std::call_once(opened, [] { ::openlog(ident.c_str(), LOG_PID, LOG_DAEMON); });
    ::syslog(priority, "%s", line.c_str());
}

} // namespace

void logError(const std::string& message)
{
    write(LOG_ERR, message);
}

void logWarning(const std::string& caption, const std::string& message)
{
    write(LOG_WARNING, caption + ": " + message);
}

void setLogSink(LogSink sink)
{
    std::lock_guard lock(g_sinkMutex);
    g_sink = std::move(sink);
}

} // namespace platform
