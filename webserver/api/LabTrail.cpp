// GET /api/v1/devices/{slot}/trail: the Pause and Stop requests for a slot, newest first.
#include "webserver/api/LabApi.h"

#include "history/LabRecorder.h"
#include "history/StateStore.h"
#include "json/Json.h"
#include "labmodel/Times.h"
#include "poller/LabPoller.h"
#include "webserver/api/ApiAnswers.h"
#include "webserver/api/LabAnswers.h"

#include <boost/beast/http/status.hpp>

namespace http = boost::beast::http;

namespace webserver {

using webframework::Request;
using webframework::Response;
using namespace labapi;

// Reads the whole trail before it writes any JSON, so a database that fails still gets a proper
// 503 and not half an answer. The order of the entries is the one the database gives; nothing is
// sorted here.
Response LabApi::trail(const Call& call)
{
    const Request& request = call.request;
    const int slot = call.slot;
    if (!recorder_)
        return failure(request, http::status::service_unavailable, "no trail", "This server keeps no request trail.");
    std::vector<history::TrailEntry> entries;
    const auto database = recorder_->store().database();
    if (!database)
        return stateUnavailable(request, "trail unavailable", recorder_->store().failure());
    try {
        entries = database->trail(slot);
    } catch (const std::exception& e) {
        // The store is told of the failure as well as the client, as the history answers do; the
        // entries stay unwritten.
        recorder_->store().failed(e);
        return stateUnavailable(request, "trail unavailable", e.what());
    }
    const auto now = std::chrono::system_clock::now();
    // Used for "late" below. Were it 30 seconds, a request taken up after 40 stays late for good,
    // one not yet taken up turns late once its age at this reading of the clock passes 30, and one
    // that was not passed on is not late at any age.
    const auto staleAfter = poller_.options().staleAfter;
    json::Writer json;
    json.beginObject();
    json.key("slot").number(static_cast<long>(slot));
    json.key("requests").beginArray();
    for (const auto& entry : entries) {
        json.beginObject();
        json.key("at").text(labmodel::utcText(entry.at));
        json.key("word").text(entry.word);
        // ansiText is for texts held in Windows-1252, as the experiment's name is in the history
        // answer too; text() takes the others as they are.
        json.key("experimentId").ansiText(entry.experimentId);
        actorKeys(json, "user", entry.actor);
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
        // An entry without a signer gets no "signature" key at all, so a client must test for the
        // key; with a signer, a missing time of signing is written as null.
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

} // namespace webserver
