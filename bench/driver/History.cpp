// The history benchmark: a state database holding a busy week (every slot's values changing
// every 10 s), then the server's history answers for it, timed as a client sees them.
#include "bench/driver/HttpClient.h"
#include "bench/driver/Stats.h"
#include "bench/driver/Workloads.h"
#include "history/StateDatabase.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <iostream>

namespace bench {

namespace {

using SystemClock = std::chrono::system_clock;

// labsim's name of a slot's first experiment.
std::string experimentOf(int slot)
{
    // Slot 1 gives "K1-0001". snprintf never writes beyond the 16 bytes, the terminator included.
    char text[16];
    std::snprintf(text, sizeof text, "K%d-0001", slot);
    return text;
}

// An ISO 8601 time in UTC, to the second.
std::string isoText(SystemClock::time_point at)
{
    const std::time_t seconds = SystemClock::to_time_t(at);
    std::tm utc {};
    ::gmtime_r(&seconds, &utc);
    // The text takes 20 characters for a four-digit year, plus the terminator.
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

} // namespace

// Walks from days ago up to now, makes one point per slot at each step and writes the points in
// batches. The interval must be above zero, since it alone moves the loop towards its end.
void fillHistory(const std::string& statePath, int days, double intervalSeconds, int slots)
{
    history::StateDatabase database(statePath);
    const auto interval = std::chrono::duration_cast<SystemClock::duration>(std::chrono::duration<double>(intervalSeconds));
    const auto end = SystemClock::now();
    const auto begin = end - std::chrono::days(days);
    const auto started = Clock::now();
    std::size_t written = 0;
    std::vector<std::pair<int, history::HistoryPoint>> batch;
    long step = 0;
    for (auto at = begin; at < end; at += interval, ++step) {
        for (int slot = 1; slot <= slots; ++slot) {
            history::HistoryPoint point;
            point.at = at;
            point.experimentId = experimentOf(slot);
            // Now and then a pause of a quarter of an hour, as a lab makes them.
            const bool paused = (step + slot * 97) % 4320 < 90;
            // At a 10 s interval 4320 steps are 12 hours and 90 steps are 15 minutes. The 97 steps
            // per slot keep neighbouring slots from pausing together: slot 1 first pauses at steps
            // 4223 to 4312, slot 2 at 4126 to 4215.
            point.state = paused ? "paused" : "running";
            point.status = point.state;
            // at stays below end, so progress climbs in whole numbers from 0 to at most 99.
            point.progress = std::floor(100.0 * std::chrono::duration<double>(at - begin) / (end - begin));
            // The two sines differ in frequency, so cover (37.8 to 38.2) and cassette (36.7 to
            // 37.3) drift apart instead of moving in step.
            point.cover = 38.0 + 0.2 * std::sin(0.01 * static_cast<double>(step + slot));
            point.cassette = 37.0 + 0.3 * std::sin(0.013 * static_cast<double>(step + slot));
            // At a 10 s interval this is a ten-minute cycle of 60 steps, whose first 6 steps, one
            // minute, are the measurement.
            point.activity = paused ? "Experiment paused" : (step % 60 < 6 ? "Measuring" : "Shaking");
            batch.emplace_back(slot, std::move(point));
        }
        // Tested after a whole step, so the slots' points of one time stay in the same batch. With
        // 4 slots a batch covers 720 steps.
        if (batch.size() >= 2880) {
            database.record(batch);
            written += batch.size();
            batch.clear();
        }
    }
    // Writes what was left below the batch size when the loop ended.
    database.record(batch);
    written += batch.size();
    std::cerr << "history: " << written << " points of " << days << " days in " << fixedText(millisecondsSince(started) / 1000, 1)
              << " s\n";
}

// One client asks the four queries in turn within each round, so a change in the server's speed
// during the run touches all of them and not just one. Latencies gather over the measured rounds.
void runHistoryQueries(const Target& target, int repeat)
{
    struct Query {
        const char* name;
        std::string path;
        std::string headers;
        Latencies latencies;
        std::size_t bytes = 0;
        std::size_t points = 0;
    };
    // Worked out once, so the rounds all ask from the same starting time.
    const std::string day = "?from=" + isoText(SystemClock::now() - std::chrono::hours(24));
    std::vector<Query> queries;
    queries.push_back({ "chart", "/api/v1/devices/1/history?points=1500", "", {}, 0, 0 });
    queries.push_back({ "whole", "/api/v1/devices/1/history", "", {}, 0, 0 });
    queries.push_back({ "csv", "/api/v1/devices/1/history", "Accept: text/csv\r\n", {}, 0, 0 });
    queries.push_back({ "day", "/api/v1/devices/1/history" + day, "", {}, 0, 0 });

    std::size_t errors = 0;
    asio::io_context io(1);
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            HttpClient client(co_await asio::this_coro::executor, target.server, target.credentials);
            for (int round = -2; round < repeat; ++round) { // two rounds to warm up
                for (Query& query : queries) {
                    // The time includes connecting when the client has no open connection, as
                    // after a chunked answer, which makes HttpClient close its own.
                    const auto start = Clock::now();
                    const Reply reply = co_await client.get(query.path, query.headers);
                    // Taken before the body is searched, so counting the points is not part of the
                    // latency.
                    const double ms = millisecondsSince(start);
                    if (reply.status != 200) {
                        // Failures in the warm-up rounds count as well; those rounds are left out
                        // of the latencies only.
                        ++errors;
                        std::cerr << query.name << " answered " << reply.status << ": " << reply.body.substr(0, 200)
                                  << '\n';
                        continue;
                    }
                    if (round < 0)
                        continue;
                    query.latencies.add(ms);
                    // Overwritten each time, so the report shows the size and points of the last
                    // measured answer with status 200.
                    query.bytes = reply.body.size();
                    // Line ends give the count for CSV: a head line and 3 points make 4, less one
                    // below. An answer that opens with a brace is counted again by its "at" keys.
                    query.points = static_cast<std::size_t>(std::count(reply.body.begin(), reply.body.end(), '\n'));
                    if (reply.body.starts_with("{")) {
                        query.points = 0;
                        for (std::size_t at = reply.body.find("\"at\":"); at != std::string::npos;
                             at = reply.body.find("\"at\":", at + 1))
                            ++query.points;
                    } else if (query.points > 0) {
                        --query.points; // the CSV's head line
                    }
                }
            }
        },
        [](std::exception_ptr error) {
            // Thrown again here, the exception leaves io.run() and reaches the caller, and no
            // RESULT line is printed.
            if (error)
                std::rethrow_exception(error);
        });
    io.run();
    // The RESULT line goes to stdout as name=value pairs, while the readable summary goes to
    // stderr, so the two can be collected separately.
    std::cout << "RESULT history errors=" << errors;
    for (const Query& query : queries) {
        std::cerr << "history " << query.name << ": " << query.points << " points, " << query.bytes / 1024 << " KiB, "
                  << query.latencies.summary() << '\n';
        std::cout << ' ' << query.name << "_points=" << query.points << ' ' << query.name
                  << "_kib=" << query.bytes / 1024 << ' ' << query.name
                  << "_p50=" << fixedText(query.latencies.percentile(50)) << ' ' << query.name
                  << "_p99=" << fixedText(query.latencies.percentile(99));
    }
    std::cout << std::endl;
}

} // namespace bench

