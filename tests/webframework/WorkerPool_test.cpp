// The page workers under waiting pages: jobs that wait must not keep other work from running,
// the stand-ins must leave once the waits end, and a stop must not sit out the waits.
#include "webframework/WorkerPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A guard against a hang, not a speed figure.
constexpr auto kPatience = 60s;

// A door the waiting jobs block at until the test opens it.
class Door {
public:
    void wait()
    {
        std::unique_lock lock(mutex_);
        opened_.wait(lock, [this] { return open_; });
    }
    void open()
    {
        std::lock_guard lock(mutex_);
        open_ = true;
        opened_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

template <typename Predicate> bool eventually(Predicate predicate)
{
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

} // namespace

TEST(WorkerPool, WaitingJobsLeaveTheWorkersToOthers)
{
    constexpr int kWaiting = 40; // ten times the pool
    Door door;
    webframework::WorkerPool pool(4);
    // On a failed assertion too, so the pool's destructor does not wait for ever.
    const struct OpenOnExit {
        Door& door;
        ~OpenOnExit() { door.open(); }
    } openOnExit { door };
    std::atomic<int> waiting { 0 };
    std::atomic<int> doneWaiting { 0 };
    for (int i = 0; i < kWaiting; ++i) {
        pool.post([&] {
            webframework::BlockingScope blocked;
            ++waiting;
            door.wait();
            ++doneWaiting;
        });
    }
    ASSERT_TRUE(eventually([&] { return waiting == kWaiting; }));

    std::promise<void> quickDone;
    pool.post([&] { quickDone.set_value(); });
    ASSERT_EQ(quickDone.get_future().wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(doneWaiting, 0); // it ran while every waiting job still waited

    door.open();
    ASSERT_TRUE(eventually([&] { return doneWaiting == kWaiting; }));
    // The stand-ins leave; the pool keeps its own size.
    EXPECT_TRUE(eventually([&] { return pool.threadCount() == pool.size(); })) << pool.threadCount();
    std::promise<void> laterDone;
    pool.post([&] { laterDone.set_value(); });
    EXPECT_EQ(laterDone.get_future().wait_for(kPatience), std::future_status::ready);
}

// Work that waits in order: a session's jobs are posted one after the other, and a quick job
// of another session posted last still overtakes the waits that were posted before it.
TEST(WorkerPool, QuickWorkOvertakesTimedWaits)
{
    webframework::WorkerPool pool(2);
    std::mutex mutex;
    std::vector<std::string> order;
    const auto note = [&](std::string what) {
        std::lock_guard lock(mutex);
        order.push_back(std::move(what));
    };
    std::atomic<int> started { 0 };
    for (int i = 0; i < 6; ++i) {
        pool.post([&] {
            ++started;
            webframework::blockingWait(2000ms);
            note("waited");
        });
    }
    ASSERT_TRUE(eventually([&] { return started == 6; }));
    std::promise<void> quickDone;
    pool.post([&] {
        note("quick");
        quickDone.set_value();
    });
    ASSERT_EQ(quickDone.get_future().wait_for(kPatience), std::future_status::ready);
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(mutex);
        return order.size() == 7;
    }));
    EXPECT_EQ(order.front(), "quick");
}

TEST(WorkerPool, StopEndsWaitsUnderWay)
{
    auto pool = std::make_unique<webframework::WorkerPool>(1);
    std::atomic<bool> started { false };
    std::atomic<bool> finished { false };
    pool->post([&] {
        started = true;
        webframework::blockingWait(std::chrono::hours(1));
        finished = true;
    });
    ASSERT_TRUE(eventually([&] { return started.load(); }));
    auto joined = std::async(std::launch::async, [&] {
        pool->stop();
        pool->join();
    });
    ASSERT_EQ(joined.wait_for(kPatience), std::future_status::ready);
    EXPECT_TRUE(finished);
}
