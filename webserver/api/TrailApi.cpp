/*
 * Answers administrators' requests for the trail: a filtered list as one JSON document, or an
 * export as a file of JSON lines. A request passes from install's callback through answerByRoutes,
 * which checks the right, to a handler that takes a Call. That handler enters withDatabase, which
 * fetches the database for this one request and calls the overload that does the work. Query
 * errors become 400 before any entry is read. A missing database, or one that fails during the
 * work, becomes 503.
 */
#include "webserver/api/TrailApi.h"

#include "history/StateDatabase.h"
#include "history/TrailChain.h"
#include "json/Json.h"
#include "labmodel/Rights.h"
#include "labmodel/Times.h"
#include "store/CppSQLite3Exception.h"
#include "webframework/FormData.h"
#include "webframework/ServerControllerBase.h"
#include "webserver/SessionData.h"
#include "webserver/api/ApiAnswers.h"

#include <boost/beast/http/field.hpp>
#include <boost/beast/http/status.hpp>

#include <charconv>
#include <map>
#include <optional>
#include <string>

namespace http = boost::beast::http;

namespace webserver {

namespace {

using webframework::Request;
using webframework::Response;

// The highest limit a request may ask for, not the default: without a limit in the query,
// TrailFilter's own value stands.
constexpr std::size_t kLongestList = 500;

// An empty reason leaves out the colon as well, so the sentence still reads whole.
Response unavailable(const Request& request, std::string_view reason)
{
    Response response = errorAnswer(request, http::status::service_unavailable, "trail unavailable",
        "The server's own database, which keeps the trail, is unavailable"
            + (reason.empty() ? std::string() : ": " + std::string(reason))
            + ". This comes back by itself once the database can be used again.");
    // Retry-After is in seconds.
    response.set(http::field::retry_after, "15");
    return response;
}

// A whole number of the query within bounds.
std::optional<long> numberOf(const std::string& text, long lowest, long highest)
{
    // from_chars must consume the whole text, so "12a" is refused, and so are an empty text and a
    // number too large for a long. Both bounds are themselves allowed.
    long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < lowest || value > highest)
        return std::nullopt;
    return value;
}

// The query's parameters by name. Callers must look at problem first: values is empty when it is
// set, which would otherwise read as a query without any filter.
struct Query {
    std::map<std::string, std::string> values;
    std::string problem; // why the query cannot be used; empty when it can

    std::optional<std::string> operator[](const char* name) const
    {
        // A parameter that is absent gives nothing, one sent without a value gives an empty text.
        // Callers rely on the difference or test for both.
        const auto found = values.find(name);
        return found == values.end() ? std::nullopt : std::optional(found->second);
    }
};

// Names that no handler asks for stay in the map and are ignored; they are not an error.
Query queryOf(const Request& request)
{
    const std::string_view target(request.target().data(), request.target().size());
    const auto question = target.find('?');
    const auto parsed = webframework::parseFormData(question == std::string_view::npos ? "" : target.substr(question + 1));
    if (!parsed)
        return { {}, "The query is not well formed." };
    return { *parsed, {} };
}

// from and to of the query; a problem's text when one is not a time.
std::string spanOf(const Query& query, std::optional<std::chrono::system_clock::time_point>& from,
    std::optional<std::chrono::system_clock::time_point>& to)
{
    // bound points at the caller's optional, so a parsed time is stored there directly and an
    // absent one leaves it unset. The first bad time ends the loop, and from may be set by then;
    // the callers drop it and answer 400.
    for (const auto& [name, bound] : { std::pair { "from", &from }, std::pair { "to", &to } }) {
        if (const auto text = query[name]) {
            *bound = labmodel::parseIsoTime(*text);
            if (!*bound)
                return std::string(name) + " is not an ISO 8601 time such as 2027-01-04T10:00:00Z, 2027-01-04T11:00:00+01:00, "
                                           "or 2027-01-04T11:00:00 (the server's local time).";
        }
    }
    return {};
}

// Only these three kinds of exception become a 503; others leave this function. The work returns a
// finished Response, so a failure halfway never sends part of an answer.
template <typename F> Response guarded(const Request& request, F&& work)
{
    try {
        return work();
    } catch (const store::CppSQLite3Exception& e) {
        return unavailable(request, e.what());
    } catch (const history::StateDatabaseError& e) {
        return unavailable(request, e.what());
    } catch (const history::TrailKeyError& e) {
        return unavailable(request, e.what());
    }
}

} // namespace

TrailApi::TrailApi(DatabaseSource database, std::function<std::string()> failure)
    : database_(std::move(database))
    , failure_(std::move(failure))
{
}

// The table is static because the span returned here only points to it. Right::administer on both
// rows is the check of the requester: the handlers make none of their own, so a new row needs its
// right chosen with care.
std::span<const Route<TrailApi>> TrailApi::routes()
{
    using enum boost::beast::http::verb;
    static const Route<TrailApi> table[] = {
        { get, "/api/v1/trail", Right::administer, &TrailApi::list },
        { get, "/api/v1/trail/export", Right::administer, &TrailApi::exported },
    };
    return table;
}

// The callback captures this, so the object must stay in place and outlive the controller's use of
// it.
void TrailApi::install(webframework::ServerControllerBase& controller)
{
    controller.addService("/api/v1/trail",
        [this](const Request& request, const webframework::Client& client) { return this->answer(request, client); });
}

// No pageRefusal is passed: both routes are under /api/, so a 403 is always JSON.
Response TrailApi::answer(const Request& request, const webframework::Client& client)
{
    return answerByRoutes(routes(), *this, request, client);
}

