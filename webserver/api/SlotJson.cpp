#include "webserver/api/SlotJson.h"

#include "json/Json.h"
#include "labmodel/LabWords.h"
#include "labmodel/Times.h"

namespace webserver {

namespace {

void writeAction(json::Writer& json, const char* name, const labmodel::Action& action)
{
    json.key(name).beginObject();
    json.key("allowed").boolean(action.allowed);
    json.key("reason").ansiTextOrNull(action.allowed ? std::nullopt : std::optional<std::string>(action.reason));
    json.endObject();
}

} // namespace

std::string slotJson(const poller::SlotSnapshot& slot)
{
    json::Writer json;
    json.beginObject();
    json.key("slot").number(static_cast<long>(slot.slot));
    json.key("device").text(labmodel::deviceName(slot.slot));
    json.key("available").boolean(slot.available);
    json.key("experimentId").ansiTextOrNull(slot.experimentId);
    json.key("name").ansiTextOrNull(slot.name);
    json.key("status").ansiTextOrNull(slot.status);
    json.key("state").text(labmodel::stateName(slot.state));
    json.key("progress").numberOrNull(slot.progress.value);
    json.key("startTime").textOrNull(slot.startTime.value);
    json.key("endTime").textOrNull(slot.endTime.value);
    json.key("nextMeasurement").textOrNull(slot.nextMeasurement.value);
    json.key("timeActive").numberOrNull(slot.timeActive.value);
    json.key("timeRemaining").numberOrNull(slot.timeRemaining.value);
    json.key("measureInterval").ansiTextOrNull(slot.measureInterval);
    json.key("shaking").ansiTextOrNull(slot.shaking);
    json.key("shakeDuration").ansiTextOrNull(slot.shakeDuration);
    json.key("variation").ansiTextOrNull(slot.variation);
    json.key("variationAt").textOrNull(slot.variationAt.value);
    json.key("cover").numberOrNull(slot.cover.value);
    json.key("cassette").numberOrNull(slot.cassette.value);
    json.key("activity").ansiTextOrNull(slot.activity);
    json.key("error").ansiTextOrNull(slot.error);
    json.key("alert").ansiTextOrNull(slot.alert);
    json.key("secure").boolean(slot.secure);
    // The values as the lab application wrote them, beside the numbers and times read from them.
    json.key("stored").beginObject();
    json.key("progress").ansiTextOrNull(slot.progress.text);
    json.key("startTime").ansiTextOrNull(slot.startTime.text);
    json.key("endTime").ansiTextOrNull(slot.endTime.text);
    json.key("nextMeasurement").ansiTextOrNull(slot.nextMeasurement.text);
    json.key("variationAt").ansiTextOrNull(slot.variationAt.text);
    json.key("timeActive").ansiTextOrNull(slot.timeActive.text);
    json.key("timeRemaining").ansiTextOrNull(slot.timeRemaining.text);
    json.key("cover").ansiTextOrNull(slot.cover.text);
    json.key("cassette").ansiTextOrNull(slot.cassette.text);
    json.endObject();
    json.key("actions").beginObject();
    writeAction(json, "pause", slot.actions.pause);
    writeAction(json, "stop", slot.actions.stop);
    json.endObject();
    json.key("changedAt").text(labmodel::utcText(slot.changedAt));
    json.key("stale").boolean(slot.stale);
    json.endObject();
    return json.take();
}

void writeReadState(json::Writer& json, const poller::Snapshot& snapshot, const std::string& stateFailure)
{
    json.key("readAt").textOrNull(
        snapshot.read ? std::optional<std::string>(labmodel::utcText(snapshot.readAt)) : std::nullopt);
    json.key("failure").ansiTextOrNull(
        snapshot.failure.empty() ? std::nullopt : std::optional<std::string>(snapshot.failure));
    json.key("stateFailure").textOrNull(stateFailure.empty() ? std::nullopt : std::optional<std::string>(stateFailure));
}

std::string snapshotJson(const poller::Snapshot& snapshot, const std::string& stateFailure)
{
    json::Writer json;
    json.beginObject();
    writeReadState(json, snapshot, stateFailure);
    json.key("devices").beginArray();
    for (const auto& slot : snapshot.slots)
        json.raw(slotJson(slot));
    json.endArray();
    json.endObject();
    return json.take();
}

} // namespace webserver
