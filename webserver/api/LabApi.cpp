#include "webserver/api/LabApi.h"

#include "labmodel/ExperimentFields.h"
#include "labmodel/ExperimentStatusModel.h"
#include "monitor/Json.h"
#include "monitor/LabMonitor.h"
#include "monitor/LabRecorder.h"
#include "store/ActionConnection.h"
#include "webframework/Assets.h"
#include "webframework/EventStream.h"
#include "webframework/FormData.h"
#include "webframework/ServerControllerBase.h"
#include "webframework/SessionDataBase.h"
#include "webframework/WorkerPool.h"
#include "webserver/api/EventHub.h"

#include <boost/beast/http/field.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/verb.hpp>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <optional>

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
                part.substr(0, slash).empty()
                    ? std::string("Name a device: they are numbered 1 to 8.")
                    : "The devices are numbered 1 to 8: " + std::string(part.substr(0, slash)) + " is none of them.");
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
        if (action == "history") {
            if (!get)
                return wrongMethod(request, "GET");
            return history(request, *slot);
        }
        if (action == "trail") {
            if (!get)
                return wrongMethod(request, "GET");
            return trail(request, *slot);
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
        snapshot && !snapshot->failure.empty() ? monitor::readFailureText(snapshot->failure)
                                               : "The lab's database has not been read yet.");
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
    // The judgement and the request are one action, on one connection, which ends before the
    // wait for the poller.
    std::optional<store::ActionConnection> action;
    action.emplace();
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
    action.reset();
    keep(slot, fields.experimentId, stop, outcome);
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

void LabApi::keep(int slot, const std::string& experimentId, bool stop, const labmodel::RequestOutcome& outcome)
{
    if (!recorder_)
        return;
    const auto& origin = webframework::currentRequestOrigin();
    monitor::TrailEntry entry;
    entry.slot = slot;
    entry.experimentId = experimentId;
    entry.word = stop ? "stopped" : "paused";
    entry.at = std::chrono::system_clock::now();
    entry.user = origin.user;
    entry.address = origin.address;
    entry.source = "api";
    entry.passedOn = outcome.passedOn;
    entry.result = outcome.passedOn ? "passed on" : outcome.alert;
    recorder_->request(entry);
}

namespace {

// A time of the query: ISO 8601 with its zone ("Z" or an offset), as the API writes them.
std::optional<std::chrono::system_clock::time_point> timeOf(const std::string& text)
{
    int year = 0, month = 0, day = 0, hour = 0, minute = 0;
    double second = 0;
    char zone[8] = {};
    int read = 0;
    if (std::sscanf(
            text.c_str(), "%4d-%2d-%2dT%2d:%2d:%lf%7s%n", &year, &month, &day, &hour, &minute, &second, zone, &read)
            < 7
        || static_cast<std::size_t>(read) != text.size())
        return std::nullopt;
    long offset = 0;
    const std::string z(zone);
    if (z != "Z") {
        int hours = 0, minutes = 0;
        if (z.size() != 6 || (z[0] != '+' && z[0] != '-')
            || std::sscanf(z.c_str() + 1, "%2d:%2d", &hours, &minutes) != 2)
            return std::nullopt;
        offset = (z[0] == '-' ? -1 : 1) * (hours * 3600L + minutes * 60L);
    }
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second < 0 || second >= 61)
        return std::nullopt;
    const std::chrono::year_month_day date { std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
        std::chrono::day(static_cast<unsigned>(day)) };
    if (!date.ok())
        return std::nullopt;
    const auto at = std::chrono::sys_days(date) + std::chrono::hours(hour) + std::chrono::minutes(minute)
        + std::chrono::milliseconds(static_cast<long>(second * 1000)) - std::chrono::seconds(offset);
    return std::chrono::time_point_cast<std::chrono::system_clock::duration>(at);
}

// A text of a CSV field: quoted when it holds a separator, a quote or a line break. A text a
// spreadsheet would take for a formula (it comes from the lab's rows) starts with an
// apostrophe, as OWASP advises; a lone "-" stays as it is.
std::string csvField(std::string text)
{
    if (!text.empty() && (std::string_view("=+@\t\r").find(text[0]) != std::string_view::npos
            || (text[0] == '-' && text.size() > 1)))
        text.insert(0, 1, '\'');
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string quoted = "\"";
    for (const char c : text)
        quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

std::string numberText(const std::optional<double>& value)
{
    if (!value)
        return {};
    monitor::JsonWriter json; // the same form as in the JSON answers
    json.number(*value);
    return json.take();
}

bool acceptsCsv(const Request& request)
{
    const auto accept = request.find(http::field::accept);
    return accept != request.end()
        && std::string_view(accept->value().data(), accept->value().size()).find("text/csv") != std::string_view::npos;
}

} // namespace

