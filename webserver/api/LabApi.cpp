#include "webserver/api/LabApi.h"

#include "labmodel/ExperimentFields.h"
#include "labmodel/ExperimentStatusModel.h"
#include "monitor/Json.h"
#include "monitor/LabMonitor.h"
#include "webframework/Assets.h"
#include "webframework/EventStream.h"
#include "webframework/ServerControllerBase.h"
#include "webframework/WorkerPool.h"
#include "webserver/api/EventHub.h"

#include <boost/beast/http/field.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/verb.hpp>

#include <charconv>

namespace http = boost::beast::http;

namespace webserver {

namespace {

using webframework::Request;
using webframework::Response;

constexpr std::string_view kApi = "/api/v1/";
constexpr std::chrono::milliseconds kSnapshotWait { 8000 }; // a poll that meets a lock waits 5 s for it
// The same as the pages': everything from the program itself.
constexpr const char* kContentSecurityPolicy = "default-src 'self'; script-src 'self'; style-src 'self'; "
                                               "img-src 'self' data:; connect-src 'self'; form-action 'none'; "
                                               "frame-ancestors 'none'; base-uri 'none'";

Response jsonResponse(const Request& request, http::status status, std::string body)
{
    Response response { status, request.version() };
    response.set(http::field::content_type, "application/json; charset=utf-8");
    response.set(http::field::cache_control, "no-store");
    response.set("X-Content-Type-Options", "nosniff");
    response.keep_alive(request.keep_alive());
    response.body() = std::move(body);
    response.prepare_payload();
    return response;
}

// {"error": what went wrong, "detail": why, in words a person can act on}.
Response failure(const Request& request, http::status status, std::string_view error, std::string_view detail)
{
    monitor::JsonWriter json;
    json.beginObject().key("error").text(error).key("detail").ansiText(detail).endObject();
    return jsonResponse(request, status, json.take());
}

Response wrongMethod(const Request& request, const char* allowed)
{
    Response response = failure(request, http::status::method_not_allowed, "method not allowed",
        std::string("This resource answers ") + allowed + " only.");
    response.set(http::field::allow, allowed);
    return response;
}

// The slot of a path's device part ("3"), or nothing for anything but 1 to 8.
std::optional<int> slotOf(std::string_view text)
{
    int slot = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), slot);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || slot < 1 || slot > 8)
        return std::nullopt;
    return slot;
}

std::string deviceName(int slot)
{
    return "Kinetra Device " + std::to_string(slot);
}

// Why the observer page would not offer the button, for the 409 of a request it would refuse:
// from the slot's rows as the status model just read them.
std::string refusalReason(const labmodel::ExperimentFields& fields, const labmodel::ObserverView& view, bool stop)
{
    const std::string what = stop ? "stopped" : "paused";
    if (fields.error == "error")
        return "The experiment ended in an error.";
    if (fields.status == "stopped")
        return "The experiment has stopped.";
    if (fields.status == "paused" && !stop)
        return "The experiment is paused already.";
    if (fields.status == "running" && !stop)
        return "The instrument takes a pause only while it measures; its activity now: \"" + view.activity + "\".";
    if (fields.status != "running" && fields.status != "paused")
        return "The experiment is \"" + fields.status + "\" and cannot be " + what + ".";
    return "The experiment cannot be " + what + " now.";
}

// Why a slot without an experiment to open takes no request.
std::string emptySlotReason(const monitor::SlotSnapshot& slot)
{
    return deviceName(slot.slot) + (slot.available ? " has no experiment." : " is not available.");
}

} // namespace

LabApi::LabApi(monitor::LabMonitor& monitor)
    : monitor_(monitor)
    , events_(std::make_unique<EventHub>(monitor))
{
    monitor_.addListener([this](const auto& snapshot, const auto& changed) { events_->polled(snapshot, changed); });
}

LabApi::~LabApi() = default;

void LabApi::install(webframework::ServerControllerBase& controller)
{
    const auto answer
        = [this](const Request& request, const webframework::Client& client) { return this->answer(request, client); };
    controller.addService(std::string(kApi), answer);
    controller.addService("/overview", answer);
    controller.addStream(std::string(kApi) + "events",
        [this](const Request& request, std::shared_ptr<webframework::EventStream> stream) {
            return openEvents(request, std::move(stream));
        });
}

