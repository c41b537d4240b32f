#include "poller/LabPoller.h"

#include "platform/FolderWatch.h"

#include <algorithm>
#include <exception>

namespace poller {

using SteadyClock = std::chrono::steady_clock;

LabPoller::LabPoller(Options options, Reader reader)
    : options_(options)
    , reader_(std::move(reader))
{
}

LabPoller::~LabPoller()
{
    stop();
}

void LabPoller::addListener(Listener listener)
{
    listeners_.push_back(std::move(listener));
}

void LabPoller::remember(const std::array<std::optional<SlotMemory>, 8>& memory)
{
    std::lock_guard lock(mutex_);
    memory_ = memory;
}

void LabPoller::watchFile(FileWatch watch, std::function<void(const std::string&)> watchLost)
{
    std::lock_guard lock(mutex_);
    fileWatch_ = std::move(watch);
    watchLost_ = std::move(watchLost);
    watchState_.configured = true;
}

LabPoller::WatchState LabPoller::watchState() const
{
    std::lock_guard lock(mutex_);
    return watchState_;
}

std::string LabPoller::markOf()
{
    try {
        return fileWatch_->mark();
    } catch (...) {
        return "unknown"; // never the mark of a read: the next look reads
    }
}

void LabPoller::startWatch()
{
    std::unique_ptr<platform::FolderWatch> watch;
    std::string failure;
    try {
        platform::FolderWatch::Events events;
        events.changed = [this] {
            {
                std::lock_guard lock(mutex_);
                const auto now = SteadyClock::now();
                if (!noticed_)
                    firstNotice_ = now;
                noticed_ = true;
                lastNotice_ = now;
                ++watchState_.notices;
            }
            wake_.notify_one();
        };
        events.ended = [this](const std::string& why) {
            {
                std::lock_guard lock(mutex_);
                watchEnded_ = why.empty() ? std::string("the watch ended") : why;
            }
            wake_.notify_one();
        };
        watch = platform::watchFolder(fileWatch_->folder, fileWatch_->names, std::move(events));
    } catch (const std::exception& e) {
        failure = e.what();
    }
    {
        std::lock_guard lock(mutex_);
        if (watch) {
            watch_ = std::move(watch);
            watchState_.watching = true;
            const auto now = SteadyClock::now();
            nextCheck_ = now + options_.pollInterval;
            nextSafety_ = now + options_.pollInterval * options_.safetyFactor;
            return;
        }
        watchState_.failure = failure;
    }
    if (watchLost_)
        watchLost_(failure);
}

void LabPoller::loseWatch(std::unique_lock<std::mutex>& lock, const std::string& why)
{
    watchState_.watching = false;
    watchState_.failure = why;
    auto watch = std::move(watch_);
    lock.unlock();
    watch.reset(); // its thread may be waiting for the lock
    if (watchLost_)
        watchLost_(why);
    lock.lock();
}

void LabPoller::start()
{
    std::lock_guard lock(mutex_);
    if (thread_.joinable())
        return;
    stopping_ = false;
    thread_ = std::thread([this] { run(); });
}

void LabPoller::stop()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    polled_.notify_all();
    if (thread_.joinable())
        thread_.join();
    watch_.reset();
}

void LabPoller::touch()
{
    {
        std::lock_guard lock(mutex_);
        lastLook_ = SteadyClock::now();
    }
    wake_.notify_one();
}

void LabPoller::watch()
{
    {
        std::lock_guard lock(mutex_);
        ++watchers_;
    }
    wake_.notify_one();
}

void LabPoller::unwatch()
{
    std::lock_guard lock(mutex_);
    if (watchers_ > 0)
        --watchers_;
    lastLook_ = SteadyClock::now(); // the last watcher's leaving counts as a look
}

bool LabPoller::watchedLocked(SteadyClock::time_point now) const
{
    return options_.always || watchers_ > 0 || pollRequested_ || (polls_ == 0 && lastLook_ != SteadyClock::time_point())
        || now - lastLook_ < options_.idleAfter;
}

std::uint64_t LabPoller::polls() const
{
    std::lock_guard lock(mutex_);
    return polls_;
}

std::shared_ptr<const Snapshot> LabPoller::latest() const
{
    std::lock_guard lock(mutex_);
    return latest_;
}

