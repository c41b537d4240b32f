// Notifications of the events a person must act on, by webhook and by e-mail. Each event's
// deliveries wait in the state database and a sender thread of their own sends them with
// libcurl, retrying with growing pauses for 24 hours; neither a restart nor a receiver that
// is down loses one, and each is sent once (its id in the body and the Message-ID lets a
// receiver drop a repeat after a send whose answer was lost). Sending never holds up a page
// or the poller. While the state database cannot take a delivery (unavailable, a full disk),
// it waits in memory (at most kWaitingDeliveries; one more drops the oldest, which is logged
// whole) and is queued, in order, as soon as the database takes it.
#pragma once

#include "history/LabRecorder.h"
#include "history/StateStore.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace notifier {

struct NotificationSettings {
    std::string webhookUrl; // http:// or https://
    std::string webhookSecret; // signs the body (HMAC-SHA256, hex) when set
    std::string smtpUrl; // smtp://host:port or smtps://host:port
    std::string smtpUser;
    std::string smtpPassword;
    std::string mailFrom;
    std::vector<std::string> mailTo;
    std::set<std::string> events; // the events to send; empty: all of them
    // The PEM file of the CA that signed the receivers' certificates (HTTPS, SMTPS, STARTTLS);
    // empty: the system's trusted CAs.
    std::string caFile;
    // The pause after a failed send, doubled after each further failure up to an hour.
    std::chrono::milliseconds firstRetry { std::chrono::seconds(15) };
    // How often the trail's head goes out on its own, as a "trail checkpoint".
    std::chrono::milliseconds checkpointEvery { std::chrono::hours(24) };

    bool webhook() const { return !webhookUrl.empty(); }
    bool mail() const { return !smtpUrl.empty() && !mailFrom.empty() && !mailTo.empty(); }
    bool wants(const std::string& event) const { return events.empty() || events.count(event) > 0; }
};

// The trail's head as a notification carries it, so that a copy outside the machine can show
// a later rewrite of the trail: its sequence number, hash and the key's fingerprint.
struct TrailAnchor {
    history::ChainHead head;
    std::string keyFingerprint;
};

// The body of a webhook: {"id","event","slot","experimentId","name","state","status","time","detail",
// "requestedBy","trail":{"seq","hash","key"}}; state in the server's words, status the lab
// application's own word; "trail" when the trail has a head.
std::string webhookBody(const std::string& id, const history::LabEvent& event,
    const std::optional<TrailAnchor>& anchor = std::nullopt);
// "sha256=<hex of HMAC-SHA256 of body under secret>".
std::string signatureOf(const std::string& secret, const std::string& body);
// The whole e-mail, headers and body, with the subject "Kinetra Device 3: experiment K3-0001
// finished" and the card's values.
// With the line "Trail head: SEQ:HASH (key ...)" when the trail has a head.
std::string mailMessage(const std::string& id, const history::LabEvent& event, const NotificationSettings& settings,
    const std::optional<TrailAnchor>& anchor = std::nullopt);
// The daily "trail checkpoint": {"id","event":"checkpoint","time","detail","trail":{...}}, and its mail.
std::string checkpointBody(const std::string& id, std::chrono::system_clock::time_point at, const TrailAnchor& anchor);
std::string checkpointMail(const std::string& id, std::chrono::system_clock::time_point at, const TrailAnchor& anchor,
    const NotificationSettings& settings);

class Notifier {
public:
    static constexpr std::chrono::hours kGiveUpAfter { 24 };
    static constexpr std::size_t kWaitingDeliveries = 1000;
    // The pause after the given count of failed sends: firstRetry, doubled after each further
    // failure, at most an hour.
    static std::chrono::milliseconds retryPause(std::chrono::milliseconds firstRetry, int attempts);

    Notifier(history::StateStore& store, NotificationSettings settings);
    ~Notifier();
    Notifier(const Notifier&) = delete;
    Notifier& operator=(const Notifier&) = delete;

    void start();
    // Ends the sender within about a second: a send in progress is given up and stays queued,
    // to be sent at the next start (with its id, so a receiver that had it can drop the repeat).
    void stop();
    // Queues the event on every channel that wants it; returns at once.
    void notify(const history::LabEvent& event);
    // Sending rounds ended so far: one a second, and one at once after an event is queued. A
    // count that stops growing tells of a sender held up by a receiver; two more rounds after
    // an event was queued mean that its deliveries have been sent or tried.
    std::uint64_t rounds() const { return rounds_.load(); }
    // Deliveries that wait in memory for the state database.
    std::size_t waitingDeliveries() const;

private:
    void run();
    // One round: the deliveries that are due, while the state database is there.
    void sendDue();
    // Queues the trail checkpoint when it is due (sender's thread only).
    void checkpointIfDue();
    // Sends one delivery; the failure's text, or empty when it was taken.
    std::string send(const history::Delivery& delivery);
    std::string postWebhook(const std::string& body);
    std::string sendMail(const std::string& message);
    // libcurl's options of every send: the network only, time-outs, and the stop's check.
    void commonOptions(void* curl, const char* protocols);
    // Queues the deliveries that wait in memory, oldest first, while the database takes them;
    // true when none waits any more.
    bool queueWaiting();

    mutable std::mutex waitingMutex_; // guards waiting_; never held with mutex_
    std::deque<history::Delivery> waiting_;

    history::StateStore& store_;
    // Deliveries sent whose mark in the store failed (sender's thread only): marked before anything
    // else is sent, so that none goes out twice.
    std::map<std::int64_t, std::chrono::system_clock::time_point> sentUnmarked_;
    // When the next trail checkpoint is due (sender's thread only); unset until the store told
    // when the last one was queued.
    std::optional<std::chrono::system_clock::time_point> nextCheckpoint_;
    const NotificationSettings settings_;
    std::mutex mutex_; // guards pending_
    std::condition_variable wake_;
    // Read by a send in progress too (libcurl's progress callback), which then gives up: the
    // delivery stays due for the next start.
    std::atomic<bool> stopping_ { false };
    bool pending_ = false; // a delivery was queued since the sender last looked
    std::atomic<std::uint64_t> rounds_ { 0 };
    std::thread thread_;
};

} // namespace notifier