Response LabApi::answer(const Request& request, const webframework::Client&)
{
    const std::string_view target(request.target().data(), request.target().size());
    const std::string_view path = target.substr(0, target.find('?'));
    const bool get = request.method() == http::verb::get;
    if (path == "/overview") {
        if (!get)
            return wrongMethod(request, "GET");
        monitor_.touch();
        const webframework::Asset* page = webframework::findAsset("overview.html");
        Response response { http::status::ok, request.version() };
        response.set(http::field::content_type, "text/html; charset=utf-8");
        response.set(http::field::cache_control, "no-store");
        response.set("Content-Security-Policy", kContentSecurityPolicy);
        response.set("X-Content-Type-Options", "nosniff");
        response.keep_alive(request.keep_alive());
        response.body() = page ? std::string(page->data) : std::string();
        response.prepare_payload();
        return response;
    }
    if (!path.starts_with(kApi))
        return failure(request, http::status::not_found, "not found", "There is no such resource.");
    const std::string_view rest = path.substr(kApi.size());
    if (rest == "openapi.json") {
        if (!get)
            return wrongMethod(request, "GET");
        const webframework::Asset* document = webframework::findAsset("openapi.json");
        return jsonResponse(request, http::status::ok, document ? std::string(document->data) : "{}");
    }
    if (rest == "devices") {
        if (!get)
            return wrongMethod(request, "GET");
        return devices(request);
    }
    if (rest == "monitor") {
        if (!get)
            return wrongMethod(request, "GET");
        return monitorState(request);
    }
    if (rest.starts_with("devices/")) {
        std::string_view part = rest.substr(8);
        const auto slash = part.find('/');
        const auto slot = slotOf(part.substr(0, slash));
        if (!slot)
            return failure(request, http::status::not_found, "no such device",
                "The devices are numbered 1 to 8: " + std::string(part.substr(0, slash)) + " is none of them.");
        const std::string_view action = slash == std::string_view::npos ? "" : part.substr(slash + 1);
        if (action.empty()) {
            if (!get)
                return wrongMethod(request, "GET");
            return device(request, *slot);
        }
        if (action == "summary") {
            if (!get)
                return wrongMethod(request, "GET");
            return summary(request, *slot);
        }
        if (action == "pause" || action == "stop") {
            if (request.method() != http::verb::post)
                return wrongMethod(request, "POST");
            return requestOn(request, *slot, action == "stop");
        }
    }
    return failure(request, http::status::not_found, "not found", "There is no such resource.");
}

namespace {

// The snapshot for an answer, waiting for a poll when nobody has looked for a while; as a
// designed wait, so that the worker pool serves others meanwhile.
std::shared_ptr<const monitor::Snapshot> snapshotFor(monitor::LabMonitor& monitor)
{
    const webframework::BlockingScope waiting;
    return monitor.fresh(kSnapshotWait);
}

Response unreadable(const Request& request, const std::shared_ptr<const monitor::Snapshot>& snapshot)
{
    return failure(request, http::status::service_unavailable, "database unavailable",
        snapshot && !snapshot->failure.empty() ? snapshot->failure : "The lab's database has not been read yet.");
}

} // namespace

// How the shared view of the lab does, for an operator's checks and the benchmark: it does
// not ask for a poll, so it tells the truth about an idle poller too.
Response LabApi::monitorState(const Request& request)
{
    const auto snapshot = monitor_.latest();
    monitor::JsonWriter json;
    json.beginObject();
    json.key("pollSeconds").number(std::chrono::duration<double>(monitor_.options().pollInterval).count());
    json.key("staleAfterSeconds").number(static_cast<long>(monitor_.options().staleAfter.count()));
    json.key("reads").number(static_cast<long>(monitor_.reads()));
    json.key("streams").number(static_cast<long>(events_->clients()));
    json.key("readAt").textOrNull(
        snapshot && snapshot->read ? std::optional<std::string>(monitor::utcText(snapshot->readAt)) : std::nullopt);
    json.key("failure").ansiTextOrNull(
        snapshot && !snapshot->failure.empty() ? std::optional<std::string>(snapshot->failure) : std::nullopt);
    json.endObject();
    return jsonResponse(request, http::status::ok, json.take());
}

Response LabApi::devices(const Request& request)
{
    const auto snapshot = snapshotFor(monitor_);
    if (!snapshot)
        return unreadable(request, monitor_.latest());
    return jsonResponse(request, http::status::ok, EventHub::snapshotJson(*snapshot));
}

