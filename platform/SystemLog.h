// The operator's channel of the web server: errors and warnings go to the system's log (syslog,
// which journald collects; the Application event log on Windows), never to a dialog that
// would hold a request until someone answers it. Run by hand, outside systemd or the service
// manager, the program also writes them to its standard error.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace platform {

// One error, warning or note for the operator. The ident is the program's file name. The same
// line again within a minute is not written; the next one written after that says how often
// it came meanwhile. A note tells how the program runs where nothing is wrong: a plain line,
// shown without a mark of trouble.
void logError(const std::string& message);
void logWarning(const std::string& caption, const std::string& message);
void logInfo(const std::string& message);

// Priorities of the lines, with syslog's numbers.
inline constexpr int kLogError = 3; // LOG_ERR
inline constexpr int kLogWarning = 4; // LOG_WARNING
inline constexpr int kLogInfo = 6; // LOG_INFO

// Tests replace the sink to read what the program reports, every line, before the repeats
// are filtered; an empty function restores the system's log. The sink receives the priority
// (kLogError, kLogWarning, kLogInfo) and the full line.
using LogSink = std::function<void(int priority, const std::string& line)>;
void setLogSink(LogSink sink);

// Keeps a line that repeats from flooding the log: each distinct line is let through at most
// once per interval; the first one let through after repeats carries their count.
class RepeatFilter {
public:
    using Clock = std::chrono::steady_clock;

    explicit RepeatFilter(Clock::duration interval = std::chrono::minutes(1), std::size_t remembered = 1000);

    // The text to write for line, or nothing when it repeats within the interval.
    std::optional<std::string> pass(const std::string& line, Clock::time_point now);

private:
    struct Seen {
        Clock::time_point written; // when the line was last let through
        unsigned long held = 0; // repeats not written since
    };

    Clock::duration interval_;
    std::size_t remembered_; // distinct lines kept at most; the oldest are forgotten first
    std::mutex mutex_; // guards seen_
    std::map<std::string, Seen> seen_;
};

} // namespace platform
