/*
 * Turns lab events, and at intervals the trail's head, into webhook and mail deliveries and sends
 * them from one background thread. notify builds the payloads on the caller's thread, puts them in
 * waiting_ and tries to move them into the state database; run then wakes, queues a checkpoint if
 * one is due and sends what the database lists as due. A payload is stored as finished text, so a
 * retry carries the same id and values. Inside the class a send reports by string: empty for
 * taken, kGivenUp for cut short by a stop, otherwise the failure to record.
 */
#include "notifier/Notifier.h"

#include "json/Json.h"
#include "labmodel/LabWords.h"
#include "labmodel/Times.h"
#include "platform/SystemInfo.h"
#include "platform/SystemLog.h"
#include "store/PasswordCipher.h"

#include <curl/curl.h>
#include <nettle/hmac.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <mutex>
#include <random>

namespace notifier {

namespace {

using SystemClock = std::chrono::system_clock;

constexpr std::chrono::milliseconds kLongestRetry { std::chrono::hours(1) };

// 128 bits from the operating system, as hex: a notification's id, the same on every retry.
std::string newId()
{
    // Four draws of 32 bits, each padded to eight digits, make 32 characters; with the terminator
    // they take 33 of the 40 bytes.
    std::random_device random;
    char text[40];
    std::snprintf(text, sizeof text, "%08x%08x%08x%08x", random(), random(), random(), random());
    return text;
}

// What the event means, in a line.
std::string detailOf(const history::LabEvent& event)
{
    // The result counts as Windows-1252, like the slot's texts: webhookBody and mailMessage both
    // convert it to UTF-8. Converting here as well would encode accented letters twice.
    const poller::SlotSnapshot& slot = event.slot;
    if (event.event == "stale")
        return "The lab application has not written this running experiment for a while: the values are old.";
    if (event.event == "fresh")
        return "The lab application writes this experiment again.";
    if (event.event == "failed")
        return labmodel::errorMessage(slot.alert.value_or("")); // as every face says it
    if (event.event == "finished")
        return "The experiment is " + slot.status.value_or("finished") + ".";
    // The remaining events, such as a pause, show the slot's activity; without one the detail is
    // an empty text.
    return slot.activity ? "Activity: " + *slot.activity : std::string();
}

// The mail's form of an optional value: "-" for nothing, a string converted from Windows-1252, a
// number with up to six significant digits (37.25 stays 37.25). Texts that are UTF-8 already must
// not pass through here.
template <typename T> std::string orDash(const std::optional<T>& value)
{
    if (!value)
        return "-";
    if constexpr (std::is_same_v<T, std::string>)
        return json::fromWindows1252(*value);
    else {
        char text[32];
        std::snprintf(text, sizeof text, "%g", static_cast<double>(*value));
        return text;
    }
}

// The day and month names come from tables because the mail format wants them in English, while
// strftime would follow the locale.
std::string rfc5322Date(SystemClock::time_point at)
{
    const std::time_t seconds = SystemClock::to_time_t(at);
    const std::tm utc = platform::utcTime(seconds);
    static const char* const days[] = { "Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat" };
    static const char* const months[]
        = { "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec" };
    char text[64];
    // tm_wday counts from Sunday, tm_mon from 0 and tm_year from 1900, hence the tables' order and
    // the addition. 10:00 UTC on 16 December 2026 gives "Wed, 16 Dec 2026 10:00:00 +0000"; the
    // fixed offset holds because the time was split as UTC.
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d +0000", days[utc.tm_wday], utc.tm_mday,
        months[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return text;
}

// Keeps the text in one header line.
std::string headerText(std::string text)
{
    // A line break inside a value would end the header, and what follows would be read as another
    // header or as the body. Each character becomes its own space, so a CR LF pair leaves two.
    std::replace(text.begin(), text.end(), '\r', ' ');
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

// A header text as RFC 2047 words when it is not plain ASCII (mail servers need not take
// UTF-8 in headers).
std::string encodedWord(const std::string& text)
{
    // Where char is signed, a byte from 0x80 up is negative and would pass as ASCII without the
    // cast.
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return text;
    return "=?utf-8?B?" + store::encodeBase64(text) + "?=";
}

// libcurl's global set-up has to come before its other calls and should not run twice at once, so
// the constructor does it here, before the sender thread exists; further Notifiers share the one
// call.
void initCurl()
{
    static std::once_flag done;
    std::call_once(done, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Owns one easy handle for the length of a send. The handle is null when libcurl cannot make one,
// which the senders check before use; the clean-up accepts null.
struct CurlHandle {
    CurlHandle()
        : handle(curl_easy_init())
    {
    }
    ~CurlHandle() { curl_easy_cleanup(handle); }
    CURL* handle;
};

// Owns a libcurl string list. Each append copies the line, so temporaries may be passed, and
// returns the list's head, which is why the result is stored back.
struct CurlList {
    ~CurlList() { curl_slist_free_all(list); }
    void add(const std::string& line) { list = curl_slist_append(list, line.c_str()); }
    curl_slist* list = nullptr;
};

// libcurl asks this often during a send, also while it connects or waits for an answer: a
// stop gives the send up.
int whileSending(void* stopping, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    // The pointer is the address of stopping_, set in commonOptions. A result other than 0 makes
    // libcurl end the transfer with CURLE_ABORTED_BY_CALLBACK, which both senders turn into
    // kGivenUp.
    return static_cast<const std::atomic<bool>*>(stopping)->load() ? 1 : 0;
}

// What a send that a stop gave up says in place of its failure.
constexpr const char* kGivenUp = "given up: the server is stopping";

// Without a write function libcurl would print the receiver's answer to standard output. The full
// size must be returned, since a smaller count counts as a write error and fails the send.
std::size_t ignoreBody(char*, std::size_t size, std::size_t count, void*)
{
    return size * count;
}

// The reading position in a message being mailed. The text is borrowed and must outlive the
// transfer.
struct Upload {
    const std::string* text;
    std::size_t at = 0;
};

// Hands libcurl the next piece, as much as fits its buffer. A message of 100000 bytes read through
// a buffer of 65536 goes as 65536, then 34464, then 0, and the 0 tells libcurl that the message is
// complete.
std::size_t readUpload(char* buffer, std::size_t size, std::size_t count, void* data)
{
    auto& upload = *static_cast<Upload*>(data);
    const std::size_t taken = std::min(size * count, upload.text->size() - upload.at);
    std::copy_n(upload.text->data() + upload.at, taken, buffer);
    upload.at += taken;
    return taken;
}

// Adds the member "trail" to the object being written, so the caller must have an object open and
// close it afterwards.
void writeAnchor(json::Writer& json, const TrailAnchor& anchor)
{
    json.key("trail").beginObject();
    json.key("seq").number(static_cast<long>(anchor.head.seq));
    json.key("hash").text(anchor.head.hash);
    json.key("key").text(anchor.keyFingerprint);
    json.endObject();
}

std::string anchorLine(const TrailAnchor& anchor)
{
    return anchor.head.text() + " (key " + anchor.keyFingerprint + ")";
}

// The trail's head now; nothing for a trail without entries or that cannot be read (the
// notification goes out without it).
std::optional<TrailAnchor> anchorOf(history::StateDatabase& database)
{
    try {
        const history::ChainHead head = database.chainHead();
        if (head.seq == 0)
            return std::nullopt;
        return TrailAnchor { head, history::fingerprintOf(database.publicKey()) };
    } catch (const std::exception& e) {
        // Caught here so that notify still queues its deliveries: an exception passing through
        // would lose the event before it reached waiting_.
        platform::logWarning("Notification", std::string("the trail's head cannot be read: ") + e.what());
        return std::nullopt;
    }
}

// Ends with the empty line that separates headers from body, so callers append the body directly.
// The Message-ID is made from the notification's id and thus stays the same on a retry. Line
// breaks leave the subject before it is encoded.
std::string mailHead(const NotificationSettings& settings, const std::string& id, const std::string& subject,
    SystemClock::time_point at)
{
    std::string to;
    for (const std::string& address : settings.mailTo)
        to += (to.empty() ? "" : ", ") + headerText(address);
    return "From: " + headerText(settings.mailFrom) + "\r\nTo: " + to + "\r\nSubject: " + encodedWord(headerText(subject))
        + "\r\nDate: " + rfc5322Date(at) + "\r\nMessage-ID: <" + id
        + "@pellidor>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n"
          "Content-Transfer-Encoding: 8bit\r\n\r\n";
}

// A delivery given up before the state database took it, logged whole.
void logLost(const history::Delivery& lost, const char* when)
{
    platform::logError("a " + lost.channel + " notification of \"" + lost.event + "\" made at "
        + labmodel::utcText(lost.created) + " is lost, the state database being unavailable " + when + ": "
        + lost.payload);
}

} // namespace

std::string checkpointBody(const std::string& id, SystemClock::time_point at, const TrailAnchor& anchor)
{
    json::Writer json;
    json.beginObject();
    json.key("id").text(id);
    json.key("event").text("checkpoint");
    json.key("time").text(labmodel::utcText(at));
    json.key("detail").text("trail checkpoint");
    writeAnchor(json, anchor);
    json.endObject();
    return json.take();
}

std::string checkpointMail(
    const std::string& id, SystemClock::time_point at, const TrailAnchor& anchor, const NotificationSettings& settings)
{
    return mailHead(settings, id, "Pellidor: trail checkpoint", at) + "Event: trail checkpoint\r\nTrail head: "
        + anchorLine(anchor) + "\r\nTime: " + labmodel::utcText(at)
        + "\r\n\r\nKeep this message: the trail's entries up to this head can be shown unchanged against it.\r\n";
}

// Database texts go through the ansi calls and become UTF-8, or null when missing; the server's
// own words are written as they are. "trail" is different: without an anchor the member is left
// out, not null.
std::string webhookBody(const std::string& id, const history::LabEvent& event, const std::optional<TrailAnchor>& anchor)
{
    json::Writer json;
    json.beginObject();
    json.key("id").text(id);
    json.key("event").text(event.event);
    json.key("slot").number(static_cast<long>(event.slot.slot));
    json.key("experimentId").ansiTextOrNull(event.slot.experimentId);
    json.key("name").ansiTextOrNull(event.slot.name);
    json.key("state").text(labmodel::stateName(event.slot.state));
    json.key("status").ansiTextOrNull(event.slot.status);
    json.key("time").text(labmodel::utcText(event.at));
    json.key("detail").ansiText(detailOf(event));
    json.key("requestedBy").ansiTextOrNull(event.requestedBy);
    if (anchor)
        writeAnchor(json, *anchor);
    json.endObject();
    return json.take();
}

// The HMAC covers the body's exact bytes, so a receiver has to check it against the raw body
// before parsing; the same JSON with other spacing gives another signature.
std::string signatureOf(const std::string& secret, const std::string& body)
{
    hmac_sha256_ctx context;
    hmac_sha256_set_key(&context, secret.size(), reinterpret_cast<const uint8_t*>(secret.data()));
    hmac_sha256_update(&context, body.size(), reinterpret_cast<const uint8_t*>(body.data()));
    uint8_t digest[SHA256_DIGEST_SIZE];
    hmac_sha256_digest(&context, sizeof digest, digest);
    std::string hex = "sha256=";
    static const char* const kDigits = "0123456789abcdef";
    for (const uint8_t byte : digest) {
        // High half first: the byte 0xA7 becomes "a7".
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 15];
    }
    return hex;
}

std::string mailMessage(const std::string& id, const history::LabEvent& event, const NotificationSettings& settings,
    const std::optional<TrailAnchor>& anchor)
{
    const poller::SlotSnapshot& slot = event.slot;
    const std::string subject = labmodel::deviceName(slot.slot) + ": experiment " + orDash(slot.experimentId) + " " + event.event;
    std::string message = mailHead(settings, id, subject, event.at);
    // Mail lines end in CR LF. Values must be UTF-8 by now, which is why the slot's texts pass
    // through orDash on their way here.
    const auto line
        = [&message](const std::string& label, const std::string& value) { message += label + ": " + value + "\r\n"; };
    line("Device", labmodel::deviceName(slot.slot));
    line("Experiment", orDash(slot.experimentId));
    line("Name", orDash(slot.name));
    line("Event", event.event);
    if (event.requestedBy)
        line("Requested by", orDash(event.requestedBy));
    // Values as the lab wrote them, as the observer page shows them; times with their offset.
    const auto withUnit = [](const std::optional<std::string>& text, const char* unit) {
        // The unit is added only to a value that is there, so a missing temperature reads "-" and
        // not "- °C".
        return text ? orDash(text) + unit : std::string("-");
    };
    line("State", labmodel::stateName(slot.state));
    line("Lab status", orDash(slot.status));
    line("Progress", withUnit(slot.progress.text, " %"));
    line("Ends", orDash(slot.endTime.value));
    line("Time remaining", orDash(slot.timeRemaining.text));
    // C2 B0 is the degree sign in UTF-8. The literal is split before the C because a hex escape
    // takes every hex digit that follows, and C is one.
    line("Cover", withUnit(slot.cover.text, " \xC2\xB0" "C"));
    line("Cassette", withUnit(slot.cassette.text, " \xC2\xB0" "C"));
    line("Activity", orDash(slot.activity));
    if (slot.state == labmodel::SlotState::failed)
        line("Error", orDash(slot.alert)); // the lab's own words; the sentence follows below
    line("Time", labmodel::utcText(event.at));
    if (anchor)
        line("Trail head", anchorLine(*anchor));
    message += "\r\n" + json::fromWindows1252(detailOf(event)) + "\r\n";
    return message;
}

Notifier::Notifier(history::StateStore& store, NotificationSettings settings)
    : store_(store)
    , settings_(std::move(settings))
{
    initCurl();
}

Notifier::~Notifier()
{
    // Joins the sender before the members it uses are destroyed. Callers of notify must have
    // finished by then too.
    stop();
    // A last try for those that wait; what the database still cannot take is logged whole.
    if (queueWaiting())
        return;
    std::lock_guard lock(waitingMutex_);
    for (const history::Delivery& lost : waiting_)
        logLost(lost, "at the stop");
}

void Notifier::start()
{
    // A second start while the thread runs does nothing. stopping_ is not reset, so a thread
    // started after a stop ends at once.
    std::lock_guard lock(mutex_);
    if (!thread_.joinable())
        thread_ = std::thread([this] { run(); });
}

void Notifier::stop()
{
    {
        // Set under the mutex although it is atomic: otherwise the change could fall between the
        // sender's check and its wait, and the wake-up would be missed until the second ran out.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    // Joined without mutex_, which run needs in order to finish. A repeated stop, such as the
    // destructor's, finds nothing to join.
    if (thread_.joinable())
        thread_.join();
}

std::chrono::milliseconds Notifier::retryPause(std::chrono::milliseconds firstRetry, int attempts)
{
    // The first failure gives firstRetry itself. With 15 s the pauses are 15, 30, 60 s and so on;
    // the ninth would be 3840 s and is cut to 3600. Holding the shift at 12, a factor of 4096,
    // keeps a large count of attempts from overflowing; counts below 1 are taken as 1.
    return std::min<std::chrono::milliseconds>(firstRetry * (1L << std::min(std::max(attempts, 1) - 1, 12)), kLongestRetry);
}

std::size_t Notifier::waitingDeliveries() const
{
    std::lock_guard lock(waitingMutex_);
    return waiting_.size();
}

void Notifier::notify(const history::LabEvent& event)
{
    if (!settings_.wants(event.event))
        return;
    // Both channels share this id, so the webhook and the mail of one event can be matched.
    const std::string id = newId();
    // The 24 hours before giving up count from this moment, so time spent waiting in memory is
    // part of them.
    const auto now = SystemClock::now();
    // The trail's head as it is now, when it can be read; a notification that must wait for the
    // database goes out without it.
    std::optional<TrailAnchor> anchor;
    if (const auto database = store_.database())
        anchor = anchorOf(*database);
    {
        // Behind those that wait already: the deliveries reach the database in their order.
        std::lock_guard lock(waitingMutex_);
        if (settings_.webhook())
            waiting_.push_back({ 0, "webhook", event.event, webhookBody(id, event, anchor), now, 0, now });
        if (settings_.mail())
            waiting_.push_back({ 0, "mail", event.event, mailMessage(id, event, settings_, anchor), now, 0, now });
        // One event can add two deliveries: with 1000 waiting the queue grows to 1002 and the two
        // oldest go, each logged before it is removed.
        while (waiting_.size() > kWaitingDeliveries) {
            logLost(waiting_.front(), "for too long");
            waiting_.pop_front();
        }
    }
    // Called after the block above has released waitingMutex_, because queueWaiting locks it again
    // and the mutex is not recursive.
    if (!queueWaiting())
        platform::logWarning("Notification", "notification of \"" + event.event + "\" on "
                + labmodel::deviceName(event.slot.slot) + " waits in memory for the state database: "
                + (store_.failure().empty() ? std::string("it cannot be written") : store_.failure()));
    {
        // Set even when the database took nothing: the round it starts tries the waiting
        // deliveries again.
        std::lock_guard lock(mutex_);
        pending_ = true;
    }
    wake_.notify_one();
}

bool Notifier::queueWaiting()
{
    // Held for the whole move, since notify and the sender can both be here: two at once could
    // store the same front delivery twice or break the order.
    std::lock_guard lock(waitingMutex_);
    if (waiting_.empty())
        return true;
    const auto database = store_.database();
    if (!database)
        return false;
    try {
        while (!waiting_.empty()) {
            // Removed only after the database took it; if enqueue throws, the delivery stays at
            // the front for the next try.
            database->enqueue(waiting_.front());
            waiting_.pop_front();
        }
    } catch (const std::exception& e) {
        store_.failed(e);
        return false;
    }
    return true;
}

void Notifier::run()
{
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        // Due deliveries are looked for every second, at once when one was queued.
        wake_.wait_for(lock, std::chrono::seconds(1), [this] { return stopping_ || pending_; });
        if (stopping_)
            break;
        // Cleared before the round, not after it: an event queued while sends are going on sets it
        // again, and the next round follows without the wait.
        pending_ = false;
        // A round may spend many seconds on the network, and notify and stop need the mutex
        // meanwhile.
        lock.unlock();
        // Comes before sendDue so that a checkpoint queued now can go out in the same round.
        checkpointIfDue();
        sendDue();
        // Counts rounds that sent nothing too. An event queued during a round may have missed that
        // round's list of due deliveries, so only the end of the following round shows that it was
        // tried.
        ++rounds_;
        lock.lock();
    }
}

void Notifier::checkpointIfDue()
{
    if (!settings_.webhook() && !settings_.mail())
        return;
    const auto database = store_.database();
    if (!database)
        return;
    const auto now = SystemClock::now();
    try {
        // Worked out once and then kept in memory; if the store throws here it stays unset and the
        // next round asks again. With 24 hours between checkpoints and the last one queued 20
        // hours before a restart, the next is due in 4 hours; had it been 30 hours, it is due at
        // once.
        if (!nextCheckpoint_) {
            // A day after the last one queued, or after this start when there was none.
            const auto last = database->lastQueued("checkpoint");
            nextCheckpoint_ = (last ? *last : now) + settings_.checkpointEvery;
        }
        if (now < *nextCheckpoint_)
            return;
        // Moved on before anything is queued, so a failure below is not repeated every second. It
        // counts from now, so missed checkpoints are not made up one by one.
        nextCheckpoint_ = now + settings_.checkpointEvery;
        const auto anchor = anchorOf(*database);
        if (!anchor)
            return; // nothing in the trail to anchor yet
        const std::string id = newId();
        if (settings_.webhook())
            database->enqueue({ 0, "webhook", "checkpoint", checkpointBody(id, now, *anchor), now, 0, now });
        if (settings_.mail())
            database->enqueue({ 0, "mail", "checkpoint", checkpointMail(id, now, *anchor, settings_), now, 0, now });
    } catch (const std::exception& e) {
        store_.failed(e);
        platform::logError(std::string("the trail checkpoint was not queued: ") + e.what());
    }
}

void Notifier::sendDue()
{
    // The result is not needed: deliveries already stored can be sent even when those in memory
    // still have to wait.
    queueWaiting(); // what the database could not take before
    const auto database = store_.database();
    if (!database)
        return; // the store says why; the deliveries wait in it
    try {
        // Sent, but not marked so when the store failed: marked first, never sent again.
        for (auto it = sentUnmarked_.begin(); it != sentUnmarked_.end(); it = sentUnmarked_.erase(it))
            database->sent(it->first, it->second);
        const auto now = SystemClock::now();
        for (const history::Delivery& delivery : database->due(now)) {
            // Looked at between deliveries, since each send may last up to its time-out and a stop
            // should not wait for the whole list.
            if (stopping_)
                break; // the rest stay due for the next start
            const std::string failure = send(delivery);
            if (failure == kGivenUp)
                break; // neither sent nor failed: due again at the next start
            // Read again because the send may have taken many seconds; the pause before the next
            // try runs from its end.
            const auto after = SystemClock::now();
            const int attempts = delivery.attempts + 1;
            // Age matters only after a failure. A delivery that lay for two days while the server
            // was down still gets one try, and is abandoned only if that fails.
            if (failure.empty()) {
                // Noted before the database is told and forgotten after it: if the marking throws,
                // the entry remains and the next round marks it before it sends anything.
                sentUnmarked_.emplace(delivery.id, after);
                database->sent(delivery.id, after);
                sentUnmarked_.erase(delivery.id);
            } else if (after - delivery.created >= kGiveUpAfter) {
                database->abandon(delivery.id, failure);
                platform::logError("a " + delivery.channel + " notification of \"" + delivery.event
                    + "\" was given up after 24 hours: " + failure);
            } else {
                const auto pause = retryPause(settings_.firstRetry, attempts);
                database->failed(delivery.id, attempts, after + pause, failure);
                // Rounded up, so that a pause of 500 ms is logged as 1 s and not as 0 s.
                platform::logWarning("Notification",
                    delivery.channel + " not sent (" + failure + "); trying again in "
                        + std::to_string(std::chrono::ceil<std::chrono::seconds>(pause).count()) + " s");
            }
        }
    } catch (const std::exception& e) {
        // A database failure ends the round; deliveries not reached stay stored for a later one.
        store_.failed(e);
    }
}

// Only the network, never the local files or any other of libcurl's protocols, and no
// redirects: a notification goes where the settings say.
void Notifier::commonOptions(void* handle, const char* protocols)
{
    CURL* curl = handle;
    // Keeps libcurl from using signals for its time-outs, which is unsuitable in a process with
    // several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
    // Covers the whole transfer, connecting included. Deliveries go one after another on one
    // thread, so this bounds how long a silent receiver delays the others: three such sends take
    // up to 90 s.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &whileSending);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &stopping_);
    // libcurl leaves progress calls off by default; without this line whileSending would not be
    // called and a stop would have to wait for the time-out.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    if (!settings_.caFile.empty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, settings_.caFile.c_str());
}

std::string Notifier::send(const history::Delivery& delivery)
{
    // A stored delivery may belong to a channel that the settings no longer have. That counts as a
    // failed send, so it is retried and still goes out if the channel is set again before it is
    // given up.
    if (delivery.channel == "webhook")
        return settings_.webhook() ? postWebhook(delivery.payload) : "no webhook is set";
    if (delivery.channel == "mail")
        return settings_.mail() ? sendMail(delivery.payload) : "no mail server is set";
    return "unknown channel " + delivery.channel;
}

std::string Notifier::postWebhook(const std::string& body)
{
    CurlHandle curl;
    if (!curl.handle)
        return "libcurl failed to start";
    CurlList headers;
    headers.add("Content-Type: application/json; charset=utf-8");
    if (!settings_.webhookSecret.empty())
        headers.add("X-Pellidor-Signature: " + signatureOf(settings_.webhookSecret, body));
    commonOptions(curl.handle, "http,https");
    curl_easy_setopt(curl.handle, CURLOPT_URL, settings_.webhookUrl.c_str());
    curl_easy_setopt(curl.handle, CURLOPT_HTTPHEADER, headers.list);
    // libcurl keeps only the pointer to the body, as it does with the header list, so both must
    // live until the transfer returns. Setting it also makes the request a POST.
    curl_easy_setopt(curl.handle, CURLOPT_POSTFIELDS, body.c_str());
    // With the size given, libcurl does not measure the body by its terminator. The cast matters
    // because the option is a variadic argument and must have exactly this type.
    curl_easy_setopt(curl.handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl.handle, CURLOPT_WRITEFUNCTION, &ignoreBody);
    const CURLcode result = curl_easy_perform(curl.handle);
    if (result == CURLE_ABORTED_BY_CALLBACK)
        return kGivenUp;
    if (result != CURLE_OK)
        return curl_easy_strerror(result);
    long status = 0;
    curl_easy_getinfo(curl.handle, CURLINFO_RESPONSE_CODE, &status);
    // libcurl reports success for any complete HTTP answer, a 500 included, so the status decides.
    // A 301 is a failure as well, since redirects are not followed.
    if (status < 200 || status > 299)
        return "the receiver answered " + std::to_string(status);
    return {};
}

std::string Notifier::sendMail(const std::string& message)
{
    CurlHandle curl;
    if (!curl.handle)
        return "libcurl failed to start";
    CurlList recipients;
    // These are the addresses the mail server delivers to; the To header inside the message is
    // only text to it.
    for (const std::string& address : settings_.mailTo)
        recipients.add("<" + address + ">");
    commonOptions(curl.handle, "smtp,smtps");
    curl_easy_setopt(curl.handle, CURLOPT_URL, settings_.smtpUrl.c_str());
    // The temporary string may go after this call because libcurl copies string options; the
    // recipient list is not copied and has to last through the send.
    curl_easy_setopt(curl.handle, CURLOPT_MAIL_FROM, ("<" + settings_.mailFrom + ">").c_str());
    curl_easy_setopt(curl.handle, CURLOPT_MAIL_RCPT, recipients.list);
    // Without a user the mail goes without a login, and CURLUSESSL_TRY below continues unencrypted
    // when the server offers no TLS. With a user, CURLUSESSL_ALL makes that a failed send.
    if (!settings_.smtpUser.empty()) {
        curl_easy_setopt(curl.handle, CURLOPT_USERNAME, settings_.smtpUser.c_str());
        curl_easy_setopt(curl.handle, CURLOPT_PASSWORD, settings_.smtpPassword.c_str());
    }
    // A password never goes out unencrypted: with a login the connection must be TLS.
    curl_easy_setopt(curl.handle, CURLOPT_USE_SSL,
        settings_.smtpUser.empty() ? static_cast<long>(CURLUSESSL_TRY) : static_cast<long>(CURLUSESSL_ALL));
    // Made anew for each send, so a retry reads the message from its first byte.
    Upload upload { &message };
    curl_easy_setopt(curl.handle, CURLOPT_READFUNCTION, &readUpload);
    curl_easy_setopt(curl.handle, CURLOPT_READDATA, &upload);
    // Tells libcurl to send a message taken from readUpload; without it an SMTP transfer would
    // issue a command instead of a mail.
    curl_easy_setopt(curl.handle, CURLOPT_UPLOAD, 1L);
    const CURLcode result = curl_easy_perform(curl.handle);
    if (result == CURLE_ABORTED_BY_CALLBACK)
        return kGivenUp;
    // No status is asked for as in postWebhook: libcurl itself turns a refusal by the mail server
    // into an error code.
    return result == CURLE_OK ? std::string() : curl_easy_strerror(result);
}

} // namespace notifier
