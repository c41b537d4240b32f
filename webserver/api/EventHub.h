// The clients of the event stream: each gets the whole snapshot first (or, after a reconnect,
// what it missed), then one event per slot that a poll changed, and a heartbeat comment every
// 15 seconds. Streams hold no thread of their own; the hub writes to them from the poller's
// thread and from its heartbeat.
#pragma once

#include "poller/LabPoller.h"

#include <chrono>
#include <cstdint>
#include <condition_variable>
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

    // A new client. lastEventId is the Last-Event-ID it sent after a reconnect, or empty.
    void add(std::shared_ptr<webframework::EventStream> stream, const std::string& lastEventId);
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
    struct Client {
        std::shared_ptr<webframework::EventStream> stream;
        bool waitsForSnapshot = false; // it came before anything was read
        // The version of the snapshot it was given at its start: the changes of that poll reach
        // the hub after the snapshot is out, and this client has them already.
        std::uint64_t given = 0;
    };

    std::string eventId(std::uint64_t version) const;
    std::string snapshotEvent(const poller::Snapshot& snapshot) const;
    std::shared_ptr<const std::string> sharedSnapshotEventLocked(
        const std::shared_ptr<const poller::Snapshot>& snapshot); // mutex_ held
    std::string slotEvent(const poller::Snapshot& snapshot, int slot) const;
    // Sends to one client; false when its stream has ended.
    bool deliver(Client& client, const std::shared_ptr<const std::string>& text);
    void dropEndedLocked(); // mutex_ held
    void beat();

    poller::LabPoller& poller_;
    const std::string boot_; // tells this run's event ids from an earlier run's
    mutable std::mutex mutex_; // guards clients_ and stopping_
    std::vector<Client> clients_;
    // The snapshot event last made, and the snapshot it tells.
    std::pair<std::shared_ptr<const poller::Snapshot>, std::shared_ptr<const std::string>> snapshotText_;
    bool stopping_ = false;
    std::string lastFailure_; // the read failure the clients were last told of (polled's thread only)
    std::string lastStateFailure_; // the state database's failure they were last told of (the same)
    std::function<std::string()> stateFailure_;
    std::condition_variable wake_;
    std::thread heart_;
};

} // namespace webserver
