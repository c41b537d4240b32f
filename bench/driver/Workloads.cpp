#include "bench/driver/Workloads.h"

#include "bench/driver/Browser.h"
#include "bench/driver/SqlLimit.h"
#include "bench/driver/Stats.h"
#include "tools/labsim/ExperimentRun.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <iostream>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace bench {

namespace {

using namespace std::chrono_literals;
using Seconds = std::chrono::duration<double>;

constexpr double kDesignedStopWaitMs = 2000; // the observer's wait after finding a stopped experiment
constexpr int kObserverSlot = 1;

Clock::time_point after(double seconds)
{
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(Seconds(seconds));
}

asio::awaitable<void> sleepUntil(Clock::time_point when)
{
    asio::steady_timer timer(co_await asio::this_coro::executor, when);
    co_await timer.async_wait(asio::use_awaitable);
}

asio::awaitable<void> sleepFor(double seconds)
{
    co_await sleepUntil(after(seconds));
}

double uniform(std::mt19937& rng, double low, double high)
{
    return std::uniform_real_distribution<double>(low, high)(rng);
}

std::string megabytes(std::size_t bytes)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / (1024.0 * 1024.0));
    return text;
}

std::string fixed(double value, int decimals = 3)
{
    char text[48];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// The span of time whose actions count.
struct Window {
    Clock::time_point from;
    Clock::time_point until;
    bool contains(Clock::time_point at) const { return at >= from && at < until; }
};

// What the browsers of one load, or of one phase of it, met.
struct Outcome {
    Latencies actions; // every page action, designed waits taken out
    Latencies logins;
    std::map<std::string, Latencies> byKind;
    std::size_t errors = 0;
    std::map<std::string, std::size_t> errorKinds;
    std::size_t designedWaits = 0;

    void fail(const std::string& what)
    {
        ++errors;
        ++errorKinds[what];
    }
    std::string errorText() const
    {
        std::string text;
        for (const auto& [what, count] : errorKinds)
            text += (text.empty() ? "" : "; ") + what + " x" + std::to_string(count);
        return text;
    }
};

// Where a browser's actions go: to the outcome of the phase in which they started (none
// outside every phase); logins always to the logins' outcome. Browsers stop at until.
struct Recorder {
    std::vector<std::pair<Window, Outcome*>> phases;
    Outcome* logins = nullptr;
    Clock::time_point until;

    Outcome* at(Clock::time_point when) const
    {
        for (const auto& [window, outcome] : phases) {
            if (window.contains(when))
                return outcome;
        }
        return nullptr;
    }
    bool over() const { return Clock::now() >= until; }
};

std::string_view statusOfEntry(std::string_view entry)
{
    const std::size_t at = entry.rfind(" - ");
    return at == std::string_view::npos ? std::string_view() : entry.substr(at + 3);
}

// A slot whose experiment is under way, as a user would pick one from the list; -1 for none.
int chooseSlotIndex(const std::string& html, std::mt19937& rng)
{
    std::vector<int> candidates;
    const auto entries = page::deviceEntries(html);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string_view status = statusOfEntry(entries[i]);
        if (entries[i].find("not") == std::string::npos && (status == "running" || status == "paused"))
            candidates.push_back(static_cast<int>(i));
    }
    if (candidates.empty())
        return -1;
    return candidates[std::uniform_int_distribution<std::size_t>(0, candidates.size() - 1)(rng)];
}

// One page action of a browser: the submit and the page it leads to. A refresh that found a
// stopped experiment waits 2000 ms by design; that wait is taken out of the figure and counted.
asio::awaitable<bool> act(Browser& browser, const Recorder& recorder, const char* kind, std::string_view control,
    std::string_view event, std::string extra = {})
{
    const auto start = Clock::now();
    Outcome* outcome = recorder.at(start);
    std::string failure;
    try {
        co_await browser.submit(control, event, extra);
    } catch (const RequestError& e) {
        failure = std::string(kind) + ": " + e.what();
    }
    if (!failure.empty()) {
        if (outcome)
            outcome->fail(failure);
        co_return false;
    }
    double ms = millisecondsSince(start);
    if (page::isObserver(browser.html()) && page::text(browser.html(), "ActivityLabel1") == "stopped"
        && ms >= kDesignedStopWaitMs) {
        ms -= kDesignedStopWaitMs;
        if (outcome)
            ++outcome->designedWaits;
    }
    if (outcome) {
        outcome->actions.add(ms);
        outcome->byKind[kind].add(ms);
    }
    // BENCH_SLOW_MS, read once: actions at least this slow are traced.
    static const double slowTraceMs = [] {
        const char* value = std::getenv("BENCH_SLOW_MS");
        return value ? std::atof(value) : std::numeric_limits<double>::infinity();
    }();
    if (ms >= slowTraceMs)
        std::cerr << "SLOW " << std::chrono::duration<double>(start.time_since_epoch()).count() << ' ' << kind << ' '
                  << ms << " activity=" << page::text(browser.html(), "ActivityLabel1") << '\n';
    co_return true;
}

