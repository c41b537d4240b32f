// The lab snapshot without a server: how a slot's rows read as an entry, and the poller: it
// reads while someone watches and only then, tells each change once, marks a running
// experiment stale when its rows stop changing, and keeps the last values when a read fails.
#include "monitor/LabMonitor.h"
#include "monitor/SlotSnapshot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>

using namespace std::chrono_literals;
using labmodel::LabRows;
using labmodel::SlotRows;
using monitor::LabMonitor;
using monitor::SlotState;

namespace {

// Checks first how single slots are described and written as JSON, then how the poller behaves
// over time. The poller gets its rows from a callback, which here returns a lab held in memory, so
// a test can edit the rows or make reading fail between two polls. Because the polling runs on a
// thread of its own, the shared rows and the record of what the listener heard are guarded by
// mutexes, and tests wait for conditions instead of assuming when a poll happens.
labmodel::StatusRow runningRow()
{
    labmodel::StatusRow row;
    row.experimentId = "K1-0001";
    row.experimentName = "Growth curve";
    row.status = "running";
    row.timeStart = "39800,5";
    row.progress = "45";
    row.cover = "38.2";
    row.cassette = "37,1";
    row.activity = "Measuring";
    row.timeToGo = "01:20:00";
    row.timeActive = "100:00:05";
    row.timeTarget = "39801";
    row.measureAt = "-";
    row.measureInterval = "10 min";
    row.secure = "(NULL)";
    return row;
}

// Slots count from 1 while the array counts from 0, so slot 8 sits at index 7. It is the one that
// is not available; the rest are available but have no experiment.
LabRows emptyLab()
{
    LabRows lab;
    for (int slot = 1; slot <= 8; ++slot) {
        lab[static_cast<std::size_t>(slot - 1)].slot = slot;
        lab[static_cast<std::size_t>(slot - 1)].available = slot != 8;
    }
    return lab;
}

// Waits for a condition with a generous deadline: the poller runs on its own thread.
bool eventually(const std::function<bool()>& condition)
{
    // At most 500 sleeps of 10 ms, about 5 seconds in all, but it returns as soon as the condition
    // holds. The last check after the loop covers a change during the final sleep.
    for (int i = 0; i < 500; ++i) {
        if (condition())
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return condition();
}

} // namespace

TEST(SlotSnapshot, StatesAndValues)
{
    const auto withStatus = [](std::function<void(labmodel::StatusRow&)> change) {
        SlotRows rows { 1, true, std::nullopt, runningRow() };
        change(*rows.status);
        return rows;
    };
    // These are the states of the overview's entry. A "completed" row is expected to read as other
    // here, and the match on words is case-sensitive.
    const struct {
        const char* what;
        SlotRows rows;
        SlotState state;
    } cases[] = {
        { "not available", SlotRows { 8, false, std::nullopt, std::nullopt }, SlotState::unavailable },
        { "no experiment", SlotRows { 7, true, std::nullopt, std::nullopt }, SlotState::none },
        { "running", withStatus([](auto&) {}), SlotState::running },
        { "paused", withStatus([](auto& row) { row.status = "paused"; }), SlotState::paused },
        { "stopped", withStatus([](auto& row) { row.status = "stopped"; }), SlotState::stopped },
        { "an error ends it, whatever the word", withStatus([](auto& row) { row.error = "error"; }),
            SlotState::failed },
        { "a finished experiment", withStatus([](auto& row) { row.status = "completed"; }), SlotState::other },
        { "words are exact", withStatus([](auto& row) { row.status = "Running"; }), SlotState::other },
        { "a set-up row alone", SlotRows { 3, true, labmodel::SetupRow { "K3", "n", "running", "", "0", "0" }, {} },
            SlotState::running },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(monitor::describe(c.rows).state, c.state);
    }

    const auto entry = monitor::describe(withStatus([](auto&) {}));
    EXPECT_EQ(entry.progress, 45);
    // The entry's times carry no offset, so the whole text can be compared in any time zone: day
    // 39800 is 18 December 2008 and the half is noon.
    EXPECT_EQ(entry.startTime, "2008-12-18T12:00:00");
    EXPECT_EQ(entry.endTime, "2008-12-19T00:00:00");
    EXPECT_EQ(entry.nextMeasurement, std::nullopt); // "-" holds no value
    EXPECT_EQ(entry.timeRemaining, 4800);
    EXPECT_EQ(entry.timeActive, 360005); // hours run past a day
    EXPECT_EQ(entry.cover, 38.2);
    EXPECT_EQ(entry.cassette, 37.1); // a decimal comma
    EXPECT_FALSE(entry.secure); // "(NULL)" in the status row is not secure

    const auto odd = monitor::describe(withStatus([](auto& row) {
        row.progress = "(NULL)";
        row.cover = "--.-";
        row.timeToGo = "soon";
        row.timeStart = "";
        row.activity = "0";
        // In Latin-1 the byte F6 is the letter ö, which UTF-8 writes as the two bytes C3 B6. The
        // quotes are there to test the escaping in JSON.
        row.experimentName = "J\xF6rg's \"test\"";
    }));
    EXPECT_EQ(odd.progress, std::nullopt);
    EXPECT_EQ(odd.cover, std::nullopt);
    EXPECT_EQ(odd.timeRemaining, std::nullopt);
    EXPECT_EQ(odd.startTime, std::nullopt);
    EXPECT_EQ(odd.activity, "Waiting for Service");
    // The stored 8-bit text goes out as UTF-8, quotes escaped.
    EXPECT_NE(monitor::toJson(odd).find("\"name\":\"J\xC3\xB6rg's \\\"test\\\"\""), std::string::npos)
        << monitor::toJson(odd);
}

// Gives the tests a started monitor, an editable lab and a record of what the listener was told.
// Starting it does not yet cause a read; a test does that with watch, fresh or pollNow.
class Poller : public ::testing::Test {
protected:
    // Counts the attempt before it can fail, so failed reads count too. It hands out a copy made
    // under the lock, so the poller does not work on rows that a test is editing.
    LabRows read()
    {
        ++reads;
        std::lock_guard lock(mutex);
        if (!failure.empty())
            throw std::runtime_error(failure);
        return lab;
    }
    void change(const std::function<void(LabRows&)>& edit)
    {
        std::lock_guard lock(mutex);
        edit(lab);
    }

