// The benchmarks' loads. Each runs against a Pellidor on 127.0.0.1 for a bounded time, stops
// by itself, and prints its figures as "RESULT <name> key=value ..." lines for bench/run.
#pragma once

#include "bench/driver/SqlLimit.h"
#include "bench/driver/Stats.h"

#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace bench {

struct Target {
    boost::asio::ip::tcp::endpoint server; // 127.0.0.1 and the server's port
    pid_t pid = 0; // the server's process, for its CPU time and memory
    std::string credentials = "user:pw";
};

// The page's database work alone, in a loop: "list" or "observer" (slot 1).
void runSqlLimit(const std::string& databasePath, const std::string& page, ConnectionPattern pattern, double seconds);
// One browser in a closed loop: "list" (the device list's timer refresh), "observer" (the
// observer's timer refresh of slot 1) or "picture" (the background picture).
void runClosedLoop(const Target& target, const std::string& page, double seconds);
// Browser sessions at the pages' own cadence, in steps of the ladder: each step logs in its
// further sessions at loginsPerSecond and then measures all of them for seconds; the ladder
// stops after the first step whose p99 reaches p99LimitMs or that met an error.
// actionsPerHour: Pause or Stop clicks per hour of watching an experiment.
// processes: how many driver processes share the sessions (this program started again as
// "lab-share"). One process holds only as many connections as its open-file limit allows and
// drives from one core; the shares' figures are judged together, as one run's.
void runBusyLab(const Target& target, const std::vector<int>& ladder, double loginsPerSecond, double seconds,
    double actionsPerHour, double p99LimitMs, int processes = 1);

// One driver process's part of a busy lab: the sessions numbered index + 1, index + 1 + count,
// and so on, each logging in at its place in the whole run's schedule from begin (the steady
// clock is the same for every process of the machine).
struct LabShare {
    int index = 0;
    int count = 1;
    Clock::time_point begin;
};
// Runs one share and writes each step's raw figures to standard output, for the process that
// started it to judge.
void runBusyLabShare(const Target& target, const std::vector<int>& ladder, double loginsPerSecond, double seconds,
    double actionsPerHour, const LabShare& share);
// Browsers that click around (about one action a second) alone, then beside watchers of
// stopped experiments whose every refresh waits by design.
void runStoppedWatchers(const Target& target, int watchers, int browsers, double baseline, double seconds);
// Resident memory per idle session: sessions logged in and left on their first page.
void runIdleSessionMemory(const Target& target, int sessions);
// Browsers alone, then beside idle kept-alive connections and clients that trickle their
// request bytes.
void runSlowClients(const Target& target, int idle, int tricklers, int browsers, double baseline, double seconds);
// The lab application's write (labsim's tick, in an exclusive transaction) every pace seconds,
// in phases without and with browsers clicking around.
void runWriterLatency(
    const Target& target, const std::string& databasePath, int browsers, double phaseSeconds, int phases, double pace);
// The same write alone for phaseSeconds, then beside sessions at the pages' own cadence (the
// busy lab's, logged in at loginsPerSecond) for phaseSeconds, then alone again once they left.
void runWriterBesideLab(const Target& target, const std::string& databasePath, int sessions, double loginsPerSecond,
    double actionsPerHour, double phaseSeconds, double pace);

// Event streams and API pollers of the lab's shared view beside the busy lab (labsim's tick five
// times a second, and a numbered change of slot 7 every 2.4 s): the writer alone for
// phaseSeconds, then the streams and pollers connect, settle, and are measured for phaseSeconds.
void runLabWatchers(const Target& target, const std::string& databasePath, int streams, int pollers, double pollSeconds,
    double phaseSeconds);

// A real user's requests alone, then once as many addresses have failed a login once, beside
// guessers that go on from further addresses (every 127.x.y.z is this machine's).
void runLoginGuessers(const Target& target, std::uint32_t addresses, int guessers, double seconds);
// A wrong password with each name (the settings login's, an account's, one nobody has), each
// try from an address of its own: the median time of each refusal, and how far the slowest
// median lies above the quickest, in per cent.
void runRefusalTimes(const Target& target, const std::vector<std::string>& names, int tries);

// A state database holding days of history: every slot's values changing every intervalSeconds.
void fillHistory(const std::string& statePath, int days, double intervalSeconds, int slots = 8);
// Several whole downloads of slot 1's history at once; the server's memory meanwhile.
void runHistoryDownloads(const Target& target, pid_t server, int downloads);
// The server's history answers for slot 1: the whole experiment as the overview's chart asks
// for it (at most 1500 points), in full as JSON and as CSV, and the last day as JSON, each
// repeat times on one connection.
void runHistoryQueries(const Target& target, int repeat);

} // namespace bench
