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
#include "webframework/BodyWriter.h"
#include "webframework/EventStream.h"
#include "webframework/FormData.h"
#include "webframework/ServerControllerBase.h"
#include "webframework/SessionDataBase.h"
#include "webserver/SessionData.h"
#include "webserver/api/ApiAnswers.h"
#include "webframework/WorkerPool.h"
#include "webserver/api/EventHub.h"
#include "webserver/api/SlotJson.h"

#include <boost/beast/http/field.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/verb.hpp>

#include <algorithm>
#include <charconv>
#include <optional>
#include <variant>

namespace http = boost::beast::http;

namespace webserver {

namespace {

using webframework::Request;
using webframework::Response;

constexpr std::string_view kApi = "/api/v1/";
constexpr std::chrono::milliseconds kSnapshotWait { 8000 }; // a poll that meets a lock waits 5 s for it
// {"error": what went wrong, "detail": why}, the detail in the lab's code page (it may quote the
// lab's texts).
Response failure(const Request& request, http::status status, std::string_view error, std::string_view detail)
{
    return errorAnswer(request, status, error, json::fromWindows1252(detail));
}

// The server's own database cannot serve a resource now: the lab's resources go on.
Response stateUnavailable(const Request& request, std::string_view error, const std::string& reason)
{
    Response response = failure(request, http::status::service_unavailable, error,
        "The server's own database is unavailable: " + reason
            + ". The lab's pages, Pause and Stop go on; this comes back by itself once the database can be used again.");
    response.set(http::field::retry_after, "15");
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

} // namespace

LabApi::LabApi(poller::LabPoller& poller, labmodel::LabCommands& commands)
    : poller_(poller)
    , commands_(commands)
    , startedAt_(std::chrono::system_clock::now())
    , events_(std::make_unique<EventHub>(poller))
{
    poller_.addListener([this](const auto& snapshot, const auto& changed) {
        polled(*snapshot);
        events_->polled(snapshot, changed);
    });
}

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

LabApi::~LabApi() = default;

void LabApi::keepHistory(history::LabRecorder& recorder)
{
    recorder_ = &recorder;
    events_->watchState([&recorder] { return recorder.store().failure(); });
}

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

Response LabApi::answer(const Request& request, const webframework::Client& client)
{
    const std::string_view target(request.target().data(), request.target().size());
    const std::string_view path = target.substr(0, target.find('?'));
    const bool get = request.method() == http::verb::get;
    if (path == "/overview") {
        if (!get)
            return wrongMethod(request, "GET");
        poller_.touch();
        const webframework::Asset* page = webframework::findAsset("overview.html");
        return pageAnswer(request, http::status::ok, page ? std::string(page->data) : std::string());
    }
    if (!path.starts_with(kApi))
        return failure(request, http::status::not_found, "not found", "There is no such resource.");
    const std::string_view rest = path.substr(kApi.size());
    if (rest == "openapi.json") {
        if (!get)
            return wrongMethod(request, "GET");
        const webframework::Asset* document = webframework::findAsset("openapi.json");
        return jsonAnswer(request, http::status::ok, document ? std::string(document->data) : "{}");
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
            return history(request, client, *slot);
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
std::shared_ptr<const poller::Snapshot> snapshotFor(poller::LabPoller& poller)
{
    const webframework::BlockingScope waiting;
    return poller.fresh(kSnapshotWait);
}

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
Response LabApi::monitorState(const Request& request)
{
    const auto snapshot = poller_.latest();
    const notifier::Notifier* sender = notifier_.load();
    json::Writer json;
    json.beginObject();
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
    json.key("watchFailure").textOrNull(watch.watching || watch.failure.empty() ? std::nullopt : std::optional<std::string>(watch.failure));
    json.key("notices").number(static_cast<long>(watch.notices));
    json.key("settledNotices").number(static_cast<long>(watch.settled));
    json.key("checks").number(static_cast<long>(watch.checks));
    json.key("safetyChecks").number(static_cast<long>(watch.safetyChecks));
    json.key("missedChanges").number(static_cast<long>(watch.missed));
    json.endObject();
    return jsonAnswer(request, http::status::ok, json.take());
}

Response LabApi::devices(const Request& request)
{
    const auto snapshot = snapshotFor(poller_);
    if (!snapshot)
        return unreadable(request, poller_.latest());
    return jsonAnswer(
        request, http::status::ok, snapshotJson(*snapshot, events_->stateFailure(), requesterOfRequest("api").role));
}

Response LabApi::device(const Request& request, int slot)
{
    const auto snapshot = snapshotFor(poller_);
    if (!snapshot)
        return unreadable(request, poller_.latest());
    return jsonAnswer(request, http::status::ok,
        slotJson(snapshot->slots[static_cast<std::size_t>(slot - 1)], requesterOfRequest("api").role));
}

Response LabApi::summary(const Request& request, int slot)
{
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
    switch (outcome.result) {
    case Result::forbidden:
        return failure(request, http::status::forbidden, "not allowed", outcome.reason);
    case Result::incomplete:
        return failure(request, http::status::unprocessable_entity, "incomplete", outcome.reason);
    case Result::notSigned:
        return failure(request, http::status::forbidden, "not signed", outcome.reason);
    case Result::refused:
        return failure(request, http::status::conflict, refusal, outcome.reason);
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
    std::shared_ptr<const poller::Snapshot> now;
    {
        const webframework::BlockingScope waiting;
        now = poller_.pollNow(kSnapshotWait);
    }
    if (!now)
        now = poller_.latest();
    if (!now)
        return failure(request, http::status::service_unavailable, "database unavailable",
            "The request was passed on, but the lab's database could not be read since.");
    return jsonAnswer(
        request, http::status::ok, slotJson(now->slots[static_cast<std::size_t>(slot - 1)], requester.role));
}

namespace {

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
    json::Writer json; // the same form as in the JSON answers
    json.number(*value);
    return json.take();
}

// The parts of a history answer, JSON or CSV, alike whether it goes whole or in pieces.
std::string historyStart(const LabApi::HistoryForm& form, const std::string& recordBegins)
{
    if (form.csv)
        return "at,experimentId,state,status,progress,cover,cassette,activity,error,stale\r\n";
    json::Writer json;
    json.beginObject();
    json.key("slot").number(static_cast<long>(form.slot));
    json.key("experimentId").ansiTextOrNull(form.experiment);
    json.key("recordBegins").raw(recordBegins);
    std::string text = json.take();
    return text + ",\"points\":[";
}

std::string historyPoint(const LabApi::HistoryForm& form, const history::HistoryPoint& point, bool first)
{
    if (form.csv) {
        return labmodel::utcText(point.at) + "," + csvField(json::fromWindows1252(point.experimentId)) + ","
            + point.state + "," + csvField(json::fromWindows1252(point.status.value_or(""))) + ","
            + numberText(point.progress) + "," + numberText(point.cover) + "," + numberText(point.cassette) + ","
            + csvField(json::fromWindows1252(point.activity.value_or(""))) + ","
            + csvField(json::fromWindows1252(point.error.value_or(""))) + "," + (point.stale ? "true" : "false")
            + "\r\n";
    }
    json::Writer json;
    json.beginObject();
    json.key("at").text(labmodel::utcText(point.at));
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
    return (first ? "" : ",") + json.take();
}

std::string historyEnd(const LabApi::HistoryForm& form)
{
    return form.csv ? std::string() : std::string("]}");
}

// The head's fields of a history answer beyond the JSON ones: a CSV file to save.
void historyHead(Response& response, const LabApi::HistoryForm& form)
{
    if (!form.csv)
        return;
    response.set(http::field::content_type, "text/csv; charset=utf-8");
    response.set(http::field::content_disposition,
        "attachment; filename=\"kinetra-device-" + std::to_string(form.slot) + "-history.csv\"");
}

bool acceptsCsv(const Request& request)
{
    const auto accept = request.find(http::field::accept);
    return accept != request.end()
        && std::string_view(accept->value().data(), accept->value().size()).find("text/csv") != std::string_view::npos;
}

} // namespace

Response LabApi::history(const Request& request, const webframework::Client& client, int slot)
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
            const auto at = labmodel::parseIsoTime(*text);
            if (!at)
                return failure(request, http::status::bad_request, "bad time",
                    std::string(name)
                        + " is not an ISO 8601 time such as 2026-12-16T10:00:00Z, 2026-12-16T11:00:00+01:00, or "
                          "2026-12-16T11:00:00 (the server's local time).");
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
    std::optional<std::chrono::system_clock::time_point> experimentStart;
    if (!parameter("from") && !parameter("to")) {
        const auto snapshot = snapshotFor(poller_);
        if (snapshot) {
            const poller::SlotSnapshot& held = snapshot->slots[static_cast<std::size_t>(slot - 1)];
            experiment = held.experimentId.value_or("");
            if (held.startTime.value)
                experimentStart = labmodel::parseIsoTime(*held.startTime.value);
        }
    }
    std::optional<std::size_t> most;
    if (const auto text = parameter("points")) {
        long value = 0;
        const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
        if (text->empty() || (*text)[0] == '-' || error != std::errc() || end != text->data() + text->size()
            || value < 2 || value > 100000)
            return failure(request, http::status::bad_request, "bad points", "points is a whole number from 2 to 100000.");
        most = static_cast<std::size_t>(value);
    }
    const auto database = recorder_->store().database();
    if (!database)
        return stateUnavailable(request, "history unavailable", recorder_->store().failure());
    const HistoryForm form { slot, experiment, csv, experimentStart };
    // Every point: sent in pieces, a page of points at a time, so that the answer's size costs
    // no memory; and only a few at once, each holding a page worker while its client reads.
    if (!most && client.body) {
        if (downloads_.fetch_add(1) >= kDownloadsAtOnce) {
            --downloads_;
            Response busy = failure(request, http::status::service_unavailable, "busy",
                "Other whole histories are being sent just now; try again in a few seconds, or ask for fewer points.");
            busy.set(http::field::retry_after, "5");
            return busy;
        }
        const auto done = std::unique_ptr<std::atomic<int>, void (*)(std::atomic<int>*)>(
            &downloads_, [](std::atomic<int>* count) { --*count; });
        return sendHistoryInPieces(request, *client.body, *database, form, from, until);
    }
    std::vector<history::HistoryPoint> points;
    try {
        points = database->history(slot, from, until, experiment, most);
    } catch (const std::exception& e) {
        recorder_->store().failed(e);
        return stateUnavailable(request, "history unavailable", e.what());
    }
    std::string text = historyStart(form, recordBegins(form, points.empty() ? nullptr : &points.front()));
    for (std::size_t i = 0; i < points.size(); ++i)
        text += historyPoint(form, points[i], i == 0);
    text += historyEnd(form);
    Response response = jsonAnswer(request, http::status::ok, std::move(text));
    historyHead(response, form);
    return response;
}

Response LabApi::sendHistoryInPieces(const Request& request, webframework::BodyWriter& body,
    history::StateDatabase& database, const HistoryForm& form, std::chrono::system_clock::time_point from,
    std::chrono::system_clock::time_point until)
{
    constexpr std::size_t kPage = 2000; // points per read of the state database
    // The first page before the head: a database that fails now still gets its 503.
    auto after = from == std::chrono::system_clock::time_point::min() ? from : from - std::chrono::milliseconds(1);
    std::vector<history::HistoryPoint> page;
    try {
        page = database.historyPage(form.slot, after, until, form.experiment, kPage);
    } catch (const std::exception& e) {
        recorder_->store().failed(e);
        return stateUnavailable(request, "history unavailable", e.what());
    }
    Response head { http::status::ok, request.version() };
    head.set(http::field::content_type, "application/json; charset=utf-8");
    head.set(http::field::cache_control, "no-store");
    head.set("X-Content-Type-Options", "nosniff");
    historyHead(head, form);
    body.begin(std::move(head));
    bool first = true;
    if (!body.write(historyStart(form, recordBegins(form, page.empty() ? nullptr : &page.front()))))
        return {};
    while (!page.empty()) {
        std::string piece;
        for (const auto& point : page) {
            piece += historyPoint(form, point, first);
            first = false;
        }
        if (!body.write(std::move(piece)))
            return {}; // the client has gone
        if (page.size() < kPage)
            break;
        after = page.back().at;
        try {
            page = database.historyPage(form.slot, after, until, form.experiment, kPage);
        } catch (const std::exception& e) {
            // The head is out: the answer ends short, and the operator hears why.
            recorder_->store().failed(e);
            return {};
        }
    }
    body.write(historyEnd(form));
    return {};
}

std::string LabApi::recordBegins(const HistoryForm& form, const history::HistoryPoint* first) const
{
    if (!form.experiment || !first || !form.experimentStart || first->at <= *form.experimentStart)
        return "null";
    // The server's first poll records every experiment it has not seen before: one that
    // started before the server did is recorded from the server's start.
    const long long at = std::chrono::duration_cast<std::chrono::milliseconds>(first->at.time_since_epoch()).count();
    const long long secondRead = secondReadAt_;
    const bool atServerStart = first->at >= startedAt_ && (secondRead == 0 || at < secondRead)
        && *form.experimentStart < startedAt_;
    // Else the first point comes a poll or so after the start that the lab wrote; a record
    // that begins later missed the beginning (the server's own database was unavailable, an
    // earlier run of the server started after the experiment, the beginning is older than what
    // the server keeps, or the lab wrote the experiment later than the start it gives).
    const auto wait = std::max<std::chrono::system_clock::duration>(
        2 * poller_.options().pollInterval, std::chrono::minutes(1));
    if (!atServerStart && first->at - *form.experimentStart <= wait)
        return "null";
    json::Writer json;
    json.beginObject();
    json.key("at").text(labmodel::utcText(first->at));
    json.key("atServerStart").boolean(atServerStart);
    json.endObject();
    return json.take();
}

Response LabApi::trail(const Request& request, int slot)
{
    if (!recorder_)
        return failure(request, http::status::service_unavailable, "no trail", "This server keeps no request trail.");
    std::vector<history::TrailEntry> entries;
    const auto database = recorder_->store().database();
    if (!database)
        return stateUnavailable(request, "trail unavailable", recorder_->store().failure());
    try {
        entries = database->trail(slot);
    } catch (const std::exception& e) {
        recorder_->store().failed(e);
        return stateUnavailable(request, "trail unavailable", e.what());
    }
    const auto now = std::chrono::system_clock::now();
    const auto staleAfter = poller_.options().staleAfter;
    json::Writer json;
    json.beginObject();
    json.key("slot").number(static_cast<long>(slot));
    json.key("requests").beginArray();
    for (const auto& entry : entries) {
        json.beginObject();
        json.key("at").text(labmodel::utcText(entry.at));
        json.key("word").text(entry.word);
        json.key("experimentId").ansiText(entry.experimentId);
        json.key("user");
        personText(json, entry.actor.name);
        json.key("by");
        actorJson(json, entry.actor);
        json.key("address").text(entry.address);
        json.key("source").text(entry.source);
        json.key("passedOn").boolean(entry.passedOn);
        json.key("result").ansiText(entry.result);
        json.key("takenUpAt")
            .textOrNull(
                entry.takenUpAt ? std::optional<std::string>(labmodel::utcText(*entry.takenUpAt)) : std::nullopt);
        // Passed on, and not acted on within the stale time: the lab application may not be
        // running.
        json.key("late").boolean(
            entry.passedOn && (entry.takenUpAt ? *entry.takenUpAt - entry.at : now - entry.at) > staleAfter);
        // Only where the lab's rules asked for them.
        if (!entry.reason.empty())
            json.key("reason").text(entry.reason);
        if (!entry.signer.empty()) {
            json.key("signature").beginObject();
            json.key("signer");
            personText(json, entry.signer);
            json.key("at").textOrNull(
                entry.signedAt ? std::optional<std::string>(labmodel::utcText(*entry.signedAt)) : std::nullopt);
            json.key("meaning").ansiText(entry.meaning);
            json.endObject();
        }
        json.endObject();
    }
    json.endArray();
    json.endObject();
    return jsonAnswer(request, http::status::ok, json.take());
}

Response LabApi::openEvents(const Request& request, std::shared_ptr<webframework::EventStream> stream)
{
    const auto lastEventId = request.find("Last-Event-ID");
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