Response LabApi::device(const Request& request, int slot)
{
    const auto snapshot = snapshotFor(monitor_);
    if (!snapshot)
        return unreadable(request, monitor_.latest());
    return jsonResponse(
        request, http::status::ok, monitor::toJson(snapshot->slots[static_cast<std::size_t>(slot - 1)]));
}

Response LabApi::summary(const Request& request, int slot)
{
    const auto snapshot = snapshotFor(monitor_);
    if (!snapshot)
        return unreadable(request, monitor_.latest());
    const monitor::SlotSnapshot& entry = snapshot->slots[static_cast<std::size_t>(slot - 1)];
    if (entry.state == monitor::SlotState::none || entry.state == monitor::SlotState::unavailable)
        return failure(request, http::status::not_found, "no experiment", deviceName(slot) + " has no experiment.");
    // As the observer page withholds it.
    if (entry.secure)
        return failure(request, http::status::forbidden, "secure experiment",
            "The set-up summary of a secure experiment is not shown.");
    monitor::JsonWriter json;
    json.beginObject();
    json.key("slot").number(static_cast<long>(slot));
    json.key("experimentId").ansiTextOrNull(entry.experimentId);
    json.key("summary").ansiTextOrNull(entry.summary);
    json.endObject();
    return jsonResponse(request, http::status::ok, json.take());
}

Response LabApi::requestOn(const Request& request, int slot, bool stop)
{
    const auto snapshot = snapshotFor(monitor_);
    if (!snapshot)
        return unreadable(request, monitor_.latest());
    const monitor::SlotSnapshot& entry = snapshot->slots[static_cast<std::size_t>(slot - 1)];

    // The buttons as the observer page opened on the slot now would offer them: its open and
    // its first refresh. The refresh's pause after a stopped experiment changes no button, so
    // the judgement skips it; the request itself waits as the page does.
    bool judging = true;
    labmodel::ExperimentFields fields;
    labmodel::ExperimentStatusModel model(fields, [&judging](std::chrono::milliseconds wait) {
        if (!judging)
            webframework::blockingWait(wait);
    });
    labmodel::ObserverView view;
    view.timerOn = true;
    try {
        if (!model.openExperimentStatus(static_cast<int16_t>(slot), view)) {
            if (entry.state != monitor::SlotState::none && entry.state != monitor::SlotState::unavailable)
                return failure(request, http::status::service_unavailable, "database unavailable",
                    "Can't find the database file!");
            return failure(
                request, http::status::conflict, stop ? "cannot stop" : "cannot pause", emptySlotReason(entry));
        }
        view.timerOn = fields.status != "stopped";
        model.refreshExperimentStatus(static_cast<int16_t>(slot), view);
    } catch (const std::exception& e) {
        return failure(
            request, http::status::service_unavailable, "database unavailable", labmodel::requestFailureText(e));
    }
    if (!(stop ? view.stopEnabled : view.pauseEnabled))
        return failure(
            request, http::status::conflict, stop ? "cannot stop" : "cannot pause", refusalReason(fields, view, stop));

    judging = false;
    const labmodel::RequestOutcome outcome
        = stop ? model.requestStop(static_cast<int16_t>(slot), view) : model.requestPause(view);
    if (!outcome.passedOn)
        return failure(request, http::status::service_unavailable, "not passed on", outcome.alert);
    std::shared_ptr<const monitor::Snapshot> now;
    {
        const webframework::BlockingScope waiting;
        now = monitor_.pollNow(kSnapshotWait);
    }
    if (!now)
        now = monitor_.latest();
    return jsonResponse(request, http::status::ok, monitor::toJson(now->slots[static_cast<std::size_t>(slot - 1)]));
}

Response LabApi::openEvents(const Request& request, std::shared_ptr<webframework::EventStream> stream)
{
    const auto lastEventId = request.find("Last-Event-ID");
    events_->add(std::move(stream), lastEventId == request.end() ? std::string() : std::string(lastEventId->value()));
    Response head { http::status::ok, request.version() };
    head.set(http::field::content_type, "text/event-stream; charset=utf-8");
    head.set(http::field::cache_control, "no-store");
    head.set("X-Content-Type-Options", "nosniff");
    head.keep_alive(true);
    return head;
}

} // namespace webserver