    std::mutex mutex; // guards lab and failure
    LabRows lab = emptyLab();
    std::string failure;
    std::atomic<int> reads { 0 };
    std::mutex heardMutex; // guards heard
    std::vector<int> heard; // the slots the listener was told of, in order
    // Short times, so that going stale and falling idle can be waited for within a test.
    LabMonitor::Options options { 50ms, 1s, 1s };
    // Declared after the data its callbacks use, so it is built last and destroyed first, while
    // the mutexes and rows still exist.
    LabMonitor monitor { options, [this] { return read(); } };

    void SetUp() override
    {
        // Added before start so that the first read is heard as well. The slots are appended in
        // the order told, which lets a test compare the whole history.
        monitor.addListener([this](const auto&, const std::vector<int>& changed) {
            std::lock_guard lock(heardMutex);
            heard.insert(heard.end(), changed.begin(), changed.end());
        });
        monitor.start();
    }
    std::vector<int> heardSoFar()
    {
        std::lock_guard lock(heardMutex);
        return heard;
    }
};

TEST_F(Poller, ReadsOnlyWhileSomeoneWatches)
{
    // Long enough for several reads, had the poller been reading without a watcher.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(reads, 0) << "read with nobody watching";
    // Asking for a fresh snapshot is enough to cause a read, even with no watch in force.
    const auto first = monitor.fresh(5s);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->read);
    EXPECT_EQ(heardSoFar().size(), 8u); // the first read tells every slot

    // A stream keeps it going; when the last one leaves, it stops after the idle time.
    monitor.watch();
    // Five further reads, not one, show that the polling goes on while the watch lasts.
    const int before = reads;
    EXPECT_TRUE(eventually([&] { return reads >= before + 5; }));
    monitor.unwatch();
    // Lets the idle time pass with some margin before taking the count. If the poller had not
    // stopped, the half second after that would raise the number.
    std::this_thread::sleep_for(options.idleAfter + 300ms);
    const int settled = reads;
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(reads, settled) << "kept reading after everyone left";
}

