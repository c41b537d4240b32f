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

std::string EventHub::snapshotEvent(const poller::Snapshot& snapshot) const
{
    return "id: " + eventId(snapshot.version) + "\nevent: snapshot\ndata: "
        + snapshotJson(snapshot, stateFailure(), kTextLimit) + "\n\n";
}

std::shared_ptr<const std::string> EventHub::sharedSnapshotEventLocked(
    const std::shared_ptr<const poller::Snapshot>& snapshot)
{
    // Clients that come together share one text of the same snapshot.
    if (snapshotText_.first != snapshot)
        snapshotText_ = { snapshot, std::make_shared<const std::string>(snapshotEvent(*snapshot)) };
    return snapshotText_.second;
}

std::string EventHub::slotEvent(const poller::Snapshot& snapshot, int slot) const
{
    const auto index = static_cast<std::size_t>(slot - 1);
    return "id: " + eventId(snapshot.slotVersions[index])
        + "\nevent: device\ndata: " + slotJson(snapshot.slots[index], kTextLimit) + "\n\n";
}

bool EventHub::deliver(Client& client, const std::shared_ptr<const std::string>& text)
{
    return client.stream->send(text);
}

void EventHub::add(std::shared_ptr<webframework::EventStream> stream, const std::string& lastEventId)
{
    poller_.watch();
    // Under the lock from the look at the snapshot to the registration: a poll in between
    // would otherwise send its changes to nobody, or before this client's first event.
    std::lock_guard lock(mutex_);
    Client client { std::move(stream), false };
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
                    first += slotEvent(*snapshot, slot);
            }
        } else {
            client.stream->send(std::move(first));
            first.clear();
            client.stream->send(sharedSnapshotEventLocked(snapshot));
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
    // Each text is made once and shared by every client's queue.
    std::string text;
    for (const int slot : changed)
        text += slotEvent(*snapshot, slot);
    // A read that failed, or the first that worked again: the values on screen are old, or
    // current again. The same for the server's own database.
    const std::string state = stateFailure();
    if (snapshot->failure != lastFailure_ || state != lastStateFailure_) {
        lastFailure_ = snapshot->failure;
        lastStateFailure_ = state;
        text += "event: lab\ndata: " + labJson(*snapshot, state) + "\n\n";
    }
    const auto changes = std::make_shared<const std::string>(std::move(text));
    std::shared_ptr<const std::string> whole; // for the clients that came before the first read
    std::lock_guard lock(mutex_);
    for (Client& client : clients_) {
        if (client.waitsForSnapshot) {
            if (!whole)
                whole = sharedSnapshotEventLocked(snapshot);
            client.waitsForSnapshot = false;
            client.given = snapshot->version;
            deliver(client, whole);
        } else if (snapshot->version <= client.given) {
            // It came after this poll's snapshot was published and got it whole, or got the
            // changes since its last event from it: these changes are in what it has.
        } else if (!changes->empty()) {
            deliver(client, changes);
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