asio::awaitable<bool> login(Browser& browser, const Recorder& recorder)
{
    const auto start = Clock::now();
    std::string failure;
    try {
        co_await browser.login();
    } catch (const RequestError& e) {
        failure = std::string("login: ") + e.what();
    }
    if (!failure.empty()) {
        if (Outcome* outcome = recorder.at(start))
            outcome->fail(failure);
        co_return false;
    }
    if (recorder.logins)
        recorder.logins->logins.add(millisecondsSince(start));
    co_return true;
}

// After a failed action: the page again, or a new session when the page is gone.
asio::awaitable<void> recover(Browser& browser, const Recorder& recorder)
{
    while (!recorder.over()) {
        bool loaded = false;
        try {
            co_await browser.load();
            loaded = true;
        } catch (const RequestError&) {
        }
        if (loaded || co_await login(browser, Recorder { {}, nullptr, recorder.until }))
            co_return;
        co_await sleepFor(1);
    }
}

// A user who clicks around, about one action a second: refreshes the list, opens slots whose
// experiment is under way, lets the observer refresh, closes it. While active is false the
// user only waits.
asio::awaitable<void> clickAround(
    Target target, int seed, const Recorder& recorder, const std::atomic<bool>* active = nullptr)
{
    std::mt19937 rng(static_cast<unsigned>(seed));
    Browser browser(co_await asio::this_coro::executor, target.server, target.credentials);
    co_await sleepFor(uniform(rng, 0, 1));
    while (!recorder.over() && !co_await login(browser, recorder))
        co_await sleepFor(1);
    while (!recorder.over()) {
        co_await sleepFor(uniform(rng, 0.5, 1.5));
        if (recorder.over())
            break;
        if (active && !active->load())
            continue;
        bool ok = true;
        const std::string& html = browser.html();
        if (page::isObserver(html)) {
            if (page::timerRunning(html) && uniform(rng, 0, 1) < 0.7)
                ok = co_await act(browser, recorder, "refresh", "IWTimer1", "timer");
            else
                ok = co_await act(browser, recorder, "close", "IWbtnClose", "click");
        } else {
            const int slot = chooseSlotIndex(html, rng);
            if (slot >= 0 && uniform(rng, 0, 1) < 0.6)
                ok = co_await act(
                    browser, recorder, "open", "IWbtnOpen", "click", "IWDevicebox1=" + std::to_string(slot));
            else
                ok = co_await act(browser, recorder, "list", "IWbtnRefresh", "click");
        }
        if (!ok)
            co_await recover(browser, recorder);
    }
}

// The outcome's figures for the log, written at once: the shares of a run log side by side.
void printOutcome(const std::string& name, const Outcome& outcome)
{
    std::ostringstream text;
    text << name << ": " << outcome.actions.summary() << ", errors " << outcome.errors;
    if (outcome.errors)
        text << " (" << outcome.errorText() << ")";
    text << ", designed waits taken out " << outcome.designedWaits << '\n';
    for (const auto& [kind, latencies] : outcome.byKind)
        text << "  " << kind << ": " << latencies.summary() << '\n';
    if (outcome.logins.count())
        text << "  login: " << outcome.logins.summary() << '\n';
    std::cerr << text.str() << std::flush;
}

// Runs the io_context until the deadline; coroutines still waiting then are abandoned.
void runUntil(asio::io_context& io, Clock::time_point deadline)
{
    io.run_until(deadline);
    io.stop();
}

Clock::duration span(double seconds)
{
    return std::chrono::duration_cast<Clock::duration>(Seconds(seconds));
}

} // namespace

void runSqlLimit(
    const std::string& databasePath, const std::string& pageName, ConnectionPattern pattern, double seconds)
{
    const bool list = pageName == "list";
    const auto statements = [&] {
        list ? deviceListStatements(databasePath, pattern) : observerRefreshStatements(databasePath, kObserverSlot);
    };
    Latencies latencies;
    const auto warmUntil = after(0.5);
    while (Clock::now() < warmUntil)
        statements();
    const auto until = after(seconds);
    while (Clock::now() < until) {
        const auto start = Clock::now();
        statements();
        latencies.add(millisecondsSince(start));
    }
    const char* patternName = pattern == ConnectionPattern::perAction ? "action" : "operation";
    std::cerr << "sql " << pageName << " (a connection per " << patternName << "): " << latencies.summary() << '\n';
    std::cout << "RESULT sql_" << pageName << " per=" << patternName << " rate=" << fixed(1000.0 / latencies.mean(), 1)
              << " mean=" << fixed(latencies.mean()) << " p50=" << fixed(latencies.percentile(50))
              << " p99=" << fixed(latencies.percentile(99)) << std::endl;
}