namespace bench {

// The downloads and the memory sampler share one io_context run by this thread, so they take turns
// and the counters they share need no lock.
void runHistoryDownloads(const Target& target, pid_t server, int downloads)
{
    // Every point of slot 1's experiment, by several clients at once that read as fast as they
    // can, while the server's resident memory is sampled.
    const ProcessSample before = sampleProcess(server);
    // Starting from the first sample keeps the peak from ever being below it.
    std::size_t peak = before.rssBytes;
    std::size_t errors = 0;
    std::size_t bytes = 0;
    int finished = 0;
    Latencies latencies;
    asio::io_context io(1);
    for (int i = 0; i < downloads; ++i) {
        asio::co_spawn(
            io,
            [&]() -> asio::awaitable<void> {
                HttpClient client(co_await asio::this_coro::executor, target.server, target.credentials);
                const auto start = Clock::now();
                const Reply reply = co_await client.get("/api/v1/devices/1/history", "");
                latencies.add(millisecondsSince(start));
                if (reply.status != 200) {
                    ++errors;
                    std::cerr << "download answered " << reply.status << ": " << reply.body.substr(0, 200) << '\n';
                }
                // The largest body stands for all downloads in the report.
                bytes = std::max(bytes, reply.body.size());
                // Ends the sampling: once all downloads are counted, sample() sets no further
                // timer and io.run() can return. An answer with another status must count too, or
                // the timer would go on for ever.
                ++finished;
            },
            [](std::exception_ptr error) {
                if (error)
                    std::rethrow_exception(error);
            });
    }
    asio::steady_timer sampler(io);
    // Held in a named std::function so that the timer's handler can call it again. The handler
    // refers to it and to the timer, so both must live until io.run() is done.
    std::function<void()> sample = [&] {
        peak = std::max(peak, sampleProcess(server).rssBytes);
        if (finished < downloads) {
            sampler.expires_after(std::chrono::milliseconds(20));
            sampler.async_wait([&](boost::system::error_code) { sample(); });
        }
    };
    // The first call, made before the loop runs, takes a sample and starts the chain of 20 ms
    // timers.
    sample();
    io.run();
    // The sizes are unsigned; the min keeps the difference from wrapping. From 100 MiB before to a
    // peak of 130 MiB the growth is 30.0.
    const double growthMib = static_cast<double>(peak - std::min(peak, before.rssBytes)) / (1024.0 * 1024.0);
    std::cerr << "downloads: " << downloads << " at once, " << bytes / (1024 * 1024) << " MiB each, "
              << latencies.summary() << ", RSS " << before.rssBytes / (1024 * 1024) << " -> " << peak / (1024 * 1024)
              << " MiB\n";
    std::cout << "RESULT downloads errors=" << errors << " downloads=" << downloads << " mib_each=" << bytes / (1024 * 1024)
              << " rss_before_mib=" << before.rssBytes / (1024 * 1024) << " rss_peak_mib=" << peak / (1024 * 1024)
              << " growth_mib=" << fixedText(growthMib, 1) << " p99_ms=" << fixedText(latencies.percentile(99), 0)
              << std::endl;
}

} // namespace bench
