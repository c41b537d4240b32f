// labsim holding the database's write lock while users pause and stop. Within the 5000 ms
// busy wait the requests wait and succeed; past it the user is told SQLITE_BUSY, nothing is
// written in part, and the next request works. Requests waiting on the lock hold no worker
// that other sessions need.
#include "tests/robustness/DatabaseProbe.h"
#include "tests/robustness/RawHttp.h"
#include "tests/robustness/Sessions.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

using namespace robustness;
using pagetest::LabServer;
using pagetest::ServedPage;

namespace {

// Holds the database's write lock for the seconds given; ready once labsim says so.
std::unique_ptr<servertest::BackgroundProcess> holdLock(const LabServer& server, int seconds)
{
    auto lock = std::make_unique<servertest::BackgroundProcess>(
        std::vector<std::string> { servertest::labsimPath(), "lock", server.databaseDir(), "--seconds", std::to_string(seconds) },
        server.lab.env());
    if (!lock->waitForOutput("locked", std::chrono::seconds(20)))
        ADD_FAILURE() << "labsim did not take the lock: " << lock->errorOutput();
    return lock;
}

// Pause on one page and Stop on another, both sent while the lock is held.
struct Clicks {
    servertest::Response pause;
    servertest::Response stop;
};
Clicks pauseAndStop(ServedPage& pausing, ServedPage& stopping)
{
    auto pause = std::async(std::launch::async, [&] { return pausing.submit("btnPause"); });
    auto stop = std::async(std::launch::async, [&] { return stopping.submit("btnStop"); });
    return { pause.get(), stop.get() };
}

TEST(DatabaseLockTest, RequestsWaitOutALockShorterThanTheBusyWait)
{
    LabServer server;
    ServedPage pausing = openObserver(server.port, 1);
    ServedPage stopping = openObserver(server.port, 2);
    ASSERT_FALSE(pausing.disabled("btnPause"));
    ASSERT_FALSE(stopping.disabled("btnStop"));

    const auto lock = holdLock(server, 3);
    const Clicks clicks = pauseAndStop(pausing, stopping);
    EXPECT_EQ(clicks.pause.result(), servertest::http::status::see_other);
    EXPECT_EQ(clicks.stop.result(), servertest::http::status::see_other);
    EXPECT_EQ(pausing.alert(), "");
    EXPECT_EQ(stopping.alert(), "");
    EXPECT_EQ(pausing.text("ActivityLabel1"), "paused");
    EXPECT_EQ(stopping.text("ActivityLabel1"), "stopped");

    EXPECT_EQ(lock->waitExit(std::chrono::seconds(20)), 0);
    EXPECT_EQ(statusOfSlot(server.databaseDir(), 1), "paused");
    EXPECT_EQ(statusOfSlot(server.databaseDir(), 2), "stopped");
    EXPECT_EQ(integrityCheck(server.databaseDir()), "ok");
}

TEST(DatabaseLockTest, ALockPastTheBusyWaitIsToldAndWritesNothing)
{
    LabServer server;
    ServedPage pausing = openObserver(server.port, 1);
    ServedPage stopping = openObserver(server.port, 2);
    ASSERT_FALSE(pausing.disabled("btnPause"));
    ASSERT_FALSE(stopping.disabled("btnStop"));

    const auto lock = holdLock(server, 7);
    const Clicks clicks = pauseAndStop(pausing, stopping);
    EXPECT_EQ(clicks.pause.result(), servertest::http::status::see_other);
    EXPECT_EQ(clicks.stop.result(), servertest::http::status::see_other);
    // The detail depends on the statement that gave up; the name and code are what users see.
    for (const ServedPage* page : { &pausing, &stopping }) {
        EXPECT_TRUE(page->alert().starts_with("The database is busy; the request was not passed on. Try again.\n"
                                              "SQLITE_BUSY[5]:"))
            << page->alert();
    }

    EXPECT_EQ(lock->waitExit(std::chrono::seconds(20)), 0);
    EXPECT_EQ(statusOfSlot(server.databaseDir(), 1), "running");
    EXPECT_EQ(statusOfSlot(server.databaseDir(), 2), "running");
    EXPECT_EQ(integrityCheck(server.databaseDir()), "ok");

    // The next requests work: the same sessions open their slots again and ask once more.
    for (ServedPage* page : { &pausing, &stopping }) {
        page->submit("IWbtnClose");
        EXPECT_EQ(page->alert(), "");
    }
    pausing.submit("IWbtnOpen", "click", { { "IWDevicebox1", "0" } });
    stopping.submit("IWbtnOpen", "click", { { "IWDevicebox1", "1" } });
    pauseAndStop(pausing, stopping);
    EXPECT_EQ(pausing.alert(), "");
    EXPECT_EQ(stopping.alert(), "");
    EXPECT_EQ(statusOfSlot(server.databaseDir(), 1), "paused");
    EXPECT_EQ(statusOfSlot(server.databaseDir(), 2), "stopped");
}

// Far more sessions than the pool's 32 workers refresh their device lists while labsim holds
// the lock for longer than the test runs: every refresh waits out the 5000 ms busy wait. A
// page of another session that needs no database is answered meanwhile, before any of the
// waiting refreshes, as the workers in the busy wait count as blocked and stand-ins take up
// the other work. (Were they not, the page would queue behind the refreshes and come only
// after the first of them gave up.)
TEST(DatabaseLockTest, RequestsWaitingOnTheLockLeaveOtherSessionsServed)
{
    constexpr int kWaiting = 120;
    LabServer server;
    std::vector<ServedPage> waiting;
    for (int i = 0; i < kWaiting; ++i)
        waiting.emplace_back(server.port);
    ServedPage other(server.port);
    ASSERT_FALSE(other.url().empty());

    const auto lock = holdLock(server, 120);
    const std::string authorization = authorizationLine(pagetest::kCredentials);
    std::atomic<int> sent { 0 };
    std::atomic<int> answered { 0 };
    std::vector<std::thread> clients;
    for (const ServedPage& page : waiting) {
        const std::string bytes = formPost(page.url(), eventBody(page, "IWbtnRefresh", "click"), authorization);
        clients.emplace_back([&, bytes] {
            ++sent;
            const Exchange answer = sendRaw(server.port, bytes, false, 1);
            ++answered;
            EXPECT_FALSE(answer.timedOut);
        });
    }
    while (sent < kWaiting)
        std::this_thread::yield();

    const servertest::Response shown = other.load();
    const int answeredBefore = answered;
    EXPECT_EQ(shown.result(), servertest::http::status::ok);
    EXPECT_TRUE(other.exists("IWDevicebox1"));
    EXPECT_EQ(answeredBefore, 0) << "the other session's page came only after a waiting refresh";
    EXPECT_FALSE(lock->waitExit(std::chrono::milliseconds(0))) << "the lock was no longer held";

    for (auto& client : clients)
        client.join();
    // They waited out the busy wait and were told so.
    for (ServedPage& page : waiting) {
        page.load();
        EXPECT_TRUE(page.alert().starts_with("SQLITE_BUSY[5]:")) << page.alert();
    }
}

} // namespace