void runClosedLoop(const Target& target, const std::string& pageName, double seconds)
{
    asio::io_context io(1);
    Latencies latencies;
    std::size_t errors = 0;
    std::size_t actions = 0; // every page action sent, the login and the warm-up's too
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            Browser browser(co_await asio::this_coro::executor, target.server, target.credentials);
            co_await browser.login();
            ++actions;
            if (pageName == "observer") {
                co_await browser.submit("IWbtnOpen", "click", "IWDevicebox1=" + std::to_string(kObserverSlot - 1));
                ++actions;
            }
            const auto step = [&]() -> asio::awaitable<void> {
                ++actions;
                if (pageName == "picture") {
                    const Reply picture = co_await browser.http().get("/assets/background.jpg");
                    if (picture.status != 200)
                        throw RequestError("picture answered " + std::to_string(picture.status));
                } else {
                    co_await browser.submit("IWTimer1", "timer");
                }
            };
            const auto warmUntil = after(0.5);
            while (Clock::now() < warmUntil)
                co_await step();
            const auto until = after(seconds);
            while (Clock::now() < until) {
                const auto start = Clock::now();
                try {
                    co_await step();
                    latencies.add(millisecondsSince(start));
                } catch (const RequestError&) {
                    ++errors;
                }
            }
            if (pageName == "observer" && !page::timerRunning(browser.html()))
                std::cerr << "warning: the observer's timer stopped; its refreshes did no database work\n";
        },
        [](std::exception_ptr error) {
            if (error)
                std::rethrow_exception(error);
        });
    io.run();
    std::cerr << "closed " << pageName << ": " << latencies.summary() << ", errors " << errors << '\n';
    std::cout << "RESULT closed_" << pageName << " rate=" << fixed(1000.0 / latencies.mean(), 1)
              << " mean=" << fixed(latencies.mean()) << " p50=" << fixed(latencies.percentile(50))
              << " p99=" << fixed(latencies.percentile(99)) << " errors=" << errors << " actions=" << actions
              << std::endl;
}

