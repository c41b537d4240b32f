// The shared view of the lab: one poller reads the eight slots when they change, or once per
// interval where it cannot be told of changes, while someone watches, and keeps the latest
// snapshot, with each slot's reading, when its rows last changed and whether a running
// experiment's data has gone stale. Every API answer, stream and overview page reads the
// snapshot, so the database work does not grow with the number of watchers. No HTTP here.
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

namespace platform {
class FolderWatch;
}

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

    // The lab file's mark (store::databaseMark): equal marks, nothing committed in between.
    using Marker = std::function<std::string()>;
    // What to watch for changes of the lab file: its folder and the names of the file and its
    // journal and WAL in it.
    struct FileWatch {
        std::string folder;
        std::vector<std::string> names;
        Marker mark;
        // Whether the lab application holds the file's lock against readers (store::
        // databaseLocked): looked at every interval, so that a lock that stays is told as a
        // failed read although no commit prompts one.
        std::function<bool()> locked;
    };
    // How the poller learns of changes, for the monitor.
    struct WatchState {
        bool configured = false; // watchFile was called
        bool watching = false; // changes are told by the system; else the poller polls
        std::string failure; // why there is no watch, when there is none
        std::uint64_t notices = 0; // changes the watch told of
        std::uint64_t settled = 0; // of them, those whose look (and read) had ended when the poller last waited
        std::uint64_t checks = 0; // looks at the file's mark
        std::uint64_t safetyChecks = 0; // the slow looks that catch what the watch missed
        std::uint64_t missed = 0; // changes a slow look found that the watch had not told
    };

    struct Options {
        std::chrono::milliseconds pollInterval { 2000 };
        std::chrono::seconds staleAfter { 300 };
        std::chrono::seconds idleAfter { 30 }; // polling ends this long after the last look
        bool always = false; // poll whether anyone looks or not: history and notifications need every change
        std::chrono::milliseconds settle { 5 }; // after a change is told, until the burst of writes has ended
        int safetyFactor = 15; // the slow look at the mark, every this many poll intervals, under a watch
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
    // Reads only when the watch tells of a change that moved the file's mark, and looks at the
    // mark once every safetyFactor intervals; before start. Where the folder cannot be watched,
    // or the watch ends, the poller says why once (the watchLost function) and polls every
    // interval.
    void watchFile(FileWatch watch, std::function<void(const std::string&)> watchLost = {});
    WatchState watchState() const;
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
    void poll(bool read = true);
    void startWatch(); // on the poller's thread, mutex_ not held
    void loseWatch(std::unique_lock<std::mutex>& lock, const std::string& why); // mutex_ held; unlocks meanwhile
    std::string markOf(); // mutex_ not held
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

    std::optional<FileWatch> fileWatch_;
    std::function<void(const std::string&)> watchLost_;
    std::unique_ptr<platform::FolderWatch> watch_; // the poller's thread only
    WatchState watchState_;
    std::string watchEnded_; // why the watch ended by itself, until the poller's thread takes it up
    bool noticed_ = false; // a change was told since the last look at the mark
    std::chrono::steady_clock::time_point firstNotice_; // of the burst not yet looked at
    std::chrono::steady_clock::time_point lastNotice_;
    std::string lastMark_; // the mark before the last read
    std::chrono::steady_clock::time_point nextCheck_; // whether the folder is still the watched one
    std::chrono::steady_clock::time_point nextSafety_; // the slow look at the mark
    std::chrono::steady_clock::time_point staleDue_ = std::chrono::steady_clock::time_point::max(); // when a running slot turns stale, unread
};

} // namespace poller
