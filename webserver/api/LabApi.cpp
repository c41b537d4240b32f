/*
 * Serves the lab's JSON API and the overview page from the poller's snapshots, and passes pause
 * and stop requests to the command service. install() gives both paths one handler, which finds
 * its method through the routes() table, while an event stream is handed to the hub instead. The
 * handlers for devices, one device and its summary wait for a snapshot and answer 503 when none
 * comes. A command is passed on first and the lab polled after it, so the answer shows the slot as
 * it is then. On the poller's side, one listener notes the times of the first two reads and then
 * lets the hub tell its clients.
 */
#include "webserver/api/LabApi.h"

#include "history/LabRecorder.h"
#include "history/StateStore.h"
#include "json/Json.h"
#include "labmodel/LabCommands.h"
#include "labmodel/LabFailures.h"
#include "labmodel/LabWords.h"
#include "labmodel/Times.h"
#include "notifier/Notifier.h"
#include "poller/LabPoller.h"
#include "webframework/Assets.h"
#include "webframework/EventStream.h"
#include "webframework/ServerControllerBase.h"
#include "webframework/SessionDataBase.h"
#include "webserver/SessionData.h"
#include "webserver/api/ApiAnswers.h"
#include "webframework/WorkerPool.h"
#include "webserver/api/EventHub.h"
#include "webserver/api/LabAnswers.h"
#include "webserver/api/SlotJson.h"

#include <boost/beast/http/field.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/verb.hpp>

#include <optional>
#include <variant>

namespace http = boost::beast::http;

