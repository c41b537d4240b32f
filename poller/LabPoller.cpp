#include "poller/LabPoller.h"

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
    lastLook_ = now;
    // A recent poll stands, read or not: a failed one is not tried again at once.
    if (latest_ && polls_ > 0 && now - lastPoll_ <= options_.pollInterval + std::chrono::milliseconds(100))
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
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        const auto now = SteadyClock::now();
        if (!watchedLocked(now)) {
            // Nobody looks: sleep until someone does, or until the idle time of the last look
            // has passed (a look may come in meanwhile and renew it).
            wake_.wait_for(lock, options_.idleAfter);
            continue;
        }
        const auto due = lastPoll_ + options_.pollInterval;
        if (!pollRequested_ && polls_ > 0 && now < due) {
            wake_.wait_until(lock, due);
            continue;
        }
        pollRequested_ = false;
        polling_ = true;
        lock.unlock();
        poll();
        lock.lock();
        polling_ = false;
        ++polls_;
        lastPoll_ = SteadyClock::now();
        polled_.notify_all();
    }
}

void LabPoller::poll()
{
    std::optional<labmodel::LabRows> rows;
    std::string failure;
    const auto began = std::chrono::system_clock::now();
    try {
        rows = reader_();
        ++reads_;
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "unknown error";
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
        next->slots[i] = slot;
        next->slotVersions[i] = ++version_;
        // A slot as the server remembers it tells the listeners nothing new.
        if (!(remembered && memory[i]->stale == slot.stale))
            changed.push_back(static_cast<int>(i) + 1);
    }
    const bool read = rows.has_value();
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
    {
        std::lock_guard lock(mutex_);
        latest_ = next;
    }
    // Every read is told, also one that changed nothing: watchers that came before the first
    // wait for the whole snapshot, and a request's take-up is judged by reads begun after it.
    if (read || !changed.empty() || (previous && previous->failure != next->failure)) {
        for (const Listener& listener : listeners_)
            listener(next, changed);
    }
}

} // namespace poller