namespace {

// A session at the pages' own cadence. On the device list the user either lets the 30 s timer
// refresh it or opens a slot within that time; on the observer the 10 s timer refreshes it a
// few times (now and then the user clicks Pause or Stop) until the user closes it. A session
// that sleeps past the server's keep-alive time drops its connection, as a browser would.
asio::awaitable<void> cadenceSession(
    Target target, int seed, Clock::time_point startAt, const Recorder& recorder, double actionsPerHour)
{
    std::mt19937 rng(static_cast<unsigned>(seed));
    Browser browser(co_await asio::this_coro::executor, target.server, target.credentials);
    co_await sleepUntil(startAt);
    while (!recorder.over() && !co_await login(browser, recorder))
        co_await sleepFor(1);
    // Chance per observer refresh (every 10 s) that the user clicks Pause or Stop.
    const double writeChance = actionsPerHour / 360.0;
    int refreshesLeft = 0;
    while (!recorder.over()) {
        const std::string& html = browser.html();
        bool ok = true;
        double wait = 0;
        const char* kind = nullptr;
        std::string_view control;
        std::string_view event = "click";
        std::string extra;
        if (page::isObserver(html)) {
            const bool stopped = page::text(html, "ActivityLabel1") == "stopped";
            if (refreshesLeft <= 0 || stopped || !page::timerRunning(html)) {
                wait = uniform(rng, 2, 10);
                kind = "close";
                control = "IWbtnClose";
            } else if (uniform(rng, 0, 1) < writeChance) {
                wait = uniform(rng, 1, 9);
                const bool stop = uniform(rng, 0, 1) < 0.1;
                kind = stop ? "stop" : "pause";
                control = stop ? "btnStop" : "btnPause";
                if (page::disabled(html, control))
                    kind = nullptr; // the user cannot click it now
            } else {
                wait = 10;
                kind = "refresh";
                control = "IWTimer1";
                event = "timer";
                --refreshesLeft;
            }
        } else {
            const int slot = chooseSlotIndex(html, rng);
            if (slot < 0 || uniform(rng, 0, 1) < 0.5) {
                wait = 30;
                kind = "list";
                control = "IWTimer1";
                event = "timer";
            } else {
                wait = uniform(rng, 2, 30);
                kind = "open";
                control = "IWbtnOpen";
                extra = "IWDevicebox1=" + std::to_string(slot);
                refreshesLeft = std::uniform_int_distribution<int>(3, 12)(rng);
            }
        }
        if (wait >= 14)
            browser.disconnect();
        co_await sleepFor(wait);
        if (recorder.over())
            break;
        if (kind)
            ok = co_await act(browser, recorder, kind, control, event, extra);
        if (!ok)
            co_await recover(browser, recorder);
    }
}

// One step of a busy lab's ladder: the sessions by its end, the window in which they are
// measured, and what they met in it.
struct LabStep {
    int sessions;
    Window window;
    Outcome outcome;
};

// The ladder's steps from begin: each logs in its further sessions at loginsPerSecond and then
// measures all of them for seconds; the sessions of earlier steps go on meanwhile.
std::vector<LabStep> labSteps(
    const std::vector<int>& ladder, double loginsPerSecond, double seconds, Clock::time_point begin)
{
    std::vector<LabStep> steps;
    auto at = begin;
    int previous = 0;
    for (int sessions : ladder) {
        at += span((sessions - previous) / loginsPerSecond);
        steps.push_back({ sessions, { at, at + span(seconds) }, {} });
        at += span(seconds);
        previous = sessions;
    }
    return steps;
}

// Starts the share's sessions on io, each at its place in the whole run's login schedule.
void spawnLabSessions(asio::io_context& io, const Target& target, const std::vector<LabStep>& steps,
    double loginsPerSecond, const Recorder& recorder, double actionsPerHour, const LabShare& share)
{
    auto startAt = share.begin;
    int previous = 0;
    for (const LabStep& step : steps) {
        for (int number = previous + 1; number <= step.sessions; ++number) {
            if ((number - 1) % share.count == share.index)
                asio::co_spawn(io, cadenceSession(target, number, startAt, recorder, actionsPerHour), asio::detached);
            startAt += span(1.0 / loginsPerSecond);
        }
        previous = step.sessions;
        startAt = step.window.until;
    }
}

// Prints a step's figures with the server's over its window; false when the step failed, which
// ends the ladder.
bool judgeLabStep(const LabStep& step, const ProcessSample& first, const ProcessSample& last, const std::string& logins,
    double p99LimitMs)
{
    const Outcome& outcome = step.outcome;
    const double cpu = cpuShare(first, last) * 100;
    printOutcome("busy lab of " + std::to_string(step.sessions), outcome);
    std::cerr << "  server: cpu " << fixed(cpu, 0) << "% of a core, rss " << megabytes(last.rssBytes)
              << " MiB, threads " << last.threads << ", descriptors " << last.descriptors
              << "; logins so far: " << logins << '\n';
    std::cout << "RESULT lab sessions=" << step.sessions << " p50=" << fixed(outcome.actions.percentile(50))
              << " p99=" << fixed(outcome.actions.percentile(99)) << " max=" << fixed(outcome.actions.max())
              << " actions=" << outcome.actions.count() << " errors=" << outcome.errors
              << " designed=" << outcome.designedWaits << " cpu=" << fixed(cpu, 0)
              << " rss_mb=" << megabytes(last.rssBytes) << std::endl;
    return outcome.errors == 0 && outcome.actions.percentile(99) < p99LimitMs;
}

// A share's step as it travels from the share to the process that judges: a head line, the
// action times on one line, a line per kind of error, and an end line.
void writeShareStep(std::ostream& out, const LabStep& step)
{
    const Outcome& outcome = step.outcome;
    out << "STEP " << step.sessions << ' ' << outcome.designedWaits << '\n';
    for (double sample : outcome.actions.samples())
        out << sample << ' ';
    out << '\n';
    for (const auto& [what, count] : outcome.errorKinds) {
        std::string line = what;
        std::replace(line.begin(), line.end(), '\n', ' ');
        out << count << ' ' << line << '\n';
    }
    out << "END" << std::endl;
}

// Adds a share's step, as writeShareStep wrote it, to the whole run's; blocks until the share
// has written it. False when the share ended before.
bool readShareStep(std::FILE* in, Outcome& outcome)
{
    char* buffer = nullptr;
    std::size_t capacity = 0;
    const auto nextLine = [&]() -> std::optional<std::string> {
        const ssize_t length = ::getline(&buffer, &capacity, in);
        if (length < 0)
            return std::nullopt;
        return std::string(buffer, static_cast<std::size_t>(length) - (buffer[length - 1] == '\n' ? 1 : 0));
    };
    bool whole = false;
    if (const auto head = nextLine(); head && head->starts_with("STEP ")) {
        std::istringstream fields(head->substr(5));
        int sessions = 0;
        std::size_t designed = 0;
        fields >> sessions >> designed;
        outcome.designedWaits += designed;
        if (const auto times = nextLine()) {
            std::istringstream samples(*times);
            for (double sample; samples >> sample;)
                outcome.actions.add(sample);
        }
        while (const auto line = nextLine()) {
            if (*line == "END") {
                whole = true;
                break;
            }
            std::istringstream kind(*line);
            std::size_t count = 0;
            kind >> count >> std::ws;
            std::string what;
            std::getline(kind, what);
            outcome.errors += count;
            outcome.errorKinds[what] += count;
        }
    }
    std::free(buffer);
    return whole;
}

// A share of the run: this program started again with "lab-share", its standard output read
// through a pipe.
struct ShareProcess {
    pid_t pid = -1;
    std::FILE* output = nullptr;
};

ShareProcess startShare(const Target& target, const std::vector<int>& ladder, double loginsPerSecond, double seconds,
    double actionsPerHour, const LabShare& share)
{
    std::string ladderText;
    for (int sessions : ladder)
        ladderText += (ladderText.empty() ? "" : ",") + std::to_string(sessions);
    const std::vector<std::string> arguments { "pellidor-bench", "lab-share", "--port",
        std::to_string(target.server.port()), "--ladder", ladderText, "--rate", fixed(loginsPerSecond, 6), "--seconds",
        fixed(seconds, 6), "--actions-per-hour", fixed(actionsPerHour, 6), "--index", std::to_string(share.index),
        "--count", std::to_string(share.count), "--begin", std::to_string(share.begin.time_since_epoch().count()) };
    std::vector<char*> argv;
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe: " + std::string(std::strerror(errno)));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    ShareProcess process;
    const int failed = ::posix_spawn(&process.pid, "/proc/self/exe", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    if (failed != 0) {
        ::close(pipeEnds[0]);
        throw std::runtime_error("cannot start a share of the load: " + std::string(std::strerror(failed)));
    }
    process.output = ::fdopen(pipeEnds[0], "r");
    return process;
}

// Runs the share's sessions over the ladder; stepBegins is called when a step's window opens,
// stepEnds when it closes, and its false ends the run.
void driveLab(const Target& target, const std::vector<int>& ladder, double loginsPerSecond, double seconds,
    double actionsPerHour, const LabShare& share, const std::function<void(const LabStep&)>& stepBegins,
    const std::function<bool(const LabStep&, const Outcome& logins)>& stepEnds)
{
    std::vector<LabStep> steps = labSteps(ladder, loginsPerSecond, seconds, share.begin);
    Outcome logins;
    Recorder recorder { {}, &logins, steps.back().window.until };
    for (LabStep& step : steps)
        recorder.phases.emplace_back(step.window, &step.outcome);
    asio::io_context io(1);
    spawnLabSessions(io, target, steps, loginsPerSecond, recorder, actionsPerHour, share);
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            for (const LabStep& step : steps) {
                co_await sleepUntil(step.window.from);
                stepBegins(step);
                co_await sleepUntil(step.window.until);
                if (!stepEnds(step, logins))
                    break;
            }
            io.stop();
        },
        asio::detached);
    io.run();
}

} // namespace

