// What the server keeps of the lab beyond the moment, in its own state database: each slot's
// values whenever they change (the history), each Pause and Stop with what came of it and when
// the outside application took it up (the trail), and the notifications of the events a
// person must act on. It listens to the lab monitor's polls.
#pragma once

#include "monitor/LabMonitor.h"
#include "monitor/StateDatabase.h"

#include <array>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace monitor {

// An event a person must act on, named as in the notifications.
struct LabEvent {
    std::string event; // finished, failed, paused, stopped, stale, fresh
    SlotSnapshot slot; // as the poll that saw it found the slot
    std::chrono::system_clock::time_point at;
};

class LabRecorder {
public:
    // Where the events go (the notifications' queue); none to only keep history and trail.
    using EventSink = std::function<void(const LabEvent&)>;

    // keep: how long the history, the trail and sent notifications are kept.
    LabRecorder(StateDatabase& database, EventSink events, std::chrono::days keep = std::chrono::days(90));

    // The monitor's listener.
    void polled(const std::shared_ptr<const Snapshot>& snapshot, const std::vector<int>& changed);
    // A Pause or Stop as it was asked for and passed on, or not; kept at once.
    void request(const TrailEntry& entry);

    StateDatabase& database() { return database_; }

private:
    struct OpenRequest {
        TrailEntry entry;
        std::optional<SlotSnapshot> seen; // the slot when a poll first saw the request written
    };

    void followRequestsLocked(const SlotSnapshot& slot, std::chrono::system_clock::time_point at); // mutex_ held

    StateDatabase& database_;
    EventSink events_;
    const std::chrono::days keep_;
    std::chrono::system_clock::time_point lastPrune_; // poller's thread only
    std::chrono::system_clock::time_point lastRecorded_; // poller's thread only
    std::mutex mutex_; // guards below
    std::array<std::optional<SlotSnapshot>, 8> last_; // each slot as last recorded
    std::vector<OpenRequest> open_; // requests passed on and not taken up
};

// The event, if any, of a slot's change from before to after.
std::optional<std::string> eventOf(const SlotSnapshot& before, const SlotSnapshot& after);

// The HistoryPoint of a slot.
HistoryPoint pointOf(const SlotSnapshot& slot, std::chrono::system_clock::time_point at);

} // namespace monitor
