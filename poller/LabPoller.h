// The shared view of the lab: one poller reads the eight slots once per interval while
// someone watches, and keeps the latest snapshot, with each slot's reading, when its rows last
// changed and whether a running experiment's data has gone stale. Every API answer, stream
// and overview page reads the snapshot, so the database work does not grow with the number
// of watchers. No HTTP here.
#pragma once

#include "labmodel/LabRows.h"
#include "poller/SlotSnapshot.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace poller {

struct Snapshot {
    std::array<SlotSnapshot, 8> slots;
    bool read = false; // some poll has read the database
    std::chrono::system_clock::time_point readBegan; // when the last successful read began
    std::chrono::system_clock::time_point readAt; // when the database was last read
    std::string failure; // why the last poll could not read, when it could not
    std::uint64_t version = 0; // the number of the latest change
    std::array<std::uint64_t, 8> slotVersions {}; // the number of each slot's latest change
};

class LabPoller {
public:
    using Reader = std::function<labmodel::LabRows()>;
    // The slots (1 to 8) whose entries a poll changed (maybe none), and the snapshot they are
    // in; called on the poller's thread after every poll that read the lab, and after one that
    // failed differently from the one before.
    using Listener = std::function<void(const std::shared_ptr<const Snapshot>&, const std::vector<int>& changed)>;

    struct Options {
        std::chrono::milliseconds pollInterval { 2000 };
        std::chrono::seconds staleAfter { 300 };
        std::chrono::seconds idleAfter { 30 }; // polling ends this long after the last look
        bool always = false; // poll whether anyone looks or not: history and notifications need every change
    };

    explicit LabPoller(Options options, Reader reader = &labmodel::readLab);
    LabPoller(const LabPoller&) = delete;
    LabPoller& operator=(const LabPoller&) = delete;
    ~LabPoller(); // stops the poller

    void addListener(Listener listener); // before start
    // What the server remembered of the slots when it last ran, before start: the first read
    // counts a slot as changed only when its rows differ from the remembered ones (or its
    // staleness does), and keeps the remembered time of the last change otherwise.
    void remember(const std::array<std::optional<SlotMemory>, 8>& memory);
    void start();
    void stop();

    // Someone looks now: the poller runs for idleAfter from here.
    void touch();
    // A watcher that stays (an event stream): the poller runs until every one has left.
    void watch();
    void unwatch();

    // The latest snapshot, read within the last interval: after a quiet time the caller waits
    // for the next poll, up to wait. Null when nothing has been read by then.
    std::shared_ptr<const Snapshot> fresh(std::chrono::milliseconds wait);
    // The latest snapshot as it stands, however old; null before the first poll.
    std::shared_ptr<const Snapshot> latest() const;
    // A write went to the database: the poller reads at once. Returns the snapshot of a poll
    // that began after the call, waiting for it up to wait (null when it did not come).
    std::shared_ptr<const Snapshot> pollNow(std::chrono::milliseconds wait);
    // The same without waiting for the poll.
    void requestPoll();

    const Options& options() const { return options_; }
    // Database reads so far, for the benchmark.
    std::uint64_t reads() const { return reads_.load(); }
    // Polls ended so far, read or failed: each one's listeners have run.
    std::uint64_t polls() const;

private:
    void run();
    void poll();
    bool watchedLocked(std::chrono::steady_clock::time_point now) const; // mutex_ held

    const Options options_;
    const Reader reader_;
    std::vector<Listener> listeners_;
    mutable std::mutex mutex_; // guards everything below but reads_
    std::condition_variable wake_; // the poller: a look, a request, a stop
    std::condition_variable polled_; // callers waiting for a poll
    std::shared_ptr<const Snapshot> latest_;
    std::optional<labmodel::LabRows> lastRows_; // the rows of the last successful read
    std::array<std::optional<SlotMemory>, 8> memory_; // from before the start, until the first read
    std::chrono::steady_clock::time_point lastPoll_; // when the last poll ended
    std::chrono::steady_clock::time_point lastLook_; // when someone last looked
    std::uint64_t polls_ = 0; // polls ended
    std::uint64_t version_ = 0;
    int watchers_ = 0;
    bool polling_ = false;
    bool pollRequested_ = false;
    bool stopping_ = false;
    std::thread thread_;
    std::atomic<std::uint64_t> reads_ { 0 };
};

} // namespace poller
