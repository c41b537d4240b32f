// GET /api/v1/devices/{slot}/history: a slot's recorded points, as JSON or CSV, a number of
// them spread over a span, or every point sent in pieces.
#include "webserver/api/LabApi.h"

#include "history/LabRecorder.h"
#include "history/StateStore.h"
#include "json/Json.h"
#include "labmodel/Times.h"
#include "poller/LabPoller.h"
#include "webframework/BodyWriter.h"
#include "webframework/FormData.h"
#include "webserver/api/ApiAnswers.h"
#include "webserver/api/LabAnswers.h"

#include <boost/beast/http/field.hpp>
#include <boost/beast/http/status.hpp>

#include <algorithm>
#include <charconv>
#include <optional>

namespace http = boost::beast::http;

namespace webserver {

using webframework::Request;
using webframework::Response;
using namespace labapi;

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
    if (point.event) // most points are none: a whole history stays the size it was
        json.key("event").text(*point.event);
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

Response LabApi::history(const Call& call)
{
    const Request& request = call.request;
    const webframework::Client& client = call.client;
    const int slot = call.slot;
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

} // namespace webserver
