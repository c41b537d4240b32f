// labsim holding the database's write lock while users pause and stop. Within the 5000 ms
// busy wait the requests wait and succeed; past it the user is told SQLITE_BUSY, nothing is
// written in part, and the next request works.
#include "tests/robustness/DatabaseProbe.h"
#include "tests/robustness/Sessions.h"

#include <gtest/gtest.h>

#include <future>

using namespace robustness;
using pagetest::LabServer;
using pagetest::ServedPage;

namespace {

// Holds the database's write lock for the seconds given; ready once labsim says so.
std::unique_ptr<servertest::BackgroundProcess> holdLock(const LabServer& server, int seconds)
{
    auto lock = std::make_unique<servertest::BackgroundProcess>(
        std::vector<std::string> { LABSIM_PATH, "lock", server.databaseDir(), "--seconds", std::to_string(seconds) },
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

} // namespace
