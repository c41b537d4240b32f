// What a running Pellidor has done so far, as its GET /api/v1/monitor tells: how many polls of
// the lab it has ended, how many rounds its notifications' sender has ended and how many page
// requests wait now. The tests wait on these counts rather than for a time that a loaded
// machine may not keep, and a wait that runs out says what the server had done by then.
// Header only: the test programs link GoogleTest, the support library does not.
#pragma once

#include "tests/support/ServerFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <thread>

namespace servertest {

struct Progress {
    long reads = -1; // the poller's reads of the lab's database
    long polls = -1; // the poller's polls ended, each told to its listeners
    long sendingRounds = -1; // the notifications' sender's rounds (-1 also while it has none)
    long waiting = -1; // page requests in a wait now
    bool watching = false; // the server is told of the lab file's changes, and reads only after them
    long notices = -1; // the changes it was told of
    long settledNotices = -1; // of them, those it had looked into when it was last idle
    std::string answer; // the monitor's status and body, or why there was none
};

inline Progress progressOf(unsigned short port, const std::string& credentials)
{
    Progress progress;
    try {
        const Response answer = request(port, http::verb::get, "/api/v1/monitor", credentials);
        progress.answer = std::to_string(answer.result_int()) + " " + answer.body();
        if (answer.result_int() != 200)
            return progress;
        const auto number = [&answer](const char* name) {
            std::smatch found;
            const std::string& body = answer.body();
            return std::regex_search(body, found, std::regex(std::string("\"") + name + "\":([0-9]+)"))
                ? std::stol(found[1].str())
                : -1L;
        };
        progress.reads = number("reads");
        progress.polls = number("polls");
        progress.sendingRounds = number("sendingRounds");
        progress.waiting = number("waiting");
        progress.watching = answer.body().find("\"watching\":true") != std::string::npos;
        progress.notices = number("notices");
        progress.settledNotices = number("settledNotices");
    } catch (const std::exception& e) {
        progress.answer = std::string("no answer: ") + e.what();
    }
    return progress;
}

// Waits until the server's progress satisfies the condition; what names the condition in the
// failure, beside the monitor's last answer.
inline ::testing::AssertionResult progressed(unsigned short port, const std::string& credentials,
    const std::string& what, const std::function<bool(const Progress&)>& condition,
    std::chrono::milliseconds limit = std::chrono::seconds(60))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const Progress seen = progressOf(port, credentials);
        if (condition(seen))
            return ::testing::AssertionSuccess();
        if (std::chrono::steady_clock::now() >= deadline)
            return ::testing::AssertionFailure()
                << "waited " << std::chrono::duration_cast<std::chrono::seconds>(limit).count() << " s for " << what
                << "; the monitor last said: " << seen.answer;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// The server's first poll has read the lab and ended, told to its listeners (the history, the
// trail and the notifications' queue): a change of the lab from now on is one the server sees
// happen. For a lab that can be read from the start, as the tests' labs are: the first poll is
// the one that read.
inline ::testing::AssertionResult firstPollTold(unsigned short port, const std::string& credentials)
{
    return progressed(port, credentials, "the first poll to end",
        [](const Progress& progress) { return progress.polls >= 1 && progress.reads >= 1; });
}

// What the lab held at the call is in the history, the trail and the notifications' queue.
// Where the server polls: a poll begun after the call has ended, told to its listeners. Where
// it is told of the lab file's changes, and reads only after one: a write that changes nothing
// (the file's first byte, as it is) comes after every write before the call, and once the
// server was told of it and has looked into everything it was told, it has read them all.
inline ::testing::AssertionResult pollTold(
    unsigned short port, const std::string& credentials, const std::string& labDatabase)
{
    const Progress start = progressOf(port, credentials);
    if (start.polls < 0)
        return ::testing::AssertionFailure() << "the monitor tells no polls: " << start.answer;
    if (start.watching) {
        {
            std::fstream file(labDatabase, std::ios::in | std::ios::out | std::ios::binary);
            char first = 0;
            if (!file.get(first) || !file.seekp(0) || !file.put(first) || !file.flush())
                return ::testing::AssertionFailure() << "cannot rewrite the first byte of " << labDatabase;
        }
        long notices = -1;
        if (auto told = progressed(port, credentials, "a notice of the rewritten byte",
                [&](const Progress& progress) {
                    notices = progress.notices;
                    return progress.notices > start.notices;
                });
            !told)
            return told;
        return progressed(port, credentials, "the notices up to " + std::to_string(notices) + " looked into",
            [notices](const Progress& progress) { return progress.settledNotices >= notices; });
    }
    // The poll under way may have read before the call; the next one began after it.
    const long polls = start.polls + 2;
    return progressed(port, credentials, "the polls to reach " + std::to_string(polls),
        [polls](const Progress& progress) { return progress.polls >= polls; });
}

// A sending round begun after the call has ended: whatever was queued by then has been sent
// or tried, and a delivery sent before is not sent again.
inline ::testing::AssertionResult sendingRound(unsigned short port, const std::string& credentials)
{
    const Progress start = progressOf(port, credentials);
    if (start.sendingRounds < 0)
        return ::testing::AssertionFailure() << "the monitor tells no sending rounds: " << start.answer;
    // The round under way may have looked for due deliveries before the call.
    const long rounds = start.sendingRounds + 2;
    return progressed(port, credentials, "the sending rounds to reach " + std::to_string(rounds),
        [rounds](const Progress& progress) { return progress.sendingRounds >= rounds; });
}

// The server has done what anything before the call could lead to: what the lab held at the
// call has been told to the listeners (pollTold), and a sending round begun after that has ended. A history
// point, a take-up or a notification that is not there by then is not coming.
inline ::testing::AssertionResult caughtUp(
    unsigned short port, const std::string& credentials, const std::string& labDatabase)
{
    if (auto polled = pollTold(port, credentials, labDatabase); !polled)
        return polled;
    return sendingRound(port, credentials);
}

// count page requests are in their waits at once (on the lab's lock, or in a designed wait).
inline ::testing::AssertionResult requestsWaiting(unsigned short port, const std::string& credentials, long count)
{
    return progressed(port, credentials, std::to_string(count) + " page requests in their waits at once",
        [count](const Progress& progress) { return progress.waiting >= count; });
}

} // namespace servertest
