/*
 * Turns the raw rows of one slot into a typed snapshot and writes that snapshot as a JSON object.
 * describe settles the state first, then fills in the set-up row's values and lays the status
 * row's over them; toJson only reads the finished result. Stored texts keep their encoding in the
 * snapshot and are handed to the writer's own call for such texts. The functions share no state,
 * and describe leaves changedAt and stale at their defaults for its caller to set.
 */
#include "monitor/SlotSnapshot.h"

#include "labmodel/DisplayRules.h"
#include "monitor/Json.h"
#include "platform/SystemInfo.h"
#include "store/CppSQLite3Buffer.h"

#include <cstdio>
#include <ctime>

namespace monitor {

namespace {

// A stored text that holds a value: "(NULL)", the empty text and "-" hold none.
std::optional<std::string> valueOf(const std::string& stored)
{
    if (stored.empty() || stored == store::kNullText || stored == "-")
        return std::nullopt;
    return stored;
}

// The order of the tests decides: a status row with status "running" and error "error" is failed,
// not running.
SlotState stateOf(const labmodel::SlotRows& rows)
{
    if (!rows.available)
        return SlotState::unavailable;
    // Past this test at least one row exists, so the set-up row can be read below without a check
    // when there is no status row.
    if (!rows.setup && !rows.status)
        return SlotState::none;
    if (rows.status && rows.status->error == "error")
        return SlotState::failed;
    const std::string& word = rows.status ? rows.status->status : rows.setup->status;
    if (word == "running")
        return SlotState::running;
    if (word == "paused")
        return SlotState::paused;
    if (word == "stopped")
        return SlotState::stopped;
    // The words are compared as stored, case included, so an empty text or "(NULL)" ends here too.
    return SlotState::other;
}

// Whether a flag of the rows says secure, as the observer page reads it: the set-up row's as
// stored, else the status row's, where no value is "0".
bool secureOf(const labmodel::SlotRows& rows)
{
    // The two rows treat a missing value differently: "(NULL)" counts as secure in the set-up row,
    // but as "0", not secure, in the status row.
    if (rows.setup)
        return rows.setup->secure != "0";
    return rows.status && valueOf(rows.status->secure).value_or("0") != "0";
}

} // namespace

const char* stateName(SlotState state)
{
    // Without a default, a compiler can warn when a new state has no word here. unavailable shares
    // the last return with a value outside the enum.
    switch (state) {
    case SlotState::running:
        return "running";
    case SlotState::paused:
        return "paused";
    case SlotState::stopped:
        return "stopped";
    case SlotState::failed:
        return "failed";
    case SlotState::other:
        return "other";
    case SlotState::none:
        return "none";
    case SlotState::unavailable:
        break;
    }
    return "unavailable";
}

SlotSnapshot describe(const labmodel::SlotRows& rows)
{
    SlotSnapshot slot;
    slot.slot = rows.slot;
    slot.available = rows.available;
    slot.state = stateOf(rows);
    slot.secure = secureOf(rows);
    // These values last only while there is no status row; of the four, just the summary can
    // outlive one.
    if (rows.setup) {
        slot.experimentId = valueOf(rows.setup->experimentId);
        slot.name = valueOf(rows.setup->experimentName);
        slot.status = valueOf(rows.setup->status);
        slot.summary = valueOf(rows.setup->summary);
    }
    if (const auto& status = rows.status) {
        // The status row is the one the outside application keeps current.
        slot.experimentId = valueOf(status->experimentId);
        // Assigned even when it holds no value: a status row without a name clears the one taken
        // from the set-up row.
        slot.name = valueOf(status->experimentName);
        slot.status = valueOf(status->status);
        // Replaced only by a real value, so the set-up row's summary stays when the status row has
        // none.
        if (const auto summary = valueOf(status->summary))
            slot.summary = summary;
        const auto number = [](const std::string& text) { return labmodel::decimalNumber(text); };
        slot.progress = number(status->progress);
        slot.startTime = labmodel::dayNumberIso(status->timeStart);
        slot.endTime = labmodel::dayNumberIso(status->timeTarget);
        slot.nextMeasurement = labmodel::dayNumberIso(status->measureAt);
        slot.timeActive = labmodel::durationSeconds(status->timeActive);
        slot.timeRemaining = labmodel::durationSeconds(status->timeToGo);
        slot.measureInterval = valueOf(status->measureInterval);
        slot.cover = number(status->cover);
        slot.cassette = number(status->cassette);
        // The observer page's rule: no activity is the instrument waiting for its service.
        slot.activity = status->activity == store::kNullText || status->activity == "0"
            ? std::optional<std::string>("Waiting for Service")
            : valueOf(status->activity);
        // Any text is kept here, but only the exact word "error" makes the state failed.
        slot.error = valueOf(status->error);
        slot.alert = valueOf(status->alert);
    }
    return slot;
}

std::string readFailureText(const std::string& failure)
{
    std::string words = "The lab's database could not be read.";
    // Failures are told apart by how their text begins, so a longer code such as
    // SQLITE_BUSY_SNAPSHOT gets the same words. A text that matches no case keeps the general
    // sentence.
    if (failure.starts_with("SQLITE_BUSY") || failure.starts_with("SQLITE_LOCKED"))
        words = "The lab's database is busy: the lab application holds its lock. Try again in a moment.";
    else if (failure.starts_with("Can't find the database file!"))
        return failure + " The lab application's file is not where it is registered.";
    else if (failure.starts_with("SQLITE_CORRUPT") || failure.starts_with("UNKNOWN_ERROR[26]"))
        words = "The lab's database file is damaged.";
    else if (failure.starts_with("SQLITE_CANTOPEN") || failure.starts_with("SQLITE_PERM"))
        words = "The lab's database file cannot be opened.";
    return words + "\n" + failure;
}

std::string utcText(std::chrono::system_clock::time_point time)
{
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(milliseconds / 1000);
    const std::tm utc = platform::utcTime(seconds);
    // Digit by digit: a history answer writes tens of thousands of these.
    char text[] = "0000-00-00T00:00:00.000Z";
    // Fills a field from its last digit backwards: put(5, 2, 12) writes '2' at 6, then '1' at 5. A
    // shorter value gets leading zeros, 7 becoming "07"; one too wide would lose its leading
    // digits.
    const auto put = [&text](std::size_t at, int digits, long value) {
        for (int i = digits - 1; i >= 0; --i, value /= 10)
            text[at + static_cast<std::size_t>(i)] = static_cast<char>('0' + value % 10);
    };
    // std::tm counts years from 1900 and months from 0, so 126 and 11 give 2026 and 12.
    put(0, 4, utc.tm_year + 1900);
    put(5, 2, utc.tm_mon + 1);
    put(8, 2, utc.tm_mday);
    put(11, 2, utc.tm_hour);
    put(14, 2, utc.tm_min);
    put(17, 2, utc.tm_sec);
    put(20, 3, static_cast<long>(((milliseconds % 1000) + 1000) % 1000));
    return text;
}

std::string toJson(const SlotSnapshot& slot)
{
    JsonWriter json;
    json.beginObject();
    json.key("slot").number(static_cast<long>(slot.slot));
    json.key("device").text("Kinetra Device " + std::to_string(slot.slot));
    json.key("available").boolean(slot.available);
    // A missing value is still written, as null, so an entry has the same keys whatever the slot
    // holds.
    json.key("experimentId").ansiTextOrNull(slot.experimentId);
    json.key("name").ansiTextOrNull(slot.name);
    json.key("status").ansiTextOrNull(slot.status);
    json.key("state").text(stateName(slot.state));
    json.key("progress").numberOrNull(slot.progress);
    json.key("startTime").textOrNull(slot.startTime);
    json.key("endTime").textOrNull(slot.endTime);
    json.key("nextMeasurement").textOrNull(slot.nextMeasurement);
    json.key("timeActive").numberOrNull(slot.timeActive);
    json.key("timeRemaining").numberOrNull(slot.timeRemaining);
    json.key("measureInterval").ansiTextOrNull(slot.measureInterval);
    json.key("cover").numberOrNull(slot.cover);
    json.key("cassette").numberOrNull(slot.cassette);
    json.key("activity").ansiTextOrNull(slot.activity);
    json.key("error").ansiTextOrNull(slot.error);
    json.key("alert").ansiTextOrNull(slot.alert);
    json.key("secure").boolean(slot.secure);
    // A snapshot straight from describe would show 1970-01-01T00:00:00.000Z here, the clock's
    // zero.
    json.key("changedAt").text(utcText(slot.changedAt));
    json.key("stale").boolean(slot.stale);
    json.endObject();
    return json.take();
}

} // namespace monitor