void runBusyLab(const Target& target, const std::vector<int>& ladder, double loginsPerSecond, double seconds,
    double actionsPerHour, double p99LimitMs, int processes)
{
    if (processes <= 1) {
        ProcessSample first;
        driveLab(
            target, ladder, loginsPerSecond, seconds, actionsPerHour, LabShare { 0, 1, Clock::now() },
            [&](const LabStep&) { first = sampleProcess(target.pid); },
            [&](const LabStep& step, const Outcome& logins) {
                return judgeLabStep(step, first, sampleProcess(target.pid), logins.logins.summary(), p99LimitMs);
            });
        return;
    }

    // The shares start a moment from now, so that each is ready when the first login is due.
    const auto begin = after(2);
    std::vector<LabStep> steps = labSteps(ladder, loginsPerSecond, seconds, begin);
    std::vector<ShareProcess> shares;
    for (int index = 0; index < processes; ++index)
        shares.push_back(
            startShare(target, ladder, loginsPerSecond, seconds, actionsPerHour, LabShare { index, processes, begin }));
    for (LabStep& step : steps) {
        std::this_thread::sleep_until(step.window.from);
        const ProcessSample first = sampleProcess(target.pid);
        std::this_thread::sleep_until(step.window.until);
        const ProcessSample last = sampleProcess(target.pid);
        bool whole = true;
        for (const ShareProcess& share : shares)
            whole = readShareStep(share.output, step.outcome) && whole;
        if (!whole) {
            std::cerr << "a share of the load ended before the step of " << step.sessions << " sessions\n";
            break;
        }
        if (!judgeLabStep(step, first, last, "in each share's log", p99LimitMs))
            break;
    }
    for (const ShareProcess& share : shares) {
        ::kill(share.pid, SIGTERM);
        std::fclose(share.output);
        ::waitpid(share.pid, nullptr, 0);
    }
}

void runBusyLabShare(const Target& target, const std::vector<int>& ladder, double loginsPerSecond, double seconds,
    double actionsPerHour, const LabShare& share)
{
    const std::string name
        = "share " + std::to_string(share.index + 1) + " of " + std::to_string(share.count) + " of the busy lab of ";
    driveLab(
        target, ladder, loginsPerSecond, seconds, actionsPerHour, share, [](const LabStep&) {},
        [&](const LabStep& step, const Outcome&) {
            printOutcome(name + std::to_string(step.sessions), step.outcome);
            writeShareStep(std::cout, step);
            return true;
        });
}

