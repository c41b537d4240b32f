/*
 * Passes the operator's lines from three entry points through one shared path. An installed sink
 * takes the line and ends its way there. Otherwise the repeat filter decides whether it reaches
 * the system's log and, for a program run by hand, standard error. The sink and the filter's
 * memory are shared between threads, each behind its own mutex.
 */
#include "platform/SystemLog.h"

#include "platform/ProgramDirectory.h"
#include "platform/SystemLogBackend.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

namespace platform {

const std::string& logIdent()
{
    static const std::string name = std::filesystem::path(programPath()).filename().string();
    return name;
}

namespace {

std::mutex g_sinkMutex; // guards g_sink
LogSink g_sink;

void write(int priority, const std::string& line)
{
    {
        // The sink runs with the mutex held, so it must not log or call setLogSink itself.
        std::lock_guard lock(g_sinkMutex);
        if (g_sink) {
            g_sink(priority, line);
            return;
        }
    }
    // One filter serves all priorities, and the priority is not part of its key.
    static RepeatFilter repeats;
    const auto text = repeats.pass(line, RepeatFilter::Clock::now());
    if (!text)
        return;
    writeSystemLog(priority, *text);
    if (mirrorToStandardError())
        std::fprintf(stderr, "%s: %s%s\n", logIdent().c_str(), priority == kLogError ? "error: " : "", text->c_str());
}

} // namespace

void logError(const std::string& message)
{
    write(kLogError, message);
}

void logWarning(const std::string& caption, const std::string& message)
{
    write(kLogWarning, caption + ": " + message);
}

void logInfo(const std::string& message)
{
    write(kLogInfo, message);
}

void setLogSink(LogSink sink)
{
    std::lock_guard lock(g_sinkMutex);
    g_sink = std::move(sink);
}

// At least one line is remembered, because pass erases the oldest entry when full and needs one to
// exist.
RepeatFilter::RepeatFilter(Clock::duration interval, std::size_t remembered)
    : interval_(interval)
    , remembered_(std::max<std::size_t>(1, remembered))
{
}

std::optional<std::string> RepeatFilter::pass(const std::string& line, Clock::time_point now)
{
    std::lock_guard lock(mutex_);
    const auto found = seen_.find(line);
    // Repeats do not move the time of writing: with a minute's interval, a line written at 0 s and
    // held at 10 s and 30 s comes out at 70 s with "(repeated 2 times since last logged)".
    if (found != seen_.end() && now - found->second.written < interval_) {
        ++found->second.held;
        return std::nullopt;
    }
    std::string text = line;
    if (found != seen_.end()) {
        if (found->second.held > 0)
            text += " (repeated "
                + (found->second.held == 1 ? std::string("once") : std::to_string(found->second.held) + " times")
                + " since last logged)";
        found->second = { now, 0 };
        return text;
    }
    if (seen_.size() >= remembered_) {
        // Forgetting a line also drops its count of held repeats.
        const auto oldest = std::min_element(seen_.begin(), seen_.end(),
            [](const auto& a, const auto& b) { return a.second.written < b.second.written; });
        seen_.erase(oldest);
    }
    seen_.emplace(line, Seen { now, 0 });
    return text;
}

} // namespace platform
