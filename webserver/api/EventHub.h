// The clients of the event stream: each gets the whole snapshot first (or, after a reconnect,
// what it missed), then one event per slot that a poll changed, and a heartbeat comment every
// 15 seconds. Each client's slots carry the requests its opener's role may ask for; an event is
// written once for each role that has clients, and shared by their queues. Streams hold no
// thread of their own; the hub writes to them from the poller's thread and from its heartbeat.
#pragma once

#include "labmodel/Rights.h"
#include "poller/LabPoller.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace webframework {
class EventStream;
}

namespace webserver {

class EventHub {
public:
    static constexpr std::chrono::seconds kHeartbeat { 15 };
    // Each of the lab's texts in an event, at most (GET devices gives them whole): no row of the
    // lab makes an event that a client's stream cannot take.
    static constexpr std::size_t kTextLimit = 2000;

    explicit EventHub(poller::LabPoller& poller);
    ~EventHub();
    EventHub(const EventHub&) = delete;
    EventHub& operator=(const EventHub&) = delete;

    // A new client, opened by a person of the role. lastEventId is the Last-Event-ID it sent
    // after a reconnect, or empty.
    void add(std::shared_ptr<webframework::EventStream> stream, const std::string& lastEventId, labmodel::Role role);
    // The poller's listener.
    void polled(const std::shared_ptr<const poller::Snapshot>& snapshot, const std::vector<int>& changed);
    std::size_t clients() const;
    // Where to learn why the server's own database is unavailable; before the poller starts.
    void watchState(std::function<std::string()> stateFailure) { stateFailure_ = std::move(stateFailure); }
    std::string stateFailure() const { return stateFailure_ ? stateFailure_() : std::string(); }

    // The lab as a whole: when it was read, why the last read failed, why the state database is
    // unavailable.
    static std::string labJson(const poller::Snapshot& snapshot, const std::string& stateFailure);

private:
    static constexpr std::size_t kRoles = 3; // labmodel::Role's values, each an index of its texts
    // One text of an event for each role, made when a client of that role first needs it.
    using RoleTexts = std::array<std::shared_ptr<const std::string>, kRoles>;

    struct Client {
        std::shared_ptr<webframework::EventStream> stream;
        labmodel::Role role = labmodel::Role::viewer; // what its slots' actions are for
        bool waitsForSnapshot = false; // it came before anything was read
        // The version of the snapshot it was given at its start: the changes of that poll reach
        // the hub after the snapshot is out, and this client has them already.
        std::uint64_t given = 0;
    };

    std::string eventId(std::uint64_t version) const;
    std::string snapshotEvent(const poller::Snapshot& snapshot, labmodel::Role role) const;
    std::shared_ptr<const std::string> sharedSnapshotEventLocked(
        const std::shared_ptr<const poller::Snapshot>& snapshot, labmodel::Role role); // mutex_ held
    std::string slotEvent(const poller::Snapshot& snapshot, int slot, labmodel::Role role) const;
    // Sends to one client; false when its stream has ended.
    bool deliver(Client& client, const std::shared_ptr<const std::string>& text);
    void dropEndedLocked(); // mutex_ held
    void beat();

    poller::LabPoller& poller_;
    const std::string boot_; // tells this run's event ids from an earlier run's
    mutable std::mutex mutex_; // guards clients_ and stopping_
    std::vector<Client> clients_;
    // The snapshot events last made, for each role, and the snapshot they tell.
    std::pair<std::shared_ptr<const poller::Snapshot>, RoleTexts> snapshotTexts_;
    bool stopping_ = false;
    std::string lastFailure_; // the read failure the clients were last told of (polled's thread only)
    std::string lastStateFailure_; // the state database's failure they were last told of (the same)
    std::function<std::string()> stateFailure_;
    std::condition_variable wake_;
    std::thread heart_;
};

} // namespace webserver