namespace {

// A user who opened the slot's observer while its experiment ran and keeps watching: every
// refresh after the experiment stopped waits by design.
asio::awaitable<void> watch(Target target, int slot, const Recorder& recorder, std::atomic<int>& watching)
{
    Browser browser(co_await asio::this_coro::executor, target.server, target.credentials);
    if (!co_await login(browser, recorder))
        co_return;
    if (!co_await act(browser, recorder, "open", "IWbtnOpen", "click", "IWDevicebox1=" + std::to_string(slot - 1)))
        co_return;
    ++watching;
    while (!recorder.over()) {
        co_await sleepFor(10);
        if (!co_await act(browser, recorder, "watch", "IWTimer1", "timer"))
            co_await recover(browser, recorder);
    }
}

// Opens the slot's observer in a session of its own and clicks Stop.
asio::awaitable<void> stopExperiment(Target target, int slot)
{
    Browser browser(co_await asio::this_coro::executor, target.server, target.credentials);
    try {
        co_await browser.login();
        co_await browser.submit("IWbtnOpen", "click", "IWDevicebox1=" + std::to_string(slot - 1));
        if (!page::disabled(browser.html(), "btnStop"))
            co_await browser.submit("btnStop", "click");
        std::cerr << "slot " << slot << ": " << page::text(browser.html(), "ActivityLabel1") << '\n';
    } catch (const RequestError& e) {
        std::cerr << "slot " << slot << " not stopped: " << e.what() << '\n';
    }
}

// Samples the server a second before until, on the io_context's thread.
void sampleBefore(asio::io_context& io, pid_t pid, Clock::time_point until, ProcessSample& sample)
{
    asio::co_spawn(
        io,
        [pid, until, &sample]() -> asio::awaitable<void> {
            co_await sleepUntil(until - 1s);
            sample = sampleProcess(pid);
        },
        asio::detached);
}

// The browsers' figures alone and beside the disturbance, and the server's state.
void printComparison(const char* name, const Outcome& alone, const Outcome& beside, const ProcessSample& server)
{
    printOutcome(std::string(name) + ": browsers alone", alone);
    printOutcome(std::string(name) + ": browsers beside them", beside);
    std::cerr << "  server: rss " << megabytes(server.rssBytes) << " MiB, threads " << server.threads
              << ", descriptors " << server.descriptors << '\n';
    std::cout << "RESULT " << name << " base_p50=" << fixed(alone.actions.percentile(50))
              << " base_p99=" << fixed(alone.actions.percentile(99)) << " p50=" << fixed(beside.actions.percentile(50))
              << " p99=" << fixed(beside.actions.percentile(99)) << " max=" << fixed(beside.actions.max())
              << " actions=" << beside.actions.count() << " errors=" << alone.errors + beside.errors
              << " rss_mb=" << megabytes(server.rssBytes) << " threads=" << server.threads
              << " descriptors=" << server.descriptors;
}

} // namespace

void runStoppedWatchers(const Target& target, int watchers, int browsers, double baseline, double seconds)
{
    // Slots 1 and 2 are watched and stopped; the browsers open the others, still running.
    constexpr int kWatchedSlots[] = { 1, 2 };
    const auto begin = Clock::now();
    const Window aloneWindow { begin + 3s, begin + 3s + span(baseline) };
    const auto watchersFrom = aloneWindow.until;
    const auto stopAt = watchersFrom + 10s;
    // Every watcher has met the stopped experiment once its next refresh has come.
    const Window besideWindow { stopAt + 12s, stopAt + 12s + span(seconds) };
    Outcome alone;
    Outcome beside;
    Outcome watched;
    const Recorder browsing { { { aloneWindow, &alone }, { besideWindow, &beside } }, nullptr, besideWindow.until };
    const Recorder watching { { { besideWindow, &watched } }, nullptr, besideWindow.until };
    asio::io_context io(1);
    for (int i = 0; i < browsers; ++i)
        asio::co_spawn(io, clickAround(target, 1000 + i, browsing), asio::detached);
    std::atomic<int> onPage { 0 };
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            co_await sleepUntil(watchersFrom);
            for (int i = 0; i < watchers; ++i) {
                asio::co_spawn(co_await asio::this_coro::executor,
                    watch(target, kWatchedSlots[i % 2], watching, onPage), asio::detached);
                co_await sleepFor(8.0 / watchers);
            }
            co_await sleepUntil(stopAt);
            std::cerr << onPage.load() << " watchers on their pages\n";
            for (int slot : kWatchedSlots)
                co_await stopExperiment(target, slot);
        },
        asio::detached);
    ProcessSample server;
    sampleBefore(io, target.pid, besideWindow.until, server);
    runUntil(io, besideWindow.until);
    printOutcome("watchers of stopped experiments", watched);
    printComparison("stopped", alone, beside, server);
    std::cout << " watchers=" << onPage.load() << " watcher_waits=" << watched.designedWaits << std::endl;
}

void runIdleSessionMemory(const Target& target, int sessions)
{
    constexpr int kLoggers = 16; // logins under way at a time
    Outcome outcome;
    const Recorder recorder { {}, &outcome, after(3600) };
    asio::io_context io(1);
    ProcessSample before;
    std::atomic<int> next { 0 };
    std::size_t failed = 0;
    const auto loginSome = [&](int count) -> asio::awaitable<void> {
        while (next.fetch_add(1) < count) {
            Browser browser(co_await asio::this_coro::executor, target.server, target.credentials);
            if (!co_await login(browser, recorder))
                ++failed;
        }
    };
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            // A few sessions first, so that the figure holds sessions only, not the server's
            // first allocations.
            co_await loginSome(50);
            co_await sleepFor(1);
            before = sampleProcess(target.pid);
            next = 0;
            for (int i = 0; i < kLoggers; ++i)
                asio::co_spawn(co_await asio::this_coro::executor, loginSome(sessions), asio::detached);
        },
        asio::detached);
    io.run();
    std::this_thread::sleep_for(2s); // the connections' ends reach the server
    const ProcessSample after = sampleProcess(target.pid);
    const double perSession
        = (static_cast<double>(after.rssBytes) - static_cast<double>(before.rssBytes)) / sessions / 1024.0;
    std::cerr << "memory: " << sessions << " sessions, rss " << megabytes(before.rssBytes) << " -> "
              << megabytes(after.rssBytes) << " MiB, " << fixed(perSession, 1) << " KiB per session, " << failed
              << " failed logins; " << outcome.logins.summary() << '\n';
    std::cout << "RESULT memory sessions=" << sessions << " per_session_kib=" << fixed(perSession, 1)
              << " rss_before_mb=" << megabytes(before.rssBytes) << " rss_after_mb=" << megabytes(after.rssBytes)
              << " errors=" << failed << std::endl;
}