Response LabApi::history(const Request& request, int slot)
{
    if (!recorder_)
        return failure(request, http::status::service_unavailable, "no history", "This server keeps no history.");
    const std::string_view target(request.target().data(), request.target().size());
    const auto question = target.find('?');
    const auto query
        = webframework::parseFormData(question == std::string_view::npos ? "" : target.substr(question + 1));
    if (!query)
        return failure(request, http::status::bad_request, "bad query", "The query is not well formed.");
    const auto parameter = [&query](const char* name) {
        const auto found = query->find(name);
        return found == query->end() ? std::optional<std::string>() : found->second;
    };
    auto from = std::chrono::system_clock::time_point::min();
    auto until = std::chrono::system_clock::time_point::max();
    for (const auto& [name, bound] : { std::pair { "from", &from }, std::pair { "to", &until } }) {
        if (const auto text = parameter(name)) {
            const auto at = timeOf(*text);
            if (!at)
                return failure(request, http::status::bad_request, "bad time",
                    std::string(name) + " is not an ISO 8601 time with its zone, such as 2026-12-16T10:00:00Z.");
            *bound = *at;
        }
    }
    // format=csv asks for the file as Accept: text/csv does: a link can set no Accept header.
    const auto format = parameter("format");
    if (format && *format != "csv" && *format != "json")
        return failure(request, http::status::bad_request, "bad format", "format is csv or json.");
    const bool csv = format ? *format == "csv" : acceptsCsv(request);
    // Without a span, the whole of the experiment the slot holds now.
    std::optional<std::string> experiment;
    if (!parameter("from") && !parameter("to")) {
        const auto snapshot = snapshotFor(monitor_);
        if (snapshot)
            experiment = snapshot->slots[static_cast<std::size_t>(slot - 1)].experimentId.value_or("");
    }
    std::optional<std::size_t> most;
    if (const auto text = parameter("points")) {
        char* end = nullptr;
        const long value = std::strtol(text->c_str(), &end, 10);
        if (text->empty() || *end != '\0' || value < 2 || value > 100000)
            return failure(request, http::status::bad_request, "bad points", "points is a whole number from 2 to 100000.");
        most = static_cast<std::size_t>(value);
    }
    std::vector<monitor::HistoryPoint> points;
    try {
        points = recorder_->database().history(slot, from, until, experiment, most);
    } catch (const std::exception& e) {
        return failure(request, http::status::service_unavailable, "history unreadable", e.what());
    }

    if (csv) {
        std::string text = "at,experimentId,state,status,progress,cover,cassette,activity,error,stale\r\n";
        for (const auto& point : points) {
            text += monitor::utcText(point.at) + "," + csvField(monitor::windows1252ToUtf8(point.experimentId)) + ","
                + point.state + "," + csvField(monitor::windows1252ToUtf8(point.status.value_or(""))) + ","
                + numberText(point.progress) + "," + numberText(point.cover) + "," + numberText(point.cassette) + ","
                + csvField(monitor::windows1252ToUtf8(point.activity.value_or(""))) + ","
                + csvField(monitor::windows1252ToUtf8(point.error.value_or(""))) + ","
                + (point.stale ? "true" : "false") + "\r\n";
        }
        Response response = jsonResponse(request, http::status::ok, std::move(text));
        response.set(http::field::content_type, "text/csv; charset=utf-8");
        response.set(http::field::content_disposition,
            "attachment; filename=\"kinetra-device-" + std::to_string(slot) + "-history.csv\"");
        return response;
    }
    monitor::JsonWriter json;
    json.beginObject();
    json.key("slot").number(static_cast<long>(slot));
    json.key("experimentId").ansiTextOrNull(experiment);
    json.key("points").beginArray();
    for (const auto& point : points) {
        json.beginObject();
        json.key("at").text(monitor::utcText(point.at));
        json.key("experimentId").ansiText(point.experimentId);
        json.key("state").text(point.state);
        json.key("status").ansiTextOrNull(point.status);
        json.key("progress").numberOrNull(point.progress);
        json.key("cover").numberOrNull(point.cover);
        json.key("cassette").numberOrNull(point.cassette);
        json.key("activity").ansiTextOrNull(point.activity);
        json.key("error").ansiTextOrNull(point.error);
        json.key("stale").boolean(point.stale);
        json.endObject();
    }
    json.endArray();
    json.endObject();
    return jsonResponse(request, http::status::ok, json.take());
}

Response LabApi::trail(const Request& request, int slot)
{
    if (!recorder_)
        return failure(request, http::status::service_unavailable, "no trail", "This server keeps no request trail.");
    std::vector<monitor::TrailEntry> entries;
    try {
        entries = recorder_->database().trail(slot);
    } catch (const std::exception& e) {
        return failure(request, http::status::service_unavailable, "trail unreadable", e.what());
    }
    const auto now = std::chrono::system_clock::now();
    monitor::JsonWriter json;
    json.beginObject();
    json.key("slot").number(static_cast<long>(slot));
    json.key("requests").beginArray();
    for (const auto& entry : entries) {
        json.beginObject();
        json.key("at").text(monitor::utcText(entry.at));
        json.key("word").text(entry.word);
        json.key("experimentId").ansiText(entry.experimentId);
        json.key("user").ansiText(entry.user);
        json.key("address").text(entry.address);
        json.key("source").text(entry.source);
        json.key("passedOn").boolean(entry.passedOn);
        json.key("result").ansiText(entry.result);
        json.key("takenUpAt")
            .textOrNull(
                entry.takenUpAt ? std::optional<std::string>(monitor::utcText(*entry.takenUpAt)) : std::nullopt);
        // Passed on, and still not acted on after the stale time: the lab application may
        // not be running.
        json.key("late").boolean(entry.passedOn && !entry.takenUpAt && now - entry.at > monitor_.options().staleAfter);
        json.endObject();
    }
    json.endArray();
    json.endObject();
    return jsonResponse(request, http::status::ok, json.take());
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
