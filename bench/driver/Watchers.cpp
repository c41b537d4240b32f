// The lab's shared view under many watchers: thousands of event streams and API pollers beside
// the busy lab. The writer is labsim's own tick (every slot, five times a second) and, every
// 2.4 s in its own exclusive transaction, a marker in slot 7's status row that only this
// benchmark writes: each marker value is a numbered change whose arrival at every stream gives
// the change-to-event latency. After the measured phase of the busy lab come a phase with the
// markers alone (the lab otherwise quiet) and a phase in which nothing is written, for the
// server's database reads while the lab is idle.
#include "bench/driver/HttpClient.h"
#include "bench/driver/Stats.h"
#include "bench/driver/Workloads.h"
#include "store/CppSQLite3Buffer.h"
#include "store/CppSQLite3DB.h"
#include "store/Transaction.h"
#include "tools/labsim/ExperimentRun.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <atomic>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace bench {

namespace {

using namespace std::chrono_literals;

constexpr long kFirstMarker = 1000000; // slot 7's progress values; labsim's stay below 101
constexpr auto kTick = std::chrono::milliseconds(200); // labsim's writes: enough samples of their time
constexpr long kTicksPerMarker = 12;
constexpr std::string_view kMarkerText = "\"progress\":"; // followed by seven digits for a marker

// When each marker was committed, as nanoseconds of the steady clock; 0 until it was.
class MarkerTimes {
public:
    explicit MarkerTimes(std::size_t capacity)
        : times_(capacity)
    {
    }
    void committed(long marker, Clock::time_point at)
    {
        const auto index = static_cast<std::size_t>(marker - kFirstMarker);
        if (index < times_.size())
            times_[index] = at.time_since_epoch().count();
    }
    // Milliseconds from the marker's commit to now; negative when it is unknown.
    double age(long marker) const
    {
        const auto index = static_cast<std::size_t>(marker - kFirstMarker);
        if (index >= times_.size() || times_[index] == 0)
            return -1;
        const Clock::time_point at { Clock::duration(times_[index].load()) };
        return std::chrono::duration<double, std::milli>(Clock::now() - at).count();
    }

private:
    std::vector<std::atomic<Clock::rep>> times_;
};

// What the streams and pollers met while measured.
struct Seen {
    Latencies events; // marker change to its event at a stream, the lab busy
    Latencies quietEvents; // the same with only the markers written
    std::atomic<bool> quiet { false }; // the markers-only phase has begun
    Latencies polls; // GET devices
    std::size_t streamsOpen = 0;
    std::size_t streamErrors = 0;
    std::size_t pollErrors = 0;
    std::atomic<bool> measuring { false };
};

// The streams' clients run on threads of their own, as ten thousand browsers would not share
// one: what one thread takes to read every stream is not the server's latency.
constexpr std::size_t kReaderThreads = 4;

// Reads one stream's bytes and times each marker it finds. The bytes are chunk-framed event
// text; a marker's digits may be cut by a read, so the tail of each read is kept.
asio::awaitable<void> watchStream(Target target, const MarkerTimes& markers, Seen& seen, Clock::time_point until)
{
    tcp::socket socket(co_await asio::this_coro::executor);
    try {
        co_await socket.async_connect(target.server, asio::use_awaitable);
        const std::string request = "GET /api/v1/events HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Basic "
            + base64(target.credentials) + "\r\n\r\n";
        co_await asio::async_write(socket, asio::buffer(request), asio::use_awaitable);
    } catch (const boost::system::system_error&) {
        ++seen.streamErrors;
        co_return;
    }
    ++seen.streamsOpen;
    long lastMarker = 0;
    std::string text;
    char chunk[16384];
    asio::steady_timer stop(co_await asio::this_coro::executor, until);
    stop.async_wait([&socket](boost::system::error_code) {
        boost::system::error_code ignored;
        socket.close(ignored);
    });
    try {
        for (;;) {
            const std::size_t read = co_await socket.async_read_some(asio::buffer(chunk), asio::use_awaitable);
            text.append(chunk, read);
            std::size_t at = 0;
            while ((at = text.find(kMarkerText, at)) != std::string::npos) {
                const std::size_t digits = at + kMarkerText.size();
                if (digits + 7 > text.size())
                    break; // cut by the read: the next one completes it
                if (text[digits] == '1' && text.find_first_not_of("0123456789", digits) == digits + 7) {
                    const long marker = std::stol(text.substr(digits, 7));
                    if (marker > lastMarker) {
                        lastMarker = marker;
                        const double ms = markers.age(marker);
                        if (seen.measuring && ms >= 0)
                            (seen.quiet ? seen.quietEvents : seen.events).add(ms);
                    }
                }
                at = digits;
            }
            // Keep only what may hold the start of a marker cut by the read.
            if (text.size() > 64)
                text.erase(0, text.size() - 64);
        }
    } catch (const boost::system::system_error&) {
        if (Clock::now() < until)
            ++seen.streamErrors;
    }
    --seen.streamsOpen;
}

// A script that asks for all eight slots once per interval.
asio::awaitable<void> pollDevices(Target target, double interval, Seen& seen, Clock::time_point until, int seed)
{
    HttpClient client(co_await asio::this_coro::executor, target.server, target.credentials);
    asio::steady_timer timer(co_await asio::this_coro::executor);
    // Spread over the interval, as independent scripts would be.
    timer.expires_after(std::chrono::milliseconds(seed * 997 % static_cast<int>(interval * 1000)));
    co_await timer.async_wait(asio::use_awaitable);
    while (Clock::now() < until) {
        const auto start = Clock::now();
        try {
            const Reply reply = co_await client.get("/api/v1/devices");
            if (reply.status != 200)
                throw RequestError("status " + std::to_string(reply.status));
            if (seen.measuring)
                seen.polls.add(millisecondsSince(start));
        } catch (const std::exception&) {
            ++seen.pollErrors;
            client.close();
        }
        timer.expires_at(start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(interval)));
        co_await timer.async_wait(asio::use_awaitable);
    }
}

