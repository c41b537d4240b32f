// The poller with a stand-in reader: it reads while someone watches and only then, tells each
// change once, marks a running experiment stale when its rows stop changing, keeps the last
// values when a read fails, and after a restart tells nothing of rows it saw before; told of the
// changes by a watch on the file's folder, it reads only after a commit.
#include "labmodel/LabRows.h"
#include "poller/LabPoller.h"
#include "tests/support/SampleRows.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using labmodel::LabRows;
using labmodel::SlotRows;
using labmodel::SlotState;
using poller::LabPoller;

namespace {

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
    for (int i = 0; i < 500; ++i) {
        if (condition())
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return condition();
}

} // namespace

class Poller : public ::testing::Test {
protected:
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
    LabPoller::Options options { 50ms, 1s, 1s };
    LabPoller monitor { options, [this] { return read(); } };

    void SetUp() override
    {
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
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(reads, 0) << "read with nobody watching";
    const auto first = monitor.fresh(5s);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->read);
    EXPECT_EQ(heardSoFar().size(), 8u); // the first read tells every slot

    // A stream keeps it going; when the last one leaves, it stops after the idle time.
    monitor.watch();
    const int before = reads;
    EXPECT_TRUE(eventually([&] { return reads >= before + 5; }));
    monitor.unwatch();
    std::this_thread::sleep_for(options.idleAfter + 300ms);
    const int settled = reads;
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(reads, settled) << "kept reading after everyone left";
}

TEST_F(Poller, TellsEachChangeOnceAndMarksStaleRunningExperiments)
{
    monitor.watch();
    ASSERT_TRUE(monitor.fresh(5s));
    ASSERT_TRUE(eventually([&] { return heardSoFar().size() == 8; }));

    change([](LabRows& rows) { rows[0].status = testsupport::runningStatusRow(); });
    EXPECT_TRUE(eventually([&] { return heardSoFar().size() == 9; }));
    EXPECT_EQ(heardSoFar().back(), 1);
    const auto changed = monitor.latest();
    EXPECT_EQ(changed->slots[0].state, SlotState::running);
    EXPECT_FALSE(changed->slots[0].stale);
    // Unchanged polls tell nothing, until the running experiment's rows have been still for the
    // stale time.
    EXPECT_TRUE(eventually([&] { return monitor.latest()->slots[0].stale; }));
    EXPECT_EQ(heardSoFar(), (std::vector<int> { 1, 2, 3, 4, 5, 6, 7, 8, 1, 1 }));
    EXPECT_EQ(monitor.latest()->slots[0].changedAt, changed->slots[0].changedAt);

    // Fresh rows clear the warning.
    change([](LabRows& rows) { rows[0].status->progress = "46"; });
    EXPECT_TRUE(eventually([&] { return !monitor.latest()->slots[0].stale; }));
    EXPECT_GT(monitor.latest()->version, changed->version);
    monitor.unwatch();
}

TEST_F(Poller, AFailedReadKeepsTheLastValuesAndSaysWhy)
{
    change([](LabRows& rows) { rows[1].status = testsupport::runningStatusRow(); });
    ASSERT_TRUE(monitor.fresh(5s));
    {
        std::lock_guard lock(mutex);
        failure = "SQLITE_BUSY[5]: database is locked";
    }
    const auto during = monitor.pollNow(5s);
    ASSERT_TRUE(during);
    EXPECT_EQ(during->failure, "SQLITE_BUSY[5]: database is locked");
    EXPECT_EQ(during->slots[1].state, SlotState::running);
    {
        std::lock_guard lock(mutex);
        failure.clear();
    }
    const auto after = monitor.pollNow(5s);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->failure, "");
}

TEST_F(Poller, APollAfterAWriteSeesIt)
{
    ASSERT_TRUE(monitor.fresh(5s));
    change([](LabRows& rows) { rows[2].status = testsupport::runningStatusRow(); });
    const auto after = monitor.pollNow(5s);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->slots[2].state, SlotState::running);
}

TEST(PollerWithoutDatabase, AnswersNothingUntilItHasRead)
{
    LabPoller monitor(
        { 50ms, 1s, 1s }, []() -> LabRows { throw std::runtime_error("Can't find the database file!"); });
    monitor.start();
    EXPECT_EQ(monitor.fresh(2s), nullptr);
    const auto latest = monitor.latest();
    ASSERT_TRUE(latest);
    EXPECT_FALSE(latest->read);
    EXPECT_EQ(latest->failure, "Can't find the database file!");
}