TEST_F(Poller, TellsEachChangeOnceAndMarksStaleRunningExperiments)
{
    monitor.watch();
    ASSERT_TRUE(monitor.fresh(5s));
    // All eight slots of the first read must be recorded before the edit, so that the ninth entry
    // can be laid to the edit alone.
    ASSERT_TRUE(eventually([&] { return heardSoFar().size() == 8; }));

    change([](LabRows& rows) { rows[0].status = runningRow(); });
    EXPECT_TRUE(eventually([&] { return heardSoFar().size() == 9; }));
    EXPECT_EQ(heardSoFar().back(), 1);
    const auto changed = monitor.latest();
    EXPECT_EQ(changed->slots[0].state, SlotState::running);
    EXPECT_FALSE(changed->slots[0].stale);
    // Unchanged polls tell nothing, until the running experiment's rows have been still for the
    // stale time.
    EXPECT_TRUE(eventually([&] { return monitor.latest()->slots[0].stale; }));
    // The first read tells all eight slots, the new experiment adds a 1 and its going stale adds
    // another. The unchanged polls in between must add nothing.
    EXPECT_EQ(heardSoFar(), (std::vector<int> { 1, 2, 3, 4, 5, 6, 7, 8, 1, 1 }));
    // Going stale is told as a change but does not move changedAt, because the rows themselves
    // stayed the same.
    EXPECT_EQ(monitor.latest()->slots[0].changedAt, changed->slots[0].changedAt);

    // Fresh rows clear the warning.
    change([](LabRows& rows) { rows[0].status->progress = "46"; });
    EXPECT_TRUE(eventually([&] { return !monitor.latest()->slots[0].stale; }));
    EXPECT_GT(monitor.latest()->version, changed->version);
    monitor.unwatch();
}

TEST_F(Poller, AFailedReadKeepsTheLastValuesAndSaysWhy)
{
    // Edited before the first read, so the last good snapshot holds a running experiment in slot 2
    // that the failure could lose.
    change([](LabRows& rows) { rows[1].status = runningRow(); });
    ASSERT_TRUE(monitor.fresh(5s));
    {
        // The lock ends with this block, before the poll: the reader takes the same mutex, and
        // holding it while waiting for a poll would block the read.
        std::lock_guard lock(mutex);
        failure = "SQLITE_BUSY[5]: database is locked";
    }
    const auto during = monitor.pollNow(5s);
    // A failed read still gives a snapshot. It carries the error text together with the slots of
    // the last successful read.
    ASSERT_TRUE(during);
    EXPECT_EQ(during->failure, "SQLITE_BUSY[5]: database is locked");
    EXPECT_EQ(during->slots[1].state, SlotState::running);
    {
        std::lock_guard lock(mutex);
        failure.clear();
    }
    const auto after = monitor.pollNow(5s);
    ASSERT_TRUE(after);
    // The next successful read clears the error text.
    EXPECT_EQ(after->failure, "");
}

TEST_F(Poller, APollAfterAWriteSeesIt)
{
    // Makes sure a snapshot from before the edit exists. If pollNow handed that one back instead
    // of reading again, slot 3 would still have no experiment.
    ASSERT_TRUE(monitor.fresh(5s));
    change([](LabRows& rows) { rows[2].status = runningRow(); });
    const auto after = monitor.pollNow(5s);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->slots[2].state, SlotState::running);
}

// Unlike a failure after a good read, there are no earlier values to keep here. A fresh snapshot
// is therefore refused with null, while latest still returns an object that is marked as not read
// and gives the reason.
TEST(PollerWithoutDatabase, AnswersNothingUntilItHasRead)
{
    LabMonitor monitor(
        { 50ms, 1s, 1s }, []() -> LabRows { throw std::runtime_error("Can't find the database file!"); });
    monitor.start();
    EXPECT_EQ(monitor.fresh(2s), nullptr);
    const auto latest = monitor.latest();
    ASSERT_TRUE(latest);
    EXPECT_FALSE(latest->read);
    EXPECT_EQ(latest->failure, "Can't find the database file!");
}