namespace webserver {

using webframework::Request;
using webframework::Response;
using namespace labapi;

// Only the detail is converted from Windows-1252; the error goes out as given, so it must be UTF-8
// or plain ASCII already. A detail that is UTF-8 already must not come through here: the two bytes
// of an accented letter would be converted one by one and come out as two characters.
Response labapi::failure(const Request& request, http::status status, std::string_view error, std::string_view detail)
{
    return errorAnswer(request, status, error, json::fromWindows1252(detail));
}

Response labapi::stateUnavailable(const Request& request, std::string_view error, const std::string& reason)
{
    Response response = failure(request, http::status::service_unavailable, error,
        "The server's own database is unavailable: " + reason
            + ". The lab's pages, Pause and Stop go on; this comes back by itself once the database can be used again.");
    // In seconds: a client that heeds the header asks again after a quarter of a minute.
    response.set(http::field::retry_after, "15");
    return response;
}

std::shared_ptr<const poller::Snapshot> labapi::snapshotFor(poller::LabPoller& poller)
{
    // The scope needs its name: it has to last until fresh() returns, and an unnamed temporary
    // would end at its own semicolon, before the wait begins.
    const webframework::BlockingScope waiting;
    return poller.fresh(kSnapshotWait);
}

// The hub is made before the listener is added, because the listener calls it. The listener holds
// this object and is not taken back here, so the poller must make no more calls once this object
// is being destroyed.
LabApi::LabApi(poller::LabPoller& poller, labmodel::LabCommands& commands)
    : poller_(poller)
    , commands_(commands)
    , startedAt_(std::chrono::system_clock::now())
    , events_(std::make_unique<EventHub>(poller))
{
    poller_.addListener([this](const auto& snapshot, const auto& changed) {
        // The read times are noted before the hub tells its clients, so a request sent in reply to
        // an event finds them set.
        polled(*snapshot);
        events_->polled(snapshot, changed);
    });
}

// Fills firstReadAt_, then secondReadAt_, and afterwards returns at once; 0 stands for not yet
// known. A snapshot that carries the same read time again is not a second read: times of 1000,
// 1000 and 3000 give a first of 1000 and a second of 3000.
void LabApi::polled(const poller::Snapshot& snapshot)
{
    if (!snapshot.read || secondReadAt_ != 0)
        return;
    const long long at
        = std::chrono::duration_cast<std::chrono::milliseconds>(snapshot.readAt.time_since_epoch()).count();
    if (firstReadAt_ == 0)
        firstReadAt_ = at;
    else if (at != firstReadAt_)
        secondReadAt_ = at;
}

// Defined here and not in the header, because the unique_ptr can destroy the hub only where
// EventHub is a complete type.
LabApi::~LabApi() = default;

// The recorder is kept by address, here and in the hub's function, so it must outlive both. Call
// this before the poller starts: the hub reads that function on the poller's thread without a
// lock.
void LabApi::keepHistory(history::LabRecorder& recorder)
{
    recorder_ = &recorder;
    events_->watchState([&recorder] { return recorder.store().failure(); });
}

void LabApi::install(webframework::ServerControllerBase& controller)
{
    const auto answer
        = [this](const Request& request, const webframework::Client& client) { return this->answer(request, client); };
    controller.addService("/api/v1/", answer);
    controller.addService("/overview", answer);
    controller.addStream("/api/v1/events", [this](const Request& request, std::shared_ptr<webframework::EventStream> stream) {
        return openEvents(request, std::move(stream));
    });
}

// The table is a static local, so the span stays valid after the return and the rows are built
// once, on the first call.
std::span<const Route<LabApi>> LabApi::routes()
{
    using enum boost::beast::http::verb;
    static const Route<LabApi> table[] = {
        { get, "/overview", Right::watch, &LabApi::overview },
        { get, "/api/v1/openapi.json", Right::watch, &LabApi::openApi },
        { get, "/api/v1/devices", Right::watch, &LabApi::devices },
        { get, "/api/v1/monitor", Right::watch, &LabApi::monitorState },
        { get, "/api/v1/events", Right::watch, nullptr }, // an event stream: install() opens it
        { get, "/api/v1/devices/{slot}", Right::watch, &LabApi::device },
        { get, "/api/v1/devices/{slot}/summary", Right::watch, &LabApi::summary },
        { get, "/api/v1/devices/{slot}/history", Right::watch, &LabApi::history },
        { get, "/api/v1/devices/{slot}/trail", Right::watch, &LabApi::trail },
        // LabCommands asks labmodel whether the requester may, after the request names its experiment.
        { post, "/api/v1/devices/{slot}/pause", Right::handler, &LabApi::pause },
        { post, "/api/v1/devices/{slot}/stop", Right::handler, &LabApi::stop },
    };
    return table;
}

Response LabApi::answer(const Request& request, const webframework::Client& client)
{
    return answerByRoutes(routes(), *this, request, client);
}

Response LabApi::overview(const Call& call)
{
    poller_.touch();
    const webframework::Asset* page = webframework::findAsset("overview.html");
    return pageAnswer(call.request, http::status::ok, page ? std::string(page->data) : std::string());
}

Response LabApi::openApi(const Call& call)
{
    // Without the asset the body is an empty object, so that it still parses as JSON.
    const webframework::Asset* document = webframework::findAsset("openapi.json");
    return jsonAnswer(call.request, http::status::ok, document ? std::string(document->data) : "{}");
}

namespace {

// For use when the wait gave no snapshot: callers pass the latest one, whose failure says why. A
// null snapshot, or one without a failure, is told as a lab not read yet.
Response unreadable(const Request& request, const std::shared_ptr<const poller::Snapshot>& snapshot)
{
    return failure(request, http::status::service_unavailable, "database unavailable",
        snapshot && !snapshot->failure.empty() ? labmodel::readFailureText(snapshot->failure)
                                               : "The lab's database has not been read yet.");
}

} // namespace

// How the shared view of the lab does, for an operator's checks and the benchmark: it does
// not ask for a poll, so it tells the truth about an idle poller too. The notifications'
// sending rounds and the page work that waits (on the lab's lock, mostly) tell of the rest.
Response LabApi::monitorState(const Call& call)
{
    const Request& request = call.request;
    const auto snapshot = poller_.latest();
    // Loaded once, so that the null check and the call below see the same pointer even if
    // watchSending() runs meanwhile.
    const notifier::Notifier* sender = notifier_.load();
    json::Writer json;
    json.beginObject();
    // Written with its fraction: an interval of 1500 ms gives 1.5.
    json.key("pollSeconds").number(std::chrono::duration<double>(poller_.options().pollInterval).count());
    json.key("staleAfterSeconds").number(static_cast<long>(poller_.options().staleAfter.count()));
    json.key("reads").number(static_cast<long>(poller_.reads()));
    json.key("polls").number(static_cast<long>(poller_.polls()));
    json.key("sendingRounds").numberOrNull(sender ? std::optional<long>(static_cast<long>(sender->rounds())) : std::nullopt);
    json.key("waiting").number(static_cast<long>(webframework::waitingPageWork()));
    json.key("streams").number(static_cast<long>(events_->clients()));
    json.key("readAt").textOrNull(
        snapshot && snapshot->read ? std::optional<std::string>(labmodel::utcText(snapshot->readAt)) : std::nullopt);
    json.key("failure").ansiTextOrNull(
        snapshot && !snapshot->failure.empty() ? std::optional<std::string>(snapshot->failure) : std::nullopt);
    const poller::LabPoller::WatchState watch = poller_.watchState();
    json.key("watching").boolean(watch.watching);
    // Null while the watch works, even if an earlier failure's text is still there.
    json.key("watchFailure").textOrNull(watch.watching || watch.failure.empty() ? std::nullopt : std::optional<std::string>(watch.failure));
    json.key("notices").number(static_cast<long>(watch.notices));
    json.key("settledNotices").number(static_cast<long>(watch.settled));
    json.key("checks").number(static_cast<long>(watch.checks));
    json.key("safetyChecks").number(static_cast<long>(watch.safetyChecks));
    json.key("missedChanges").number(static_cast<long>(watch.missed));
    json.endObject();
    return jsonAnswer(request, http::status::ok, json.take());
}

Response LabApi::devices(const Call& call)
{
    const Request& request = call.request;
    const auto snapshot = snapshotFor(poller_);
    if (!snapshot)
        return unreadable(request, poller_.latest());
    return jsonAnswer(
        request, http::status::ok, snapshotJson(*snapshot, events_->stateFailure(), requesterOfRequest("api").role));
}

Response LabApi::device(const Call& call)
{
    const Request& request = call.request;
    const int slot = call.slot;
    const auto snapshot = snapshotFor(poller_);
    if (!snapshot)
        return unreadable(request, poller_.latest());
    // The slot counts from 1 and the array from 0. Nothing is checked here, so call.slot must
    // already be within the lab's slots. The requester's role shapes the slot's JSON.
    return jsonAnswer(request, http::status::ok,
        slotJson(snapshot->slots[static_cast<std::size_t>(slot - 1)], requesterOfRequest("api").role));
}

Response LabApi::summary(const Call& call)
{
    const Request& request = call.request;
    const int slot = call.slot;
    const auto snapshot = snapshotFor(poller_);
    if (!snapshot)
        return unreadable(request, poller_.latest());
    const poller::SlotSnapshot& entry = snapshot->slots[static_cast<std::size_t>(slot - 1)];
    if (entry.state == labmodel::SlotState::none || entry.state == labmodel::SlotState::unavailable)
        return failure(
            request, http::status::not_found, "no experiment", labmodel::deviceName(slot) + " has no experiment.");
    // As the observer page withholds it.
    if (entry.secure)
        return failure(request, http::status::forbidden, "secure experiment",
            "The set-up summary of a secure experiment is not shown.");
    json::Writer json;
    json.beginObject();
    json.key("slot").number(static_cast<long>(slot));
    json.key("experimentId").ansiTextOrNull(entry.experimentId);
    json.key("summary").ansiTextOrNull(entry.summary);
    json.endObject();
    return jsonAnswer(request, http::status::ok, json.take());
}

namespace {

// What a request's body names: {"experimentId": "...", "reason": "...", "password": "..."}, UTF-8
// as JSON is; the experiment in the lab's code page, nothing when the body names none; the
// reason and the password as given, nothing when not given as texts.
struct RequestBody {
    std::optional<std::string> experiment;
    labmodel::CommandConfirmation confirmation;
};

// Does not refuse anything itself: a body that is not a JSON object gives an empty result, which
// requestOn() answers with 428. A member of another type counts as not given, so {"experimentId":
// 7} names no experiment, while an empty text does count as named.
RequestBody requestBody(const Request& request)
{
    RequestBody body;
    const auto members = json::readObject(request.body());
    if (!members)
        return body;
    const auto text = [&members](const char* name) -> std::optional<std::string> {
        const auto found = members->find(name);
        if (found == members->end() || !std::holds_alternative<std::string>(found->second))
            return std::nullopt;
        return std::get<std::string>(found->second);
    };
    if (const auto experiment = text("experimentId"))
        body.experiment = json::toWindows1252(*experiment);
    body.confirmation.reason = text("reason");
    body.confirmation.password = text("password");
    return body;
}

} // namespace

Response LabApi::pause(const Call& call)
{
    return requestOn(call.request, call.slot, false);
}

Response LabApi::stop(const Call& call)
{
    return requestOn(call.request, call.slot, true);
}

// Sends the command for the named experiment, turns each refusal or failure into its status, and
// only for a request passed on polls the lab and answers with the slot.
Response LabApi::requestOn(const Request& request, int slot, bool stop)
{
    const RequestBody body = requestBody(request);
    const auto& named = body.experiment;
    if (!named)
        return failure(request, http::status::precondition_required, "no experiment named",
            "Name the experiment you saw, as a JSON body {\"experimentId\": \"...\"}: a request goes to that "
            "experiment only, never to another that has taken its place.");
    const labmodel::Command command = stop ? labmodel::Command::stop : labmodel::Command::pause;
    const labmodel::Requester requester = requesterOfRequest("api");
    const labmodel::CommandOutcome outcome
        = commands_.request(slot, command, *named, requester, webframework::blockingWait, body.confirmation);
    const char* refusal = stop ? "cannot stop" : "cannot pause";
    using Result = labmodel::CommandOutcome::Result;
    // Every case but passedOn returns, so what follows the switch runs only for a request that was
    // passed on. Two results share 403, and two share 409; the error text tells them apart.
    switch (outcome.result) {
    case Result::forbidden:
        return failure(request, http::status::forbidden, "not allowed", outcome.reason);
    case Result::incomplete:
        return failure(request, http::status::unprocessable_entity, "incomplete", outcome.reason);
    case Result::notSigned:
        return failure(request, http::status::forbidden, "not signed", outcome.reason);
    case Result::refused:
        return failure(request, http::status::conflict, refusal, outcome.reason);
    // Written by hand because failure() has no place for a third member: experimentId names the
    // experiment that is in the slot now.
    case Result::otherExperiment: {
        json::Writer json;
        json.beginObject().key("error").text("another experiment").key("detail").ansiText(outcome.reason);
        json.key("experimentId").ansiText(outcome.experimentNow).endObject();
        return jsonAnswer(request, http::status::conflict, json.take());
    }
    case Result::failed:
        // Before anything was written the lab could not be read; else the write failed.
        return failure(request, http::status::service_unavailable,
            outcome.seenBefore.empty() ? "database unavailable" : "not passed on", outcome.reason);
    case Result::passedOn:
        break;
    }
    // The snapshot from before the command would show the slot without its effect, so a new poll
    // is asked for.
    std::shared_ptr<const poller::Snapshot> now;
    {
        const webframework::BlockingScope waiting;
        now = poller_.pollNow(kSnapshotWait);
    }
    // This one may be older than the request. It is still answered with 200, since the request
    // itself was passed on.
    if (!now)
        now = poller_.latest();
    // The text says that the request was passed on, because the 503 alone would invite the client
    // to send it again.
    if (!now)
        return failure(request, http::status::service_unavailable, "database unavailable",
            "The request was passed on, but the lab's database could not be read since.");
    return jsonAnswer(
        request, http::status::ok, slotJson(now->slots[static_cast<std::size_t>(slot - 1)], requester.role));
}

Response LabApi::openEvents(const Request& request, std::shared_ptr<webframework::EventStream> stream)
{
    const auto lastEventId = request.find("Last-Event-ID");
    // Without the header the empty text makes the hub send the whole snapshot. With an id such as
    // 1700000000000.42, and that first part being this run's, the client gets only slots whose
    // version is above 42; an id from another run gives the whole snapshot again.
    events_->add(std::move(stream), lastEventId == request.end() ? std::string() : std::string(lastEventId->value()),
        requesterOfRequest("api").role);
    Response head { http::status::ok, request.version() };
    head.set(http::field::content_type, "text/event-stream; charset=utf-8");
    head.set(http::field::cache_control, "no-store");
    head.set("X-Content-Type-Options", "nosniff");
    head.keep_alive(true);
    return head;
}

} // namespace webserver