std::shared_ptr<const Snapshot> LabPoller::fresh(std::chrono::milliseconds wait)
{
    std::unique_lock lock(mutex_);
    const auto now = SteadyClock::now();
    // Whether the poller has kept reading until now, before this look renews it.
    const bool kept = options_.always || watchers_ > 0 || now - lastLook_ < options_.idleAfter;
    lastLook_ = now;
    // A recent poll stands, read or not: a failed one is not tried again at once. So does the
    // latest snapshot of a poller that is told of every change, and the one a poll under way
    // will replace: an answer never waits for the lab's lock.
    if (latest_ && polls_ > 0
        && (polling_ || (kept && watchState_.watching)
            || now - lastPoll_ <= options_.pollInterval + std::chrono::milliseconds(100)))
        return latest_->read ? latest_ : nullptr;
    // The poller was idle: it polls at once, as its last poll is older than the interval.
    const std::uint64_t target = polls_ + (polling_ ? 2 : 1);
    wake_.notify_one();
    polled_.wait_for(lock, wait, [&] { return polls_ >= target || stopping_; });
    return latest_ && latest_->read ? latest_ : nullptr;
}

std::shared_ptr<const Snapshot> LabPoller::pollNow(std::chrono::milliseconds wait)
{
    std::unique_lock lock(mutex_);
    lastLook_ = SteadyClock::now();
    pollRequested_ = true;
    // A poll under way may have read before the write: the one after it counts.
    const std::uint64_t target = polls_ + (polling_ ? 2 : 1);
    wake_.notify_one();
    if (!polled_.wait_for(lock, wait, [&] { return polls_ >= target || stopping_; }))
        return nullptr;
    return latest_;
}

void LabPoller::requestPoll()
{
    {
        std::lock_guard lock(mutex_);
        lastLook_ = SteadyClock::now();
        pollRequested_ = true;
    }
    wake_.notify_one();
}

void LabPoller::run()
{
    if (fileWatch_)
        startWatch();
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        const auto now = SteadyClock::now();
        if (!watchEnded_.empty()) {
            const std::string why = std::exchange(watchEnded_, std::string());
            if (watch_)
                loseWatch(lock, why);
            continue;
        }
        if (!watchedLocked(now)) {
            // Nobody looks: sleep until someone does, or until the idle time of the last look
            // has passed (a look may come in meanwhile and renew it).
            wake_.wait_for(lock, options_.idleAfter);
            continue;
        }
        bool read = true;
        bool look = false; // at the mark, before reading
        bool safety = false;
        const bool failing = latest_ && !latest_->failure.empty();
        if (watch_ && !pollRequested_ && polls_ > 0) {
            if (noticed_) {
                // A transaction writes its journal, the file and the journal again within a
                // few milliseconds: one look once they are done. A read that failed is tried
                // again at once, without a look: the file may be back.
                const auto settled = std::min(lastNotice_ + options_.settle, firstNotice_ + 10 * options_.settle);
                if (now < settled) {
                    wake_.wait_until(lock, settled);
                    continue;
                }
                noticed_ = false;
                look = !failing;
            } else if (failing) {
                // Tried again every interval, whether a change is told or not.
                const auto due = lastPoll_ + options_.pollInterval;
                if (now < due) {
                    wake_.wait_until(lock, due);
                    continue;
                }
            } else if (now >= nextSafety_) {
                nextSafety_ = now + options_.pollInterval * options_.safetyFactor;
                look = true;
                safety = true;
            } else if (now >= nextCheck_) {
                // Every interval the folder is asked whether it is still the one watched, and
                // the listeners are told of the snapshot as it stands, without a read: what
                // they keep waiting for their own store is written then, as after a poll.
                nextCheck_ = now + options_.pollInterval;
                if (!watch_->current()) {
                    loseWatch(lock, "the folder " + fileWatch_->folder + " was replaced or removed");
                    continue;
                }
                // A lock held now is read against: the read waits for it, and fails, told to
                // every stream, when it stays.
                read = fileWatch_->locked && fileWatch_->locked();
            } else if (now >= staleDue_) {
                read = false; // only the stale flags change
            } else {
                watchState_.settled = watchState_.notices; // each one's look and read have ended
                wake_.wait_until(lock, std::min({ nextCheck_, nextSafety_, staleDue_ }));
                continue;
            }
        } else if (!pollRequested_ && polls_ > 0) {
            // Polling, or retrying a read that failed, every interval.
            const auto due = lastPoll_ + options_.pollInterval;
            if (now < due) {
                wake_.wait_until(lock, due);
                continue;
            }
        }
        if (look) {
            lock.unlock();
            const std::string mark = markOf();
            lock.lock();
            ++watchState_.checks;
            if (safety)
                ++watchState_.safetyChecks;
            if (mark == lastMark_)
                continue; // nothing was committed: nothing to read
            if (safety && !noticed_)
                ++watchState_.missed;
        }
        pollRequested_ = false;
        polling_ = true;
        lock.unlock();
        poll(read);
        lock.lock();
        polling_ = false;
        ++polls_;
        lastPoll_ = SteadyClock::now();
        polled_.notify_all();
    }
}