// A server that restarts meets rows it saw before: it tells nothing of them, keeps when they
// last changed (and so their staleness), and tells only what differs.
TEST(PollerAfterARestart, TellsOnlyWhatDiffersFromWhatItRemembers)
{
    LabRows lab = emptyLab();
    lab[0].status = testsupport::runningStatusRow();
    lab[1].status = testsupport::runningStatusRow();
    lab[1].status->experimentId = "K2-0001";
    const auto longAgo = std::chrono::system_clock::now() - 48h;
    std::array<std::optional<poller::SlotMemory>, 8> memory;
    for (std::size_t i = 0; i < 8; ++i)
        memory[i] = poller::SlotMemory { labmodel::fingerprintOf(lab[i]), longAgo, i < 2, {}, {} };
    lab[1].status->progress = "99"; // slot 2 was written while the server was down

    LabPoller poller({ 50ms, 300s, 1s }, [&lab] { return lab; });
    std::vector<int> heard;
    poller.addListener([&heard](const auto&, const std::vector<int>& changed) {
        heard.insert(heard.end(), changed.begin(), changed.end());
    });
    poller.remember(memory);
    poller.start();
    const auto first = poller.fresh(5s);
    ASSERT_TRUE(first);
    poller.stop();
    EXPECT_EQ(heard, std::vector<int> { 2 });
    EXPECT_EQ(first->slots[0].changedAt, longAgo);
    EXPECT_TRUE(first->slots[0].stale); // still stale, not "fresh" again
    EXPECT_FALSE(first->slots[1].stale);
    EXPECT_GT(first->slots[1].changedAt, longAgo);
    EXPECT_EQ(first->slots[2].changedAt, longAgo);
}

// Told of the changes by a watch on a real folder: a write that leaves the file's mark as it was
// is looked into and not read; one that moves the mark is read, without waiting for the
// interval, and the stale flag still comes in its time without a read.
TEST(PollerWithAWatch, ReadsOnlyWhatACommitChanged)
{
    const auto folder = std::filesystem::temp_directory_path() / ("poller-watch-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::filesystem::create_directories(folder);
    const std::string file = (folder / "lab.db").string();
    const auto write = [&file] { std::ofstream(file, std::ios::app) << "x"; };
    write();

    std::mutex mutex;
    std::string mark = "one";
    LabRows lab = emptyLab();
    lab[0].status = testsupport::runningStatusRow();
    std::atomic<int> reads { 0 };
    LabPoller::Options options;
    options.always = true;
    options.pollInterval = 1h;
    options.staleAfter = 1s;
    LabPoller poller(options, [&] {
        ++reads;
        std::lock_guard lock(mutex);
        return lab;
    });
    poller.watchFile({ folder.string(), { "lab.db" }, [&] {
                          std::lock_guard lock(mutex);
                          return mark;
                      },
        {} });
    poller.start();
    ASSERT_TRUE(eventually([&] { return poller.latest() && poller.latest()->read; }));
    EXPECT_TRUE(poller.watchState().watching);

    write(); // the mark stays
    ASSERT_TRUE(eventually([&] { return poller.watchState().checks >= 1; }));
    EXPECT_EQ(reads, 1);

    {
        std::lock_guard lock(mutex);
        mark = "two";
        lab[0].status->progress = "46";
    }
    write();
    ASSERT_TRUE(eventually([&] { return poller.latest()->slots[0].progress.value == 46; }));
    EXPECT_EQ(reads, 2);

    ASSERT_TRUE(eventually([&] { return poller.latest()->slots[0].stale; }));
    EXPECT_EQ(reads, 2);
    poller.stop();
    std::filesystem::remove_all(folder);
}

// A folder that cannot be watched: the poller says why, once, and polls every interval.
TEST(PollerWithAWatch, PollsWhereTheFolderCannotBeWatched)
{
    std::atomic<int> reads { 0 };
    std::mutex mutex;
    std::vector<std::string> told;
    LabPoller::Options options;
    options.always = true;
    options.pollInterval = 10ms;
    LabPoller poller(options, [&] {
        ++reads;
        return emptyLab();
    });
    poller.watchFile(
        { (std::filesystem::temp_directory_path() / "no-such-folder-of-the-poller").string(), { "lab.db" },
            [] { return std::string("mark"); }, {} },
        [&](const std::string& why) {
            std::lock_guard lock(mutex);
            told.push_back(why);
        });
    poller.start();
    EXPECT_TRUE(eventually([&] { return reads >= 3; }));
    poller.stop();
    EXPECT_FALSE(poller.watchState().watching);
    EXPECT_NE(poller.watchState().failure.find("no-such-folder-of-the-poller"), std::string::npos);
    EXPECT_EQ(told.size(), 1u);
}