// The server's monitor resource: its counts of database reads, of changes its watch missed.
std::string monitorBody(const Target& target)
{
    asio::io_context io(1);
    std::string body;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            HttpClient client(co_await asio::this_coro::executor, target.server, target.credentials);
            const Reply reply = co_await client.get("/api/v1/monitor");
            if (reply.status == 200)
                body = reply.body;
        },
        asio::detached);
    io.run();
    return body;
}

// A count in the monitor's answer; -1 when it has none.
long countIn(const std::string& monitor, const std::string& name)
{
    const std::string key = "\"" + name + "\":";
    const auto at = monitor.find(key);
    return at == std::string::npos ? -1 : std::atol(monitor.c_str() + at + key.size());
}

long serverReads(const Target& target)
{
    return countIn(monitorBody(target), "reads");
}

} // namespace

void runLabWatchers(const Target& target, const std::string& databasePath, int streams, int pollers, double pollSeconds,
    double phaseSeconds)
{
    // Room for the streams' and pollers' sockets in this process.
    rlimit files {};
    ::getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);

    // The writer runs through both phases: alone first, then beside the watchers.
    const auto begin = Clock::now() + 2s;
    const auto watchersFrom
        = begin + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(phaseSeconds));
    const auto settleFor = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(std::max(10.0, streams / 500.0))); // the streams connect and take their snapshots
    const auto measureFrom = watchersFrom + settleFor;
    const auto phase = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(phaseSeconds));
    const auto quietFrom = measureFrom + phase; // the markers alone
    const auto idleFrom = quietFrom + phase; // nothing written
    const auto end = idleFrom + std::min<Clock::duration>(phase, 20s);

    MarkerTimes markers(100000);
    Latencies alone;
    Latencies beside;
    std::atomic<long> writeFailures { 0 };
    std::thread writer([&] {
        labsim::ExperimentRun run(databasePath, labsim::Scenario::Live);
        run.begin();
        {
            store::CppSQLite3DB db;
            db.openDatabase(databasePath);
            db.runStatement(
                "insert into xpstatus_tbl (deviceid, experimentid, experimentname, status, progress, "
                "activity) values ('7', 'BENCH-0007', 'Change markers', 'running', '1000000', 'Measuring');");
        }
        long marker = kFirstMarker;
        auto next = Clock::now();
        for (long tick = 1; Clock::now() < idleFrom; ++tick) {
            next += kTick;
            std::this_thread::sleep_until(next);
            const auto start = Clock::now();
            try {
                if (start < quietFrom) {
                    run.tick();
                    const double ms = millisecondsSince(start);
                    if (start >= begin + 1s && start < watchersFrom)
                        alone.add(ms);
                    else if (start >= measureFrom)
                        beside.add(ms);
                }
                // A marker every 2.4 s, longer than a poll interval: each one is seen, none is
                // overwritten before a poll reads it.
                if (tick % kTicksPerMarker != 0)
                    continue;
                store::CppSQLite3DB db;
                db.openDatabase(databasePath);
                store::CppSQLite3Buffer sql;
                store::Transaction write(db, store::Transaction::Kind::exclusive);
                db.runStatement(sql.formatSql(
                    "update xpstatus_tbl set progress = '%d' where deviceid = '7';", static_cast<int>(++marker)));
                write.commit();
                markers.committed(marker, Clock::now());
            } catch (const std::exception&) {
                ++writeFailures;
            }
        }
    });

    asio::io_context io(1);
    Seen seen;
    std::array<Seen, kReaderThreads> readerSeen;
    std::array<asio::io_context, kReaderThreads> readers;
    std::vector<std::thread> readerThreads;
    for (std::size_t i = 0; i < kReaderThreads; ++i) {
        readerThreads.emplace_back([&, i] {
            auto keep = asio::make_work_guard(readers[i]);
            readers[i].run_until(end + 2s);
        });
    }
    ProcessSample beforeStreams;
    ProcessSample withStreams;
    long readsFrom = 0;
    long readsUntil = 0;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            asio::steady_timer timer(co_await asio::this_coro::executor, watchersFrom);
            co_await timer.async_wait(asio::use_awaitable);
            beforeStreams = sampleProcess(target.pid);
            for (int i = 0; i < streams; ++i) {
                const std::size_t reader = static_cast<std::size_t>(i) % kReaderThreads;
                asio::co_spawn(readers[reader], watchStream(target, markers, readerSeen[reader], end), asio::detached);
                if (i % 200 == 199) { // a stream's first answer is the whole snapshot: not all at once
                    timer.expires_after(20ms);
                    co_await timer.async_wait(asio::use_awaitable);
                }
            }
            for (int i = 0; i < pollers; ++i)
                asio::co_spawn(
                    co_await asio::this_coro::executor, pollDevices(target, pollSeconds, seen, end, i), asio::detached);
            timer.expires_at(measureFrom);
            co_await timer.async_wait(asio::use_awaitable);
            withStreams = sampleProcess(target.pid);
            seen.measuring = true;
            for (Seen& reader : readerSeen)
                reader.measuring = true;
            timer.expires_at(quietFrom);
            co_await timer.async_wait(asio::use_awaitable);
            for (Seen& reader : readerSeen)
                reader.quiet = true;
        },
        asio::detached);
    // The server's reads are counted from another thread: its answer must not wait behind
    // this thread's streams.
    long readsIdleFrom = 0;
    long readsIdleUntil = 0;
    std::string monitorAtEnd;
    std::thread counter([&] {
        std::this_thread::sleep_until(measureFrom);
        readsFrom = serverReads(target);
        std::this_thread::sleep_until(quietFrom);
        readsUntil = serverReads(target);
        std::this_thread::sleep_until(idleFrom + 1s);
        readsIdleFrom = serverReads(target);
        std::this_thread::sleep_until(end - 1s);
        monitorAtEnd = monitorBody(target);
        readsIdleUntil = countIn(monitorAtEnd, "reads");
    });
    io.run_until(end + 2s);
    io.stop();
    for (std::size_t i = 0; i < kReaderThreads; ++i) {
        readers[i].stop();
        readerThreads[i].join();
        seen.events.merge(readerSeen[i].events);
        seen.quietEvents.merge(readerSeen[i].quietEvents);
        seen.streamErrors += readerSeen[i].streamErrors;
    }
    writer.join();
    counter.join();

    const double readsPerSecond = readsFrom >= 0 && readsUntil >= 0 ? (readsUntil - readsFrom) / phaseSeconds : -1;
    const double idleSeconds = std::chrono::duration<double>(end - 1s - (idleFrom + 1s)).count();
    const double idleReadsPerSecond
        = readsIdleFrom >= 0 && readsIdleUntil >= 0 ? (readsIdleUntil - readsIdleFrom) / idleSeconds : -1;
    // The busy lab's commits: a tick and the markers.
    const double writesPerSecond = 1000.0 / static_cast<double>(kTick.count()) * (1 + 1.0 / kTicksPerMarker);
    const long missed = countIn(monitorAtEnd, "missedChanges");
    const bool watching = monitorAtEnd.find("\"watching\":true") != std::string::npos;
    const double perStreamKib = streams > 0
        ? (static_cast<double>(withStreams.rssBytes) - static_cast<double>(beforeStreams.rssBytes)) / streams / 1024.0
        : 0;
    std::cerr << "watchers: " << streams << " streams (" << seen.streamErrors << " lost), " << pollers << " pollers ("
              << seen.pollErrors << " errors)\n"
              << "  change to event: " << seen.events.summary()
              << "\n  change to event, only the markers written: " << seen.quietEvents.summary()
              << "\n  polls: " << seen.polls.summary() << "\n  database reads per second: " << fixedText(readsPerSecond)
              << " (the lab's commits " << fixedText(writesPerSecond) << "/s, poll interval " << pollSeconds
              << " s), idle: " << fixedText(idleReadsPerSecond, 3) << ", watching: " << (watching ? "yes" : "no")
              << ", changes the watch missed: " << missed << "\n  server rss " << withStreams.rssBytes / 1024 << " KiB, " << fixedText(perStreamKib, 1)
              << " KiB per stream\n  writer alone: " << alone.summary() << "\n  writer beside: " << beside.summary()
              << ", failed writes " << writeFailures.load() << '\n';
    std::cout << "RESULT watchers streams=" << streams << " pollers=" << pollers
              << " event_p50=" << fixedText(seen.events.percentile(50))
              << " event_p99=" << fixedText(seen.events.percentile(99)) << " events=" << seen.events.count()
              << " quiet_event_p50=" << fixedText(seen.quietEvents.percentile(50))
              << " quiet_event_p99=" << fixedText(seen.quietEvents.percentile(99))
              << " quiet_events=" << seen.quietEvents.count()
              << " poll_p99=" << fixedText(seen.polls.percentile(99)) << " reads_per_s=" << fixedText(readsPerSecond)
              << " writes_per_s=" << fixedText(writesPerSecond) << " idle_reads_per_s=" << fixedText(idleReadsPerSecond, 3)
              << " watching=" << (watching ? 1 : 0) << " missed=" << missed
              << " per_stream_kib=" << fixedText(perStreamKib, 1)
              << " writer_base_p99=" << fixedText(alone.percentile(99), 3)
              << " writer_p99=" << fixedText(beside.percentile(99), 3)
              << " errors=" << seen.streamErrors + seen.pollErrors + static_cast<std::size_t>(writeFailures.load())
              << std::endl;
}

} // namespace bench