void LabPoller::poll(bool read)
{
    std::optional<labmodel::LabRows> rows;
    std::string failure;
    const auto began = std::chrono::system_clock::now();
    if (read) {
        // The mark before the read: a commit during the read moves it again.
        if (fileWatch_)
            lastMark_ = markOf();
        try {
            rows = reader_();
            ++reads_;
        } catch (const std::exception& e) {
            failure = e.what();
        } catch (...) {
            failure = "unknown error";
        }
        if (!rows)
            lastMark_ = "failed"; // never a file's mark: the next look reads
    } else {
        // A look at the time only: the stale flags, on the rows and the failure as they were.
        std::lock_guard lock(mutex_);
        if (latest_)
            failure = latest_->failure;
    }

    const auto now = std::chrono::system_clock::now();
    std::shared_ptr<const Snapshot> previous;
    std::array<std::optional<SlotMemory>, 8> memory;
    {
        std::lock_guard lock(mutex_);
        previous = latest_;
        if (rows)
            memory.swap(memory_); // only the first read meets what was remembered
    }
    auto next = std::make_shared<Snapshot>(previous ? *previous : Snapshot {});
    std::vector<int> changed;
    const bool knownBefore = previous && previous->read; // some poll read the slots before
    for (std::size_t i = 0; i < next->slots.size(); ++i) {
        SlotSnapshot slot = next->slots[i];
        bool remembered = false; // the rows are those the server saw when it last ran
        if (rows) {
            const bool rowsChanged = !lastRows_ || (*lastRows_)[i] != (*rows)[i];
            if (rowsChanged) {
                static_cast<labmodel::SlotReading&>(slot) = labmodel::readingOf((*rows)[i]);
                slot.fingerprint = labmodel::fingerprintOf((*rows)[i]);
                slot.changedAt = now;
            }
            if (!knownBefore && memory[i] && memory[i]->fingerprint == slot.fingerprint) {
                slot.changedAt = memory[i]->changedAt;
                remembered = true;
            }
        } else if (!knownBefore) {
            continue; // nothing known of the slot yet
        }
        // Stale: a running experiment whose rows the outside application has not written for
        // the stale time; the values on screen are old. Also while the file cannot be read.
        slot.stale = slot.state == labmodel::SlotState::running && now - slot.changedAt >= options_.staleAfter;
        if (knownBefore && slot == previous->slots[i])
            continue;
        // The change's event, told with the slot until its experiment has another or leaves;
        // the first read's from what the server last saw of the slot before it started.
        std::optional<std::string> event;
        if (knownBefore) {
            const SlotSnapshot& before = previous->slots[i];
            if (before.experimentId != slot.experimentId)
                slot.lastEvent.reset();
            event = labmodel::eventOf(momentOf(before), momentOf(slot));
        } else if (memory[i]) {
            if (const auto state = labmodel::stateNamed(memory[i]->state))
                event = labmodel::eventOf({ memory[i]->experimentId, *state, memory[i]->stale }, momentOf(slot));
        }
        if (event)
            slot.lastEvent = SlotEvent { std::move(*event), now };
        next->slots[i] = slot;
        next->slotVersions[i] = ++version_;
        // A slot as the server remembers it tells the listeners nothing new.
        if (!(remembered && memory[i]->stale == slot.stale))
            changed.push_back(static_cast<int>(i) + 1);
    }
    const bool wasRead = rows.has_value();
    if (rows) {
        lastRows_ = std::move(rows);
        next->read = true;
        next->readBegan = began;
        next->readAt = now;
        next->failure.clear();
    } else {
        next->failure = failure;
    }
    next->version = version_;
    // A round without a read that changed nothing keeps the snapshot as it was.
    std::shared_ptr<const Snapshot> told = next;
    if (!read && changed.empty() && previous && previous->failure == next->failure)
        told = previous;
    // When a running experiment turns stale without another read: the poller looks then.
    auto staleAt = std::chrono::system_clock::time_point::max();
    for (const SlotSnapshot& slot : next->slots) {
        if (slot.state == labmodel::SlotState::running && !slot.stale)
            staleAt = std::min(staleAt, slot.changedAt + options_.staleAfter);
    }
    {
        std::lock_guard lock(mutex_);
        latest_ = told;
        staleDue_ = staleAt == std::chrono::system_clock::time_point::max()
            ? SteadyClock::time_point::max()
            : SteadyClock::now()
                + std::chrono::duration_cast<SteadyClock::duration>(staleAt - std::chrono::system_clock::now())
                + std::chrono::milliseconds(1);
    }
    // Every read is told, also one that changed nothing: watchers that came before the first
    // wait for the whole snapshot, and a request's take-up is judged by reads begun after it.
    // So is every round without a read of a poller that is told of the changes: it stands for
    // the poll that found nothing new.
    if (wasRead || !read || !changed.empty() || (previous && previous->failure != next->failure)) {
        for (const Listener& listener : listeners_)
            listener(told, changed);
    }
}

} // namespace poller