// Everything that touches the database goes through here. The local variable holds what database_
// returned until the work is done, and the work gets a reference that it must not keep.
template <typename F> Response TrailApi::withDatabase(const Request& request, F&& work)
{
    const auto database = database_ ? database_() : nullptr;
    // Either function may be unset: without database_ the answer is always 503, and without
    // failure_ it gives no reason.
    if (!database)
        return unavailable(request, failure_ ? failure_() : std::string());
    return guarded(request, [&] { return work(*database); });
}

Response TrailApi::list(const Call& call)
{
    return withDatabase(call.request, [&](history::StateDatabase& database) { return list(call.request, database); });
}

Response TrailApi::exported(const Call& call)
{
    return withDatabase(call.request, [&](history::StateDatabase& database) { return exported(call.request, database); });
}

// Checks the parameters one after another and answers 400 for the first that is wrong, so the
// filter is complete before the database is asked.
Response TrailApi::list(const Request& request, history::StateDatabase& database)
{
    const Query query = queryOf(request);
    if (!query.problem.empty())
        return errorAnswer(request, http::status::bad_request, "bad query", query.problem);
    history::TrailFilter filter;
    if (const std::string problem = spanOf(query, filter.from, filter.to); !problem.empty())
        return errorAnswer(request, http::status::bad_request, "bad time", problem);
    // An empty slot, as a form sends for a field left blank, counts as no slot. before and limit
    // below are treated the same way.
    if (const auto slot = query["slot"]; slot && !slot->empty()) {
        const auto number = numberOf(*slot, 1, 8);
        if (!number)
            return errorAnswer(request, http::status::bad_request, "bad slot", "slot is a slot's number, 1 to 8.");
        filter.slot = static_cast<int>(*number);
    }
    filter.person = query["person"].value_or("");
    filter.outcome = query["outcome"].value_or("");
    // Compared exactly: "Refused" gets a 400, not an empty list.
    if (!filter.outcome.empty() && filter.outcome != "passed on" && filter.outcome != "refused"
        && filter.outcome != "taken up")
        return errorAnswer(request, http::status::bad_request, "bad outcome", "outcome is passed on, refused or taken up.");
    // A table of one row; a further numeric parameter needs just its name, its target in the
    // filter and its highest value. The lowest is 1.
    for (const auto& [name, into, highest] : { std::tuple { "before", &filter.before, 1'000'000'000'000L } }) {
        if (const auto text = query[name]; text && !text->empty()) {
            const auto number = numberOf(*text, 1, highest);
            if (!number)
                return errorAnswer(request, http::status::bad_request, "bad query", std::string(name) + " is an entry's number.");
            *into = *number;
        }
    }
    // A limit out of range is refused, not trimmed: 501 gets a 400, so a client never takes a
    // shortened list for the length it asked for.
    if (const auto text = query["limit"]; text && !text->empty()) {
        const auto number = numberOf(*text, 1, static_cast<long>(kLongestList));
        if (!number)
            return errorAnswer(request, http::status::bad_request, "bad query",
                "limit is a number from 1 to " + std::to_string(kLongestList) + ".");
        filter.limit = static_cast<std::size_t>(*number);
    }
    const auto key = database.publicKey();
    // The head is that of the whole chain, whatever the filter, so its seq need not be among the
    // entries listed below.
    const history::ChainHead head = database.chainHead();
    json::Writer json;
    json.beginObject();
    json.key("key").beginObject();
    json.key("publicKey").text(history::hexOf(key));
    json.key("fingerprint").text(history::fingerprintOf(key));
    json.endObject();
    json.key("head").beginObject();
    json.key("seq").number(static_cast<long>(head.seq));
    json.key("hash").text(head.hash);
    json.endObject();
    json.key("entries").beginArray();
    for (const history::ChainEntry& entry : database.trailList(filter)) {
        json.beginObject();
        json.key("seq").number(static_cast<long>(entry.seq));
        json.key("time").text(labmodel::utcText(entry.time));
        json.key("kind").text(entry.kind);
        json.key("hash").text(entry.hash);
        // The body is JSON already and goes in unchanged beside its hash; text() would quote it
        // into a string.
        json.key("entry").raw(entry.body);
        json.endObject();
    }
    json.endArray().endObject();
    return jsonAnswer(request, http::status::ok, json.take());
}

// Reads from and to alone: slot, person, outcome, before and limit have no effect on an export.
Response TrailApi::exported(const Request& request, history::StateDatabase& database)
{
    const Query query = queryOf(request);
    if (!query.problem.empty())
        return errorAnswer(request, http::status::bad_request, "bad query", query.problem);
    std::optional<std::chrono::system_clock::time_point> from;
    std::optional<std::chrono::system_clock::time_point> to;
    if (const std::string problem = spanOf(query, from, to); !problem.empty())
        return errorAnswer(request, http::status::bad_request, "bad time", problem);
    // Whoever asks for the export is handed to exportTrail with the address, as "by" and
    // "address".
    const labmodel::Requester who = requesterOfRequest("api");
    std::string body;
    // The lines are joined as they come, with nothing put between them, so their line ends must
    // come from exportTrail. The whole export is held in memory until it is complete, which lets
    // an exception on the way still become a 503.
    history::exportTrail(
        database, from, to, [&body](const std::string& line) { body += line; },
        { { "by", labmodel::actorText(who) }, { "address", who.address } });
    Response response = jsonAnswer(request, http::status::ok, std::move(body));
    // Must follow jsonAnswer: set replaces a field of the same name, and the body is one JSON
    // value per line, not a single document.
    response.set(http::field::content_type, "application/x-ndjson; charset=utf-8");
    // Makes a browser save the answer as a file and not show it.
    response.set(http::field::content_disposition, "attachment; filename=\"pellidor-trail.jsonl\"");
    return response;
}

} // namespace webserver
