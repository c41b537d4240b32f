/*
 * Turns polls of the lab's slots into recorded history, events for a sink, and an answer to
 * whether each request was taken up. Every poll that was read gets its own timestamp; its changed
 * slots are stored, compared with the last known snapshots and matched against the open requests.
 * Those snapshots and requests are loaded from the database at construction, so a restart
 * continues from what was last stored. Database failures while running are logged and do not stop
 * the polling.
 */
#include "monitor/LabRecorder.h"

#include "platform/SystemLog.h"

namespace monitor {

// A missing experiment is stored as an empty identifier, which fromPoint turns back into no value.
HistoryPoint pointOf(const SlotSnapshot& slot, std::chrono::system_clock::time_point at)
{
    HistoryPoint point;
    point.at = at;
    point.experimentId = slot.experimentId.value_or("");
    point.state = stateName(slot.state);
    point.status = slot.status;
    point.progress = slot.progress;
    point.cover = slot.cover;
    point.cassette = slot.cassette;
    point.activity = slot.activity;
    point.error = slot.error;
    point.stale = slot.stale;
    return point;
}

// Gives at most one event per change. A state change that has an event wins over staleness: a slot
// that turns paused and stale at once reports only "paused".
std::optional<std::string> eventOf(const SlotSnapshot& before, const SlotSnapshot& after)
{
    // Only changes of one experiment: a slot that starts another has nothing to tell of.
    if (before.experimentId != after.experimentId || !after.experimentId)
        return std::nullopt;
    if (before.state != after.state) {
        switch (after.state) {
        case SlotState::failed:
            return "failed";
        case SlotState::paused:
            return "paused";
        case SlotState::stopped:
            return "stopped";
        case SlotState::other:
            if (before.state == SlotState::running)
                return "finished";
            break;
        default:
            break;
        }
    }
    // Also reached when the state changed without an event of its own.
    if (!before.stale && after.stale)
        return "stale";
    if (before.stale && !after.stale)
        return "fresh";
    return std::nullopt;
}

namespace {

// A slot as its last recorded point tells it, for what the server saw before it started.
SlotSnapshot fromPoint(int slot, const HistoryPoint& point)
{
    SlotSnapshot snapshot;
    snapshot.slot = slot;
    snapshot.experimentId = point.experimentId.empty() ? std::nullopt : std::optional<std::string>(point.experimentId);
    for (const SlotState state : { SlotState::running, SlotState::paused, SlotState::stopped, SlotState::failed,
             SlotState::other, SlotState::none, SlotState::unavailable })
        if (point.state == stateName(state))
            snapshot.state = state;
    snapshot.status = point.status;
    snapshot.stale = point.stale;
    return snapshot;
}

// Whether two entries tell the same values, apart from when they were seen.
bool sameValues(SlotSnapshot a, SlotSnapshot b)
{
    // Both arguments are copies, so levelling these fields leaves the caller's snapshots alone. A
    // slot that only went stale therefore counts as unchanged.
    a.changedAt = b.changedAt;
    a.stale = b.stale;
    return a == b;
}

} // namespace

LabRecorder::LabRecorder(StateDatabase& database, EventSink events, std::chrono::days keep)
    : database_(database)
    , events_(std::move(events))
    , keep_(keep)
{
    // What happened while the server was down shows against what it last saw.
    for (int slot = 1; slot <= 8; ++slot) {
        // A slot without a stored point stays empty in last_, so its first poll sets a baseline
        // and raises no event.
        if (const auto point = database_.lastPoint(slot)) {
            last_[static_cast<std::size_t>(slot - 1)] = fromPoint(slot, *point);
            // Starting from the newest stored time keeps new points later than every slot's last
            // one, even if the clock has since been set back.
            lastRecorded_ = std::max(lastRecorded_, point->at);
        }
    }
    // Reloaded requests start with nothing seen, so the next matching change of their slot becomes
    // the baseline.
    for (TrailEntry& entry : database_.openRequests())
        open_.push_back({ std::move(entry), std::nullopt });
}

void LabRecorder::polled(const std::shared_ptr<const Snapshot>& snapshot, const std::vector<int>& changed)
{
    // A failed read leaves last_ and the open requests as they were, so the next good poll is
    // compared with the last good one.
    if (!snapshot->read)
        return;
    // Each poll's points at a time of their own, also when two polls come within a millisecond
    // or the clock was set back: a point is kept by its slot, experiment and time.
    std::chrono::system_clock::time_point now
        = std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
    // If the last stamp was 10:00:00.250 and the clock says the same or earlier, this poll gets
    // .251.
    if (now <= lastRecorded_)
        now = lastRecorded_ + std::chrono::milliseconds(1);
    lastRecorded_ = now;
    if (now - lastPrune_ >= std::chrono::hours(1)) {
        // Set before the attempt, so a failing prune is tried again after an hour and not at every
        // poll.
        lastPrune_ = now;
        try {
            database_.prune(now - keep_);
        } catch (const std::exception& e) {
            platform::logError(std::string("old history not pruned: ") + e.what());
        }
    }
    std::vector<LabEvent> happened;
    {
        // Guards open_, which request() also extends.
        std::lock_guard lock(mutex_);
        std::vector<std::pair<int, HistoryPoint>> points;
        for (const int slot : changed)
            points.emplace_back(slot, pointOf(snapshot->slots[static_cast<std::size_t>(slot - 1)], now));
        // After a failure the loop below still runs, so events and requests keep up although these
        // points are missing from the history.
        try {
            database_.record(points);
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
            // Must follow eventOf: before refers to the stored entry itself, and the comparison
            // needs its old value.
            before = after;
            followRequestsLocked(after, now);
        }
    }
    // Called after the lock is released, so a slow sink does not hold up request().
    if (events_) {
        for (const LabEvent& event : happened)
            events_(event);
    }
}

// The caller holds mutex_. A request counts as taken up at once if the slot's word differs from
// the one it wrote; if the word matches, the first sighting is kept and a later change of any
// other value, such as the progress, settles it.
void LabRecorder::followRequestsLocked(const SlotSnapshot& slot, std::chrono::system_clock::time_point at)
{
    for (auto it = open_.begin(); it != open_.end();) {
        OpenRequest& open = *it;
        bool takenUp = false;
        if (open.entry.slot == slot.slot) {
            const bool sameExperiment = slot.experimentId && *slot.experimentId == open.entry.experimentId;
            const bool ended = slot.state == SlotState::failed || slot.state == SlotState::other
                || slot.state == SlotState::none || slot.state == SlotState::unavailable;
            if (!sameExperiment || ended || slot.status != open.entry.word) {
                takenUp = true; // acted on, overwritten, or the experiment ended
            } else if (!open.seen) {
                open.seen = slot; // the request as written; the outside application writes next
            } else if (!sameValues(*open.seen, slot)) {
                takenUp = true;
            }
        }
        if (takenUp) {
            // The request leaves open_ even if this update fails, so it is not tried again on
            // later polls.
            try {
                database_.takenUp(open.entry.id, at);
            } catch (const std::exception& e) {
                platform::logError(std::string("request trail not updated: ") + e.what());
            }
            it = open_.erase(it);
        } else {
            ++it;
        }
    }
}

void LabRecorder::request(const TrailEntry& entry)
{
    // The copy receives the database's id, which takenUp needs later; without one there is nothing
    // to follow, hence the return on failure.
    TrailEntry kept = entry;
    try {
        kept.id = database_.addRequest(entry);
    } catch (const std::exception& e) {
        platform::logError(std::string("request trail not recorded: ") + e.what());
        return;
    }
    // Requests that were not passed on are recorded but not followed.
    if (kept.passedOn) {
        std::lock_guard lock(mutex_);
        open_.push_back({ std::move(kept), std::nullopt });
    }
}

} // namespace monitor
