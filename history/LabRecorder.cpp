#include "history/LabRecorder.h"

#include "labmodel/LabWords.h"
#include "labmodel/Times.h"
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

TrailEntry trailEntryOf(const labmodel::CommandRecord& record)
{
    const labmodel::CommandOutcome& outcome = record.outcome;
    TrailEntry entry;
    entry.slot = record.slot;
    entry.experimentId = record.experimentId;
    entry.word = labmodel::wordOf(record.command);
    entry.at = outcome.at;
    entry.actor = labmodel::actorRecordOf(record.requester);
    entry.address = record.requester.address;
    entry.source = record.requester.source;
    entry.passedOn = outcome.passedOn();
    entry.result = outcome.passedOn() ? "passed on" : outcome.reason;
    entry.takenUpAt = outcome.takenUpAt;
    entry.leftAs = outcome.leftAs;
    entry.reason = record.reason;
    if (record.signature) {
        entry.signer = record.signature->signer;
        entry.signedAt = record.signature->at;
        entry.meaning = record.signature->meaning;
    }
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

LabRecorder::LabRecorder(StateStore& store, EventSink events, std::chrono::days keep)
    : store_(store)
    , events_(std::move(events))
    , keep_(keep)
{
    std::lock_guard lock(mutex_);
    if (const auto database = store_.database())
        loadLocked(*database);
}

std::shared_ptr<StateDatabase> LabRecorder::database()
{
    return store_.database();
}

void LabRecorder::loadLocked(StateDatabase& database)
{
    if (loaded_)
        return;
    try {
        // What happened while the server was down shows against what it last saw; a slot this
        // run has seen already (the database came late) against what it saw.
        for (int slot = 1; slot <= 8; ++slot) {
            if (const auto point = database.lastPoint(slot)) {
                auto& last = last_[static_cast<std::size_t>(slot - 1)];
                if (!last)
                    last = fromPoint(slot, *point);
                lastRecorded_ = std::max(lastRecorded_, point->at);
            }
        }
        std::vector<Tracked> earlier;
        for (TrailEntry& entry : database.openRequests())
            earlier.push_back({ std::move(entry), 0 });
        tracked_.insert(tracked_.begin(), earlier.begin(), earlier.end());
        loaded_ = true;
    } catch (const std::exception& e) {
        store_.failed(e);
    }
}

void LabRecorder::polled(const std::shared_ptr<const poller::Snapshot>& snapshot, const std::vector<int>& changed)
{
    if (!snapshot->read)
        return;
    const auto database = this->database();
    std::vector<LabEvent> happened;
    {
        std::lock_guard lock(mutex_);
        if (database)
            loadLocked(*database);
        // Each poll's points at a time of their own, also when two polls come within a
        // millisecond or the clock was set back: a point is kept by its slot, experiment and time.
        std::chrono::system_clock::time_point now
            = std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
        if (now <= lastRecorded_)
            now = lastRecorded_ + std::chrono::milliseconds(1);
        lastRecorded_ = now;
        std::vector<std::pair<int, HistoryPoint>> points;
        std::vector<std::pair<int, poller::SlotMemory>> memory;
        for (const int slot : changed) {
            const SlotSnapshot& after = snapshot->slots[static_cast<std::size_t>(slot - 1)];
            points.emplace_back(slot, pointOf(after, now));
            memory.emplace_back(slot,
                poller::SlotMemory { after.fingerprint, after.changedAt, after.stale, after.experimentId.value_or(""),
                    labmodel::stateName(after.state) });
        }
        if (database) {
            try {
                if (!points.empty()) {
                    database->record(points);
                    database->remember(memory);
                }
                if (now - lastPrune_ >= std::chrono::hours(1)) {
                    lastPrune_ = now;
                    database->prune(now - keep_);
                }
            } catch (const std::exception& e) {
                store_.failed(e);
            }
        }
        for (const int slot : changed) {
            const SlotSnapshot& after = snapshot->slots[static_cast<std::size_t>(slot - 1)];
            auto& before = last_[static_cast<std::size_t>(slot - 1)];
            if (before) {
                if (const auto event = labmodel::eventOf(poller::momentOf(*before), poller::momentOf(after))) {
                    happened.push_back({ *event, after, now, std::nullopt });
                    if (*event == "paused" || *event == "stopped")
                        happened.back().requestedBy = requesterLocked(after, *event, database.get());
                }
            }
            before = after;
        }
        followLocked(*snapshot, database.get());
        if (database)
            flushLocked(*database);
        dropDoneLocked();
    }
    if (events_) {
        for (const LabEvent& event : happened)
            events_(event);
    }
}

std::optional<std::string> LabRecorder::requesterLocked(
    const SlotSnapshot& slot, const std::string& event, StateDatabase* database)
{
    // A request written a while ago is not this change's: the lab application's own pause is
    // nobody's request.
    constexpr auto kLatest = std::chrono::minutes(10);
    const auto now = std::chrono::system_clock::now();
    const auto matches = [&](const TrailEntry& entry) {
        return entry.slot == slot.slot && entry.passedOn && entry.word == event
            && slot.experimentId == entry.experimentId && now - entry.at <= kLatest;
    };
    for (auto tracked = tracked_.rbegin(); tracked != tracked_.rend(); ++tracked) {
        if (matches(tracked->entry))
            return labmodel::actorText(tracked->entry.actor);
    }
    if (!database)
        return std::nullopt;
    try {
        for (const TrailEntry& entry : database->trail(slot.slot, 10)) {
            if (matches(entry))
                return labmodel::actorText(entry.actor);
        }
    } catch (const std::exception& e) {
        store_.failed(e);
    }
    return std::nullopt;
}

void LabRecorder::takenUpLocked(Tracked& tracked, std::chrono::system_clock::time_point at, StateDatabase* database)
{
    tracked.entry.takenUpAt = at;
    if (tracked.entry.id == 0 || !database)
        return; // written with the entry, or by the next flush
    try {
        database->takenUp(tracked.entry.id, at);
    } catch (const std::exception& e) {
        store_.failed(e);
    }
}

void LabRecorder::leftAsLocked(Tracked& tracked, const std::string& fingerprint, StateDatabase* database)
{
    tracked.entry.leftAs = fingerprint;
    if (tracked.entry.id == 0 || !database)
        return; // written with the entry
    try {
        database->leftAs(tracked.entry.id, fingerprint);
    } catch (const std::exception& e) {
        store_.failed(e);
    }
}

void LabRecorder::followLocked(const poller::Snapshot& snapshot, StateDatabase* database)
{
    for (Tracked& tracked : tracked_) {
        TrailEntry& open = tracked.entry;
        if (!open.passedOn || open.takenUpAt || open.slot < 1 || open.slot > 8)
            continue;
        // A poll that began before the write may show the rows from before it.
        if (snapshot.readBegan < open.at)
            continue;
        const SlotSnapshot& slot = snapshot.slots[static_cast<std::size_t>(open.slot - 1)];
        if (open.leftAs.empty()) {
            // How the write left the slot was not read: the first poll after it stands in.
            leftAsLocked(tracked, slot.fingerprint, database);
        } else if (slot.fingerprint != open.leftAs) {
            takenUpLocked(tracked, snapshot.readAt, database);
        }
    }
}

void LabRecorder::flushLocked(StateDatabase& database)
{
    for (Tracked& tracked : tracked_) {
        if (tracked.entry.id != 0)
            continue;
        try {
            tracked.entry.id = database.addRequest(tracked.entry);
        } catch (const std::exception& e) {
            store_.failed(e);
            return;
        }
    }
}

void LabRecorder::dropDoneLocked()
{
    // Written, and not waiting for a take-up any more: the database holds the rest of its story.
    std::erase_if(tracked_, [](const Tracked& tracked) {
        return tracked.entry.id != 0 && tracked.serial == 0 && (!tracked.entry.passedOn || tracked.entry.takenUpAt);
    });
    // Too many wait for the database: the oldest is given up, and logged whole.
    std::size_t waiting = static_cast<std::size_t>(
        std::count_if(tracked_.begin(), tracked_.end(), [](const Tracked& tracked) { return tracked.entry.id == 0; }));
    for (auto it = tracked_.begin(); waiting > kWaitingEntries && it != tracked_.end();) {
        if (it->entry.id != 0) {
            ++it;
            continue;
        }
        const TrailEntry& lost = it->entry;
        platform::logError("request trail entry lost, the state database being unavailable: " + lost.word + " of "
            + lost.experimentId + " on slot " + std::to_string(lost.slot) + " at " + labmodel::utcText(lost.at)
            + " by " + labmodel::actorText(lost.actor) + " from " + lost.address + " (" + lost.source + "): " + lost.result);
        it = tracked_.erase(it);
        --waiting;
    }
}

std::size_t LabRecorder::waitingEntries()
{
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::count_if(tracked_.begin(), tracked_.end(), [](const Tracked& tracked) { return tracked.entry.id == 0; }));
}

