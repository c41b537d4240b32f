/*
 * Renders the poller's snapshots as JSON text. snapshotJson builds the whole document: the read
 * state, the regional formats, then one slotJson object per slot. slotJson can also be called
 * alone and returns a finished object, while writeReadState and writeRegional add keys to an
 * object that the caller has opened and will close. The lab's own texts go through the writer's
 * ansi calls, the server's words through the plain ones. The result depends on the reader's role,
 * so text rendered for one role must not be sent to another.
 */
#include "webserver/api/SlotJson.h"

#include "json/Json.h"
#include "labmodel/LabWords.h"
#include "labmodel/Times.h"
#include "platform/RegionalSettings.h"
#include "platform/SystemInfo.h"

#include <ctime>

namespace webserver {

namespace {

// A text of the lab cut to the limit.
std::optional<std::string> bounded(const std::optional<std::string>& text, std::size_t limit)
{
    // A missing text stays missing, and the default limit, npos, cuts nothing. With a limit of 10,
    // a text of 12 characters keeps its first 7 and gets "...", 10 in total.
    if (!text || text->size() <= limit)
        return text;
    return text->substr(0, limit >= 3 ? limit - 3 : 0) + "...";
}

// The reason is null whenever the action is allowed, even if action.reason holds a text, so a
// reader can take a reason as the sign of a refusal.
void writeAction(json::Writer& json, const char* name, const labmodel::Action& action)
{
    json.key(name).beginObject();
    json.key("allowed").boolean(action.allowed);
    json.key("reason").ansiTextOrNull(action.allowed ? std::nullopt : std::optional<std::string>(action.reason));
    json.endObject();
}

} // namespace

std::string slotJson(const poller::SlotSnapshot& slot, labmodel::Role role, std::size_t textLimit)
{
    // The lab's texts below pass through this, those under "stored" included. A new text field
    // written without it would escape textLimit.
    const auto text = [textLimit](const std::optional<std::string>& value) { return bounded(value, textLimit); };
    json::Writer json;
    json.beginObject();
    json.key("slot").number(static_cast<long>(slot.slot));
    json.key("device").text(labmodel::deviceName(slot.slot));
    json.key("available").boolean(slot.available);
    json.key("experimentId").ansiTextOrNull(text(slot.experimentId));
    json.key("name").ansiTextOrNull(text(slot.name));
    json.key("status").ansiTextOrNull(text(slot.status));
    json.key("state").text(labmodel::stateName(slot.state));
    // Fields with a value and a text are written twice: the value here, null if there is none, and
    // the text under "stored".
    json.key("progress").numberOrNull(slot.progress.value);
    json.key("startTime").textOrNull(slot.startTime.value);
    json.key("endTime").textOrNull(slot.endTime.value);
    json.key("nextMeasurement").textOrNull(slot.nextMeasurement.value);
    json.key("timeActive").numberOrNull(slot.timeActive.value);
    json.key("timeRemaining").numberOrNull(slot.timeRemaining.value);
    json.key("measureInterval").ansiTextOrNull(text(slot.measureInterval));
    json.key("shaking").ansiTextOrNull(text(slot.shaking));
    json.key("shakeDuration").ansiTextOrNull(text(slot.shakeDuration));
    json.key("variation").ansiTextOrNull(text(slot.variation));
    json.key("variationAt").textOrNull(slot.variationAt.value);
    json.key("cover").numberOrNull(slot.cover.value);
    json.key("cassette").numberOrNull(slot.cassette.value);
    json.key("activity").ansiTextOrNull(text(slot.activity));
    json.key("error").ansiTextOrNull(text(slot.error));
    json.key("alert").ansiTextOrNull(text(slot.alert));
    // The sentence every face shows of an experiment that ended in an error.
    json.key("errorText").ansiTextOrNull(slot.state == labmodel::SlotState::failed
            ? text(labmodel::errorMessage(slot.alert.value_or("")))
            : std::nullopt);
    json.key("secure").boolean(slot.secure);
    // The values as the lab application wrote them, beside the numbers and times read from them.
    json.key("stored").beginObject();
    // These keys repeat names used above; the nested object keeps them apart. Here it is .text
    // that is written, there .value.
    json.key("progress").ansiTextOrNull(text(slot.progress.text));
    json.key("startTime").ansiTextOrNull(text(slot.startTime.text));
    json.key("endTime").ansiTextOrNull(text(slot.endTime.text));
    json.key("nextMeasurement").ansiTextOrNull(text(slot.nextMeasurement.text));
    json.key("variationAt").ansiTextOrNull(text(slot.variationAt.text));
    json.key("timeActive").ansiTextOrNull(text(slot.timeActive.text));
    json.key("timeRemaining").ansiTextOrNull(text(slot.timeRemaining.text));
    json.key("cover").ansiTextOrNull(text(slot.cover.text));
    json.key("cassette").ansiTextOrNull(text(slot.cassette.text));
    json.endObject();
    // slot.actions is what the slot permits; actionsFor narrows it to the role, and the narrowed
    // result is what must be written.
    const labmodel::Actions actions = labmodel::actionsFor(slot.actions, role);
    json.key("actions").beginObject();
    writeAction(json, "pause", actions.pause);
    writeAction(json, "stop", actions.stop);
    json.endObject();
    json.key("changedAt").text(labmodel::utcText(slot.changedAt));
    json.key("stale").boolean(slot.stale);
    // The key is already out, so both branches below must write exactly one value: an object or
    // null.
    json.key("lastEvent");
    if (slot.lastEvent) {
        json.beginObject();
        json.key("event").text(slot.lastEvent->event);
        json.key("at").text(labmodel::utcText(slot.lastEvent->at));
        json.endObject();
    } else {
        json.null();
    }
    json.endObject();
    return json.take();
}

// Writes three keys into the object that is open and neither begins nor ends one. readAt is null
// until a read has been recorded in the snapshot.
void writeReadState(json::Writer& json, const poller::Snapshot& snapshot, const std::string& stateFailure)
{
    json.key("readAt").textOrNull(
        snapshot.read ? std::optional<std::string>(labmodel::utcText(snapshot.readAt)) : std::nullopt);
    json.key("failure").ansiTextOrNull(
        snapshot.failure.empty() ? std::nullopt : std::optional<std::string>(snapshot.failure));
    // Written as plain text, unlike failure above, which goes through the ansi call.
    json.key("stateFailure").textOrNull(stateFailure.empty() ? std::nullopt : std::optional<std::string>(stateFailure));
}

// Adds the single key "regional" to the object that is open. The settings are fetched on every
// call, so nothing here holds on to an older format.
void writeRegional(json::Writer& json)
{
    const platform::RegionalTimeFormat format = platform::regionalTimeFormat();
    // Writes one list of names as an array, in the order in which the settings give them.
    const auto names = [&json](const char* key, const auto& list) {
        json.key(key).beginArray();
        for (const std::string& name : list)
            json.text(name);
        json.endArray();
    };
    json.key("regional").beginObject();
    json.key("dateFormat").text(format.date);
    json.key("timeFormat").text(format.time);
    // The offset of the server's local time now, as its lab times carry it ("+01:00").
    const std::string now = labmodel::localTimeText(platform::localTime(std::time(nullptr)));
    // The offset is the last six characters: "2027-01-04T11:00:00+01:00" gives "+01:00". The size
    // is tested first because size() - 6 would wrap around on a shorter text.
    json.key("utcOffset").text(now.size() >= 6 ? now.substr(now.size() - 6) : std::string("+00:00"));
    names("months", format.months);
    names("monthNames", format.monthNames);
    names("days", format.days);
    names("dayNames", format.dayNames);
    json.key("am").text(format.am);
    json.key("pm").text(format.pm);
    json.endObject();
}

// The role and textLimit affect the devices alone; the read state and the regional part are the
// same for every reader.
std::string snapshotJson(
    const poller::Snapshot& snapshot, const std::string& stateFailure, labmodel::Role role, std::size_t textLimit)
{
    json::Writer json;
    json.beginObject();
    writeReadState(json, snapshot, stateFailure);
    writeRegional(json);
    json.key("devices").beginArray();
    // slotJson returns finished JSON, so it goes in raw; text() would make a quoted string of the
    // object.
    for (const auto& slot : snapshot.slots)
        json.raw(slotJson(slot, role, textLimit));
    json.endArray();
    json.endObject();
    return json.take();
}

} // namespace webserver