namespace {

// A kept-alive connection that sends one request and then idles; when the server closes it,
// the client comes back, as a browser tab left open does.
asio::awaitable<void> idleConnection(Target target, Clock::time_point until, std::atomic<int>& open)
{
    const std::string request = "GET /assets/page.css HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Basic "
        + base64(target.credentials) + "\r\n\r\n";
    char chunk[4096];
    while (Clock::now() < until) {
        tcp::socket socket(co_await asio::this_coro::executor);
        bool counted = false;
        try {
            co_await socket.async_connect(target.server, asio::use_awaitable);
            ++open;
            counted = true;
            co_await asio::async_write(socket, asio::buffer(request), asio::use_awaitable);
            for (;;) // the answer, then nothing until the server closes the connection
                co_await socket.async_read_some(asio::buffer(chunk), asio::use_awaitable);
        } catch (const boost::system::system_error&) {
        }
        if (counted)
            --open;
        co_await sleepFor(0.1);
    }
}

// A client that sends its request a byte at a time, too slowly to finish it before the
// server's read time-out; it starts again when the server drops it.
asio::awaitable<void> trickle(Target target, Clock::time_point until, std::atomic<int>& drops)
{
    const std::string request = "GET /assets/page.css HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Padding: "
        + std::string(400, 'x') + "\r\nAuthorization: Basic " + base64(target.credentials) + "\r\n\r\n";
    while (Clock::now() < until) {
        tcp::socket socket(co_await asio::this_coro::executor);
        try {
            co_await socket.async_connect(target.server, asio::use_awaitable);
            for (std::size_t i = 0; i < request.size() && Clock::now() < until; ++i) {
                co_await asio::async_write(socket, asio::buffer(request.data() + i, 1), asio::use_awaitable);
                co_await sleepFor(0.2);
            }
        } catch (const boost::system::system_error&) {
            ++drops;
        }
        co_await sleepFor(0.1);
    }
}

} // namespace

void runSlowClients(const Target& target, int idle, int tricklers, int browsers, double baseline, double seconds)
{
    const auto begin = Clock::now();
    const Window aloneWindow { begin + 3s, begin + 3s + span(baseline) };
    const auto slowFrom = aloneWindow.until;
    const Window besideWindow { slowFrom + 5s, slowFrom + 5s + span(seconds) };
    Outcome alone;
    Outcome beside;
    const Recorder browsing { { { aloneWindow, &alone }, { besideWindow, &beside } }, nullptr, besideWindow.until };
    asio::io_context io(1);
    for (int i = 0; i < browsers; ++i)
        asio::co_spawn(io, clickAround(target, 2000 + i, browsing), asio::detached);
    std::atomic<int> open { 0 };
    std::atomic<int> drops { 0 };
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            co_await sleepUntil(slowFrom);
            const auto executor = co_await asio::this_coro::executor;
            for (int i = 0; i < tricklers; ++i)
                asio::co_spawn(executor, trickle(target, besideWindow.until, drops), asio::detached);
            for (int i = 0; i < idle; ++i) {
                asio::co_spawn(executor, idleConnection(target, besideWindow.until, open), asio::detached);
                if (i % 100 == 99)
                    co_await sleepFor(0.1);
            }
        },
        asio::detached);
    ProcessSample server;
    int openAtSample = 0;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            co_await sleepUntil(besideWindow.until - 1s);
            server = sampleProcess(target.pid);
            openAtSample = open.load();
        },
        asio::detached);
    runUntil(io, besideWindow.until);
    std::cerr << "slow clients: " << openAtSample << " idle connections open at the end, " << drops.load()
              << " trickling requests dropped by the server\n";
    printComparison("slow", alone, beside, server);
    std::cout << " idle_open=" << openAtSample << " trickle_drops=" << drops.load() << std::endl;
}

namespace {

// labsim's own write (an experiment tick in an exclusive transaction) every pace seconds until
// end, on the calling thread: each write's time goes to the latencies that bucketOf names for
// its start, or nowhere. Returns the writes that failed.
std::size_t timeWrites(const std::string& databasePath, double pace, Clock::time_point end,
    const std::function<Latencies*(Clock::time_point)>& bucketOf)
{
    std::size_t failures = 0;
    labsim::ExperimentRun run(databasePath, labsim::Scenario::Live);
    run.begin();
    auto next = Clock::now();
    while (Clock::now() < end) {
        next += span(pace);
        std::this_thread::sleep_until(next);
        const auto start = Clock::now();
        try {
            run.tick();
        } catch (const std::exception&) {
            ++failures;
            continue;
        }
        const double ms = millisecondsSince(start);
        if (Latencies* bucket = start < end ? bucketOf(start) : nullptr)
            bucket->add(ms);
    }
    return failures;
}

} // namespace

