#include "webserver/api/EventHub.h"

#include "json/Json.h"
#include "webserver/api/SlotJson.h"
#include "webframework/EventStream.h"

#include <algorithm>

namespace webserver {

EventHub::EventHub(poller::LabPoller& poller)
    : poller_(poller)
    , boot_(std::to_string(
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
              .count()))
    , heart_([this] { beat(); })
{
}

EventHub::~EventHub()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    heart_.join();
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < clients_.size(); ++i)
        poller_.unwatch();
    clients_.clear();
}

std::string EventHub::eventId(std::uint64_t version) const
{
    return boot_ + "." + std::to_string(version);
}

std::string EventHub::labJson(const poller::Snapshot& snapshot, const std::string& stateFailure)
{
    json::Writer json;
    json.beginObject();
    writeReadState(json, snapshot, stateFailure);
    json.endObject();
    return json.take();
}

std::string EventHub::snapshotEvent(const poller::Snapshot& snapshot, labmodel::Role role) const
{
    return "id: " + eventId(snapshot.version)
        + "\nevent: snapshot\ndata: " + snapshotJson(snapshot, stateFailure(), role, kTextLimit) + "\n\n";
}

std::shared_ptr<const std::string> EventHub::sharedSnapshotEventLocked(
    const std::shared_ptr<const poller::Snapshot>& snapshot, labmodel::Role role)
{
    // Clients of one role that come together share one text of the same snapshot.
    if (snapshotTexts_.first != snapshot)
        snapshotTexts_ = { snapshot, {} };
    auto& text = snapshotTexts_.second[static_cast<std::size_t>(role)];
    if (!text)
        text = std::make_shared<const std::string>(snapshotEvent(*snapshot, role));
    return text;
}

std::string EventHub::slotEvent(const poller::Snapshot& snapshot, int slot, labmodel::Role role) const
{
    const auto index = static_cast<std::size_t>(slot - 1);
    return "id: " + eventId(snapshot.slotVersions[index])
        + "\nevent: device\ndata: " + slotJson(snapshot.slots[index], role, kTextLimit) + "\n\n";
}

bool EventHub::deliver(Client& client, const std::shared_ptr<const std::string>& text)
{
    return client.stream->send(text);
}

void EventHub::add(
    std::shared_ptr<webframework::EventStream> stream, const std::string& lastEventId, labmodel::Role role)
{
    poller_.watch();
    // Under the lock from the look at the snapshot to the registration: a poll in between
    // would otherwise send its changes to nobody, or before this client's first event.
    std::lock_guard lock(mutex_);
    Client client { std::move(stream), role, false };
    // A browser that lost the stream tries again after this long, and says how far it got.
    std::string first = "retry: 3000\n\n";
    const auto snapshot = poller_.latest();
    if (!snapshot || !snapshot->read) {
        client.waitsForSnapshot = true;
    } else {
        client.given = snapshot->version;
        const auto dot = lastEventId.find('.');
        const bool thisRun = dot != std::string::npos && lastEventId.substr(0, dot) == boot_;
        std::uint64_t seen = 0;
        if (thisRun) {
            try {
                seen = std::stoull(lastEventId.substr(dot + 1));
            } catch (const std::exception&) {
                seen = 0;
            }
        }
        if (seen > 0 && seen <= snapshot->version) {
            // Only what changed since the client's last event.
            for (int slot = 1; slot <= 8; ++slot) {
                if (snapshot->slotVersions[static_cast<std::size_t>(slot - 1)] > seen)
                    first += slotEvent(*snapshot, slot, role);
            }
        } else {
            client.stream->send(std::move(first));
            first.clear();
            client.stream->send(sharedSnapshotEventLocked(snapshot, role));
        }
    }
    if (!first.empty())
        client.stream->send(std::move(first));
    clients_.push_back(std::move(client));
}

void EventHub::polled(const std::shared_ptr<const poller::Snapshot>& snapshot, const std::vector<int>& changed)
{
    if (!snapshot->read)
        return;
    // A read that failed, or the first that worked again: the values on screen are old, or
    // current again. The same for the server's own database.
    std::string lab;
    const std::string state = stateFailure();
    if (snapshot->failure != lastFailure_ || state != lastStateFailure_) {
        lastFailure_ = snapshot->failure;
        lastStateFailure_ = state;
        lab = "event: lab\ndata: " + labJson(*snapshot, state) + "\n\n";
    }
    // Each text is made once for a role, and shared by the queues of its clients; the lab's
    // event once for all.
    RoleTexts changes;
    const auto changesFor = [&](labmodel::Role role) {
        auto& text = changes[static_cast<std::size_t>(role)];
        if (!text) {
            std::string events;
            for (const int slot : changed)
                events += slotEvent(*snapshot, slot, role);
            text = std::make_shared<const std::string>(events + lab);
        }
        return text;
    };
    const auto labEvent = lab.empty() ? nullptr : std::make_shared<const std::string>(lab);
    std::lock_guard lock(mutex_);
    for (Client& client : clients_) {
        if (client.waitsForSnapshot) {
            // It came before the first read.
            client.waitsForSnapshot = false;
            client.given = snapshot->version;
            deliver(client, sharedSnapshotEventLocked(snapshot, client.role));
        } else if (snapshot->version <= client.given) {
            // It came after this poll's snapshot was published and got it whole, or got the
            // changes since its last event from it: these changes are in what it has. A read
            // that failed, or worked again, changes no slot and so no version: every client
            // is told of it (twice at most, for one that came meanwhile).
            if (labEvent)
                deliver(client, labEvent);
        } else if (!changed.empty() || labEvent) {
            deliver(client, changesFor(client.role));
        }
    }
    dropEndedLocked();
}

void EventHub::dropEndedLocked()
{
    const auto ended
        = std::remove_if(clients_.begin(), clients_.end(), [](const Client& client) { return !client.stream->open(); });
    for (auto it = ended; it != clients_.end(); ++it)
        poller_.unwatch();
    clients_.erase(ended, clients_.end());
}

std::size_t EventHub::clients() const
{
    std::lock_guard lock(mutex_);
    return clients_.size();
}

void EventHub::beat()
{
    // A comment line: clients ignore it, and a connection that went away shows.
    const auto heartbeat = std::make_shared<const std::string>(": heartbeat\n\n");
    std::unique_lock lock(mutex_);
    while (!wake_.wait_for(lock, kHeartbeat, [this] { return stopping_; })) {
        for (Client& client : clients_)
            deliver(client, heartbeat);
        dropEndedLocked();
    }
}

} // namespace webserver
