// The lab beside the specified pages: the JSON API under /api/v1/, its event stream and the
// overview page, all with the same login as the pages and all served from the poller's
// snapshot. Pause and Stop go through the lab's command service, as the observer page's
// buttons do; a request names the experiment its sender saw.
#pragma once

#include "webframework/HttpTypes.h"
#include "webserver/api/Routes.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace history {
class LabRecorder;
class StateDatabase;
struct HistoryPoint;
} // namespace history
namespace labmodel {
class LabCommands;
}
namespace notifier {
class Notifier;
}
namespace poller {
class LabPoller;
struct Snapshot;
} // namespace poller
namespace webframework {
class BodyWriter;
class EventStream;
class ServerControllerBase;
} // namespace webframework

namespace webserver {

class EventHub;

class LabApi {
public:
    // Whole histories (every point) sent in pieces at once, at most: each holds a page worker.
    static constexpr int kDownloadsAtOnce = 4;
    // What a history answer is of, and in which form.
    struct HistoryForm {
        int slot;
        std::optional<std::string> experiment; // the experiment the answer is of, or every point of the slot
        bool csv;
        // The start of that experiment as the lab wrote it, when it did.
        std::optional<std::chrono::system_clock::time_point> experimentStart = std::nullopt;
    };

    LabApi(poller::LabPoller& poller, labmodel::LabCommands& commands);
    ~LabApi();
    LabApi(const LabApi&) = delete;
    LabApi& operator=(const LabApi&) = delete;

    // Puts the API, the event stream and the overview page on the controller's paths.
    void install(webframework::ServerControllerBase& controller);
    // Where the history and the request trail are kept; without it their resources answer 503.
    void keepHistory(history::LabRecorder& recorder);
    // The sender of the notifications, whose rounds the monitor counts; none until then.
    void watchSending(const notifier::Notifier& notifier) { notifier_ = &notifier; }

    // Its routes: the devices and the commands here (LabApi.cpp), a slot's history
    // (LabHistory.cpp) and its request trail (LabTrail.cpp).
    static std::span<const Route<LabApi>> routes();

    // A request under /api/v1/ or for /overview; runs on a page worker (it may wait for a
    // poll or for the database).
    webframework::Response answer(const webframework::Request& request, const webframework::Client& client);
    // GET /api/v1/events.
    webframework::Response openEvents(
        const webframework::Request& request, std::shared_ptr<webframework::EventStream> stream);

private:
    webframework::Response overview(const Call& call);
    webframework::Response openApi(const Call& call);
    webframework::Response devices(const Call& call);
    webframework::Response monitorState(const Call& call);
    webframework::Response device(const Call& call);
    webframework::Response summary(const Call& call);
    webframework::Response pause(const Call& call);
    webframework::Response stop(const Call& call);
    webframework::Response requestOn(const webframework::Request& request, int slot, bool stop);
    webframework::Response history(const Call& call);
    webframework::Response sendHistoryInPieces(const webframework::Request& request, webframework::BodyWriter& body,
        history::StateDatabase& database, const HistoryForm& form, std::chrono::system_clock::time_point from,
        std::chrono::system_clock::time_point until);
    webframework::Response trail(const Call& call);
    // Where the record of an experiment begins, as the JSON value of a history answer whose
    // points begin with first: null while it begins with the experiment, else
    // {"at": ..., "atServerStart": ...}.
    std::string recordBegins(const HistoryForm& form, const history::HistoryPoint* first) const;
    // A poll's snapshot: the server's first two reads of the lab are kept.
    void polled(const poller::Snapshot& snapshot);

    poller::LabPoller& poller_;
    labmodel::LabCommands& commands_;
    history::LabRecorder* recorder_ = nullptr;
    std::atomic<const notifier::Notifier*> notifier_ { nullptr };
    std::atomic<int> downloads_ { 0 }; // whole histories being sent
    const std::chrono::system_clock::time_point startedAt_; // when this server started
    // When the server first read the lab and when it read it next, in milliseconds since 1970
    // (0 until then): a history point recorded between them is of the server's first poll.
    std::atomic<long long> firstReadAt_ { 0 };
    std::atomic<long long> secondReadAt_ { 0 };
    std::unique_ptr<EventHub> events_;
};

} // namespace webserver