void runWriterLatency(
    const Target& target, const std::string& databasePath, int browsers, double phaseSeconds, int phases, double pace)
{
    // Phases alternate, quiet first; the browsers log in before the first phase.
    const auto begin = Clock::now() + 5s;
    const auto end = begin + span(phaseSeconds) * phases;
    std::atomic<bool> browsing { false };
    Outcome browsed;
    const Recorder recorder { { { Window { begin, end }, &browsed } }, nullptr, end };

    Latencies quiet;
    Latencies busy;
    std::size_t failures = 0;
    std::thread writer([&] {
        failures = timeWrites(databasePath, pace, end, [&](Clock::time_point start) -> Latencies* {
            const auto phase = (start - begin) / span(phaseSeconds);
            // The first second of a phase belongs to neither: the load is still changing.
            const bool settled = start >= begin && start - (begin + span(phaseSeconds) * phase) >= 1s;
            return settled ? (phase % 2 == 0 ? &quiet : &busy) : nullptr;
        });
    });

    asio::io_context io(1);
    for (int i = 0; i < browsers; ++i)
        asio::co_spawn(io, clickAround(target, 3000 + i, recorder, &browsing), asio::detached);
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            for (int phase = 0; phase < phases; ++phase) {
                co_await sleepUntil(begin + span(phaseSeconds) * phase);
                browsing = phase % 2 == 1;
            }
        },
        asio::detached);
    runUntil(io, end);
    writer.join();
    std::cerr << "writer alone: " << quiet.summary() << "\nwriter beside " << browsers
              << " browsers: " << busy.summary() << ", failed writes " << failures << '\n';
    printOutcome("browsers beside the writer", browsed);
    std::cout << "RESULT writer base_p50=" << fixed(quiet.percentile(50)) << " base_p99=" << fixed(quiet.percentile(99))
              << " p50=" << fixed(busy.percentile(50)) << " p99=" << fixed(busy.percentile(99))
              << " samples=" << quiet.count() << "+" << busy.count() << " errors=" << failures + browsed.errors
              << " browser_p99=" << fixed(browsed.actions.percentile(99)) << std::endl;
}

void runWriterBesideLab(const Target& target, const std::string& databasePath, int sessions, double loginsPerSecond,
    double actionsPerHour, double phaseSeconds, double pace)
{
    // The writer alone, then beside the sessions once they have all logged in, then alone again
    // after they have left: the two quiet phases make the baseline, whatever drifts meanwhile.
    const auto phase = span(phaseSeconds);
    const auto begin = Clock::now() + 2s;
    const Window quietBefore { begin, begin + phase };
    const auto loginsFrom = quietBefore.until;
    const Window besideWindow { loginsFrom + span(sessions / loginsPerSecond) + 10s,
        loginsFrom + span(sessions / loginsPerSecond) + 10s + phase };
    const Window quietAfter { besideWindow.until + 10s, besideWindow.until + 10s + phase };
    Outcome browsed;
    Outcome logins;
    const Recorder recorder { { { besideWindow, &browsed } }, &logins, besideWindow.until };

    Latencies quiet;
    Latencies busy;
    std::size_t failures = 0;
    std::thread writer([&] {
        failures = timeWrites(databasePath, pace, quietAfter.until, [&](Clock::time_point start) -> Latencies* {
            if (quietBefore.contains(start) || quietAfter.contains(start))
                return &quiet;
            return besideWindow.contains(start) ? &busy : nullptr;
        });
    });

    asio::io_context io(1);
    auto startAt = loginsFrom;
    for (int i = 0; i < sessions; ++i) {
        asio::co_spawn(io, cadenceSession(target, 5000 + i, startAt, recorder, actionsPerHour), asio::detached);
        startAt += span(1.0 / loginsPerSecond);
    }
    ProcessSample server;
    sampleBefore(io, target.pid, besideWindow.until, server);
    runUntil(io, besideWindow.until);
    writer.join();
    std::cerr << "writer alone: " << quiet.summary() << "\nwriter beside " << sessions
              << " sessions: " << busy.summary() << ", failed writes " << failures << '\n';
    printOutcome("sessions beside the writer", browsed);
    std::cerr << "  server: rss " << megabytes(server.rssBytes) << " MiB, threads " << server.threads
              << ", descriptors " << server.descriptors << "; logins: " << logins.logins.summary() << '\n';
    std::cout << "RESULT writer_lab sessions=" << sessions << " base_p50=" << fixed(quiet.percentile(50))
              << " base_p99=" << fixed(quiet.percentile(99)) << " p50=" << fixed(busy.percentile(50))
              << " p99=" << fixed(busy.percentile(99)) << " samples=" << quiet.count() << "+" << busy.count()
              << " errors=" << failures + browsed.errors + logins.errors
              << " lab_p99=" << fixed(browsed.actions.percentile(99)) << std::endl;
}

} // namespace bench
