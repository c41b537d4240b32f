#include "history/LabRecorder.h"

#include "labmodel/LabWords.h"
#include "platform/SystemLog.h"

#include <algorithm>

namespace history {

using labmodel::SlotState;
using poller::SlotSnapshot;

HistoryPoint pointOf(const SlotSnapshot& slot, std::chrono::system_clock::time_point at)
{
    HistoryPoint point;
    point.at = at;
    point.experimentId = slot.experimentId.value_or("");
    point.state = labmodel::stateName(slot.state);
    point.status = slot.status;
    point.progress = slot.progress.value;
    point.cover = slot.cover.value;
    point.cassette = slot.cassette.value;
    point.activity = slot.activity;
    point.error = slot.error;
    point.stale = slot.stale;
    return point;
}

std::optional<std::string> eventOf(const SlotSnapshot& before, const SlotSnapshot& after)
{
    // Only changes of one experiment: a slot that starts another has nothing to tell of.
    if (before.experimentId != after.experimentId || !after.experimentId)
        return std::nullopt;
    if (before.state != after.state) {
        switch (after.state) {
        case SlotState::failed:
        case SlotState::paused:
        case SlotState::stopped:
            return labmodel::stateName(after.state);
        case SlotState::finished:
            // An experiment that someone stopped, or that failed, has nothing more to tell.
            if (before.state == SlotState::running || before.state == SlotState::paused)
                return "finished";
            break;
        default:
            break;
        }
    }
    if (!before.stale && after.stale)
        return "stale";
    if (before.stale && !after.stale)
        return "fresh";
    return std::nullopt;
}

TrailEntry trailEntryOf(const labmodel::CommandRecord& record)
{
    const labmodel::CommandOutcome& outcome = record.outcome;
    TrailEntry entry;
    entry.slot = record.slot;
    entry.experimentId = record.experimentId;
    entry.word = labmodel::wordOf(record.command);
    entry.at = outcome.at;
    entry.user = record.requester.user;
    entry.address = record.requester.address;
    entry.source = record.requester.source;
    entry.passedOn = outcome.passedOn();
    entry.result = outcome.passedOn() ? "passed on" : outcome.reason;
    entry.takenUpAt = outcome.takenUpAt;
    entry.leftAs = outcome.leftAs;
    return entry;
}

namespace {

// A slot as its last recorded point tells it, for what the server saw before it started.
SlotSnapshot fromPoint(int slot, const HistoryPoint& point)
{
    SlotSnapshot snapshot;
    snapshot.slot = slot;
    snapshot.experimentId = point.experimentId.empty() ? std::nullopt : std::optional<std::string>(point.experimentId);
    snapshot.state = labmodel::stateNamed(point.state).value_or(SlotState::other);
    snapshot.status = point.status;
    snapshot.stale = point.stale;
    return snapshot;
}

} // namespace

LabRecorder::LabRecorder(StateDatabase& database, EventSink events, std::chrono::days keep)
    : database_(database)
    , events_(std::move(events))
    , keep_(keep)
{
    // What happened while the server was down shows against what it last saw.
    for (int slot = 1; slot <= 8; ++slot) {
        if (const auto point = database_.lastPoint(slot)) {
            last_[static_cast<std::size_t>(slot - 1)] = fromPoint(slot, *point);
            lastRecorded_ = std::max(lastRecorded_, point->at);
        }
    }
    open_ = database_.openRequests();
}

void LabRecorder::polled(const std::shared_ptr<const poller::Snapshot>& snapshot, const std::vector<int>& changed)
{
    if (!snapshot->read)
        return;
    // Each poll's points at a time of their own, also when two polls come within a millisecond
    // or the clock was set back: a point is kept by its slot, experiment and time.
    std::chrono::system_clock::time_point now
        = std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
    if (now <= lastRecorded_)
        now = lastRecorded_ + std::chrono::milliseconds(1);
    lastRecorded_ = now;
    if (now - lastPrune_ >= std::chrono::hours(1)) {
        lastPrune_ = now;
        try {
            database_.prune(now - keep_);
        } catch (const std::exception& e) {
            platform::logError(std::string("old history not pruned: ") + e.what());
        }
    }
    std::vector<LabEvent> happened;
    {
        std::lock_guard lock(mutex_);
        std::vector<std::pair<int, HistoryPoint>> points;
        std::vector<std::pair<int, poller::SlotMemory>> memory;
        for (const int slot : changed) {
            const SlotSnapshot& after = snapshot->slots[static_cast<std::size_t>(slot - 1)];
            points.emplace_back(slot, pointOf(after, now));
            memory.emplace_back(slot, poller::SlotMemory { after.fingerprint, after.changedAt, after.stale });
        }
        try {
            if (!points.empty()) {
                database_.record(points);
                database_.remember(memory);
            }
        } catch (const std::exception& e) {
            platform::logError(std::string("history not recorded: ") + e.what());
        }
        for (const int slot : changed) {
            const SlotSnapshot& after = snapshot->slots[static_cast<std::size_t>(slot - 1)];
            auto& before = last_[static_cast<std::size_t>(slot - 1)];
            if (before) {
                if (const auto event = eventOf(*before, after))
                    happened.push_back({ *event, after, now });
            }
            before = after;
        }
        followLocked(*snapshot);
    }
    if (events_) {
        for (const LabEvent& event : happened)
            events_(event);
    }
}

void LabRecorder::followLocked(const poller::Snapshot& snapshot)
{
    for (auto it = open_.begin(); it != open_.end();) {
        TrailEntry& open = *it;
        const SlotSnapshot& slot = snapshot.slots[static_cast<std::size_t>(open.slot - 1)];
        // A poll that began before the write may show the rows from before it.
        if (snapshot.readBegan < open.at || open.slot < 1 || open.slot > 8) {
            ++it;
            continue;
        }
        try {
            if (open.leftAs.empty()) {
                // How the write left the slot was not read: the first poll after it stands in.
                open.leftAs = slot.fingerprint;
                database_.leftAs(open.id, open.leftAs);
            } else if (slot.fingerprint != open.leftAs) {
                database_.takenUp(open.id, snapshot.readAt);
                it = open_.erase(it);
                continue;
            }
        } catch (const std::exception& e) {
            platform::logError(std::string("request trail not updated: ") + e.what());
        }
        ++it;
    }
}

void LabRecorder::requested(const labmodel::CommandRecord& record, labmodel::CommandStage stage)
{
    if (stage == labmodel::CommandStage::written) {
        const std::int64_t id = keep(trailEntryOf(record), record.outcome.seenBefore);
        std::lock_guard lock(mutex_);
        written_[record.serial] = id;
        return;
    }
    std::unique_lock lock(mutex_);
    const auto written = written_.find(record.serial);
    if (written == written_.end()) {
        lock.unlock();
        keep(trailEntryOf(record), record.outcome.seenBefore); // refused, or failed before a write
        return;
    }
    const std::int64_t id = written->second;
    written_.erase(written);
    // Taken up within the request's own wait: seen by the request itself.
    if (const auto& takenUpAt = record.outcome.takenUpAt) {
        const auto open = std::find_if(open_.begin(), open_.end(), [id](const TrailEntry& entry) { return entry.id == id; });
        if (open == open_.end())
            return; // a poll saw it first
        open_.erase(open);
        try {
            database_.takenUp(id, *takenUpAt);
        } catch (const std::exception& e) {
            platform::logError(std::string("request trail not updated: ") + e.what());
        }
    }
}

void LabRecorder::request(const TrailEntry& entry, const std::string& seenBefore)
{
    keep(entry, seenBefore);
}

std::int64_t LabRecorder::keep(const TrailEntry& entry, const std::string& seenBefore)
{
    std::lock_guard lock(mutex_);
    // The request's own look at the slot before it wrote: earlier requests of the slot are
    // taken up when the rows are no longer as their writes left them; otherwise this write is
    // the server's own, and they wait for a change from how it leaves the slot.
    if (!seenBefore.empty()) {
        for (auto it = open_.begin(); it != open_.end();) {
            if (it->slot != entry.slot || it->leftAs.empty()) {
                ++it;
                continue;
            }
            try {
                if (seenBefore != it->leftAs) {
                    database_.takenUp(it->id, entry.at);
                    it = open_.erase(it);
                    continue;
                }
                if (entry.passedOn && !entry.leftAs.empty()) {
                    it->leftAs = entry.leftAs;
                    database_.leftAs(it->id, it->leftAs);
                }
            } catch (const std::exception& e) {
                platform::logError(std::string("request trail not updated: ") + e.what());
            }
            ++it;
        }
    }
    TrailEntry kept = entry;
    try {
        kept.id = database_.addRequest(entry);
    } catch (const std::exception& e) {
        platform::logError(std::string("request trail not recorded: ") + e.what());
        return 0;
    }
    const std::int64_t id = kept.id;
    if (kept.passedOn && !kept.takenUpAt)
        open_.push_back(std::move(kept));
    return id;
}

} // namespace history
