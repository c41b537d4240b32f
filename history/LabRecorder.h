// What the server keeps of the lab beyond the moment, in its own state database: each slot's
// values whenever they change (the history), what it last saw of each slot (so that a restart
// invents no change), each Pause and Stop with what came of it and when the outside
// application took it up (the trail), and the events a person must act on, for the
// notifications. It listens to the poller's polls and to the requests.
//
// The lab comes first: while the state database is unavailable (StateStore), history points are
// not kept, and the trail's entries wait in memory (at most kWaitingEntries; one more drops the
// oldest, which is logged whole) until the store takes them again.
//
// A request is taken up when the slot's rows change after the request's write by anyone but
// this server: a poll that began after the write finds them other than the write left them, or
// a later request of this server finds them so before it writes. A later write of this server
// is no take-up; the earlier request then waits for a change from how that write left the slot.
#pragma once

#include "history/StateDatabase.h"
#include "history/StateStore.h"
#include "labmodel/LabCommands.h"
#include "poller/LabPoller.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace history {

// An event a person must act on, named as in the notifications.
struct LabEvent {
    std::string event; // finished, failed, paused, stopped, stale, fresh
    poller::SlotSnapshot slot; // as the poll that saw it found the slot
    std::chrono::system_clock::time_point at;
    // For paused and stopped: who asked for the request of this server that wrote it, as the
    // trail names them (labmodel::actorText); nothing when the lab application did.
    std::optional<std::string> requestedBy;
};

class LabRecorder {
public:
    // Where the events go (the notifications' queue); none to only keep history and trail.
    using EventSink = std::function<void(const LabEvent&)>;

    static constexpr std::size_t kWaitingEntries = 1000;

    // keep: how long the history, the trail and sent notifications are kept.
    LabRecorder(StateStore& store, EventSink events, std::chrono::days keep = std::chrono::days(90));

    // The poller's listener.
    void polled(const std::shared_ptr<const poller::Snapshot>& snapshot, const std::vector<int>& changed);
    // The command service's listener: a Pause or Stop kept at its write (or, not written, at its
    // end), and what came of it.
    void requested(const labmodel::CommandRecord& record, labmodel::CommandStage stage);
    // The same for a trail entry made elsewhere. seenBefore: the digest of the slot's rows as
    // the request read them before writing (empty when it did not read them).
    void request(const TrailEntry& entry, const std::string& seenBefore = {});

    StateStore& store() { return store_; }
    // Trail entries that wait for the state database.
    std::size_t waitingEntries();

private:
    // A request the recorder still tracks: not yet in the database, or waiting to be taken up.
    struct Tracked {
        TrailEntry entry; // entry.id is 0 until the database holds it
        std::uint64_t serial = 0; // the request's, while it has not ended
    };

    // What the server saw before it started, once the database can tell it.
    void loadLocked(StateDatabase& database); // mutex_ held
    // Writes the entries that wait, and the take-ups of the written ones.
    void flushLocked(StateDatabase& database); // mutex_ held
    void followLocked(const poller::Snapshot& snapshot, StateDatabase* database); // mutex_ held
    void keepLocked(Tracked tracked, const std::string& seenBefore); // mutex_ held
    // A take-up, or how the slot was left, for a tracked request: in the database too when it
    // holds the entry already.
    void takenUpLocked(Tracked& tracked, std::chrono::system_clock::time_point at, StateDatabase* database);
    void leftAsLocked(Tracked& tracked, const std::string& fingerprint, StateDatabase* database);
    void dropDoneLocked(); // mutex_ held
    // Who asked for the Pause or Stop (event) of the slot's experiment that a poll now sees:
    // the latest such request passed on, among those tracked or in the trail.
    std::optional<std::string> requesterLocked(
        const poller::SlotSnapshot& slot, const std::string& event, StateDatabase* database); // mutex_ held
    // The database, or null; a database failure of the last use marks the store unavailable.
    std::shared_ptr<StateDatabase> database();

    StateStore& store_;
    EventSink events_;
    const std::chrono::days keep_;
    std::chrono::system_clock::time_point lastPrune_; // poller's thread only
    std::chrono::system_clock::time_point lastRecorded_; // poller's thread only
    std::mutex mutex_; // guards below
    bool loaded_ = false; // tracked_, and last_ for the slots not seen before, hold what the database held at the first use
    std::array<std::optional<poller::SlotSnapshot>, 8> last_; // each slot as last recorded
    std::vector<Tracked> tracked_; // oldest first
};

// The trail entry of a request.
TrailEntry trailEntryOf(const labmodel::CommandRecord& record);

// The HistoryPoint of a slot.
HistoryPoint pointOf(const poller::SlotSnapshot& slot, std::chrono::system_clock::time_point at);

} // namespace history