void LabRecorder::requested(const labmodel::CommandRecord& record, labmodel::CommandStage stage)
{
    std::lock_guard lock(mutex_);
    if (stage == labmodel::CommandStage::written) {
        keepLocked({ trailEntryOf(record), record.serial }, record.outcome.seenBefore);
        return;
    }
    const auto written = std::find_if(tracked_.begin(), tracked_.end(),
        [&record](const Tracked& tracked) { return tracked.serial == record.serial; });
    if (written == tracked_.end()) {
        keepLocked({ trailEntryOf(record), 0 }, record.outcome.seenBefore); // refused, or failed before a write
        dropDoneLocked();
        return;
    }
    written->serial = 0;
    // Taken up within the request's own wait: seen by the request itself, unless a poll saw it first.
    if (record.outcome.takenUpAt && !written->entry.takenUpAt) {
        const auto database = this->database();
        takenUpLocked(*written, *record.outcome.takenUpAt, database.get());
    }
    dropDoneLocked();
}

void LabRecorder::request(const TrailEntry& entry, const std::string& seenBefore)
{
    std::lock_guard lock(mutex_);
    keepLocked({ entry, 0 }, seenBefore);
    dropDoneLocked();
}

void LabRecorder::keepLocked(Tracked tracked, const std::string& seenBefore)
{
    const TrailEntry& entry = tracked.entry;
    const auto database = this->database();
    if (database)
        loadLocked(*database);
    // The request's own look at the slot before it wrote: earlier requests of the slot are
    // taken up when the rows are no longer as their writes left them; otherwise this write is
    // the server's own, and they wait for a change from how it leaves the slot.
    if (!seenBefore.empty()) {
        for (Tracked& earlier : tracked_) {
            TrailEntry& open = earlier.entry;
            if (open.slot != entry.slot || !open.passedOn || open.takenUpAt || open.leftAs.empty())
                continue;
            if (seenBefore != open.leftAs) {
                takenUpLocked(earlier, entry.at, database.get());
            } else if (entry.passedOn && !entry.leftAs.empty()) {
                leftAsLocked(earlier, entry.leftAs, database.get());
            }
        }
    }
    tracked_.push_back(std::move(tracked));
    if (database)
        flushLocked(*database);
}

} // namespace history
