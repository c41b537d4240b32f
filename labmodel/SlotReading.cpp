#include "labmodel/SlotReading.h"

#include "labfile/DisplayRules.h"
#include "labmodel/LabWords.h"
#include "labmodel/Times.h"

#include <algorithm>
#include <cctype>

namespace labmodel {

namespace {

// A status word that says the experiment completed, in any case.
bool saysCompleted(const std::string& word)
{
    std::string lower = word;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower == "completed" || lower == "complete" || lower == "finished" || lower == "done";
}

// The status word the observer page shows once it has read the slot: the status row's, else
// the set-up row's.
const std::string& wordOf(const SlotRows& rows)
{
    return rows.status ? rows.status->status : rows.setup->status;
}

Action allowed()
{
    return { true, {} };
}

Action refused(std::string reason)
{
    return { false, std::move(reason) };
}

Stored<double> storedNumber(const std::string& text)
{
    return { labfile::valueOf(text), labfile::decimalNumber(text) };
}

Stored<long> storedDuration(const std::string& text)
{
    const auto value = labfile::valueOf(text);
    return { value, value ? labfile::durationSeconds(*value) : std::nullopt };
}

Stored<std::string> storedTime(const std::string& text)
{
    const auto value = labfile::valueOf(text);
    return { value, value ? dayNumberIso(*value) : std::nullopt };
}

} // namespace

const char* stateName(SlotState state)
{
    switch (state) {
    case SlotState::running:
        return "running";
    case SlotState::paused:
        return "paused";
    case SlotState::stopped:
        return "stopped";
    case SlotState::failed:
        return "failed";
    case SlotState::finished:
        return "finished";
    case SlotState::other:
        return "other";
    case SlotState::none:
        return "none";
    case SlotState::unavailable:
        break;
    }
    return "unavailable";
}

std::optional<SlotState> stateNamed(std::string_view name)
{
    for (const SlotState state : { SlotState::running, SlotState::paused, SlotState::stopped, SlotState::failed,
             SlotState::finished, SlotState::other, SlotState::none, SlotState::unavailable }) {
        if (name == stateName(state))
            return state;
    }
    return std::nullopt;
}

std::optional<std::string> eventOf(const SlotMoment& before, const SlotMoment& after)
{
    // Only changes of one experiment: a slot that starts another has nothing to tell of.
    if (before.experimentId != after.experimentId || after.experimentId.empty())
        return std::nullopt;
    if (before.state != after.state) {
        switch (after.state) {
        case SlotState::failed:
        case SlotState::paused:
        case SlotState::stopped:
            return stateName(after.state);
        case SlotState::finished:
            // An experiment that someone stopped, or that failed, has nothing more to tell.
            if (before.state == SlotState::running || before.state == SlotState::paused)
                return "finished";
            break;
        default:
            break;
        }
    }
    if (!before.stale && after.stale)
        return "stale";
    if (before.stale && !after.stale)
        return "fresh";
    return std::nullopt;
}

SlotState stateOf(const SlotRows& rows)
{
    if (!rows.available)
        return SlotState::unavailable;
    if (!rows.setup && !rows.status)
        return SlotState::none;
    if (rows.status && labfile::marksError(rows.status->error))
        return SlotState::failed;
    const std::string& word = wordOf(rows);
    if (word == labfile::kRunning)
        return SlotState::running;
    if (word == labfile::kPaused)
        return SlotState::paused;
    if (word == labfile::kStopped)
        return SlotState::stopped;
    const bool complete = rows.status && labfile::decimalNumber(rows.status->progress) == 100.0;
    return saysCompleted(word) || complete ? SlotState::finished : SlotState::other;
}

namespace {

// Why the page's button for the request is off, from the words the page read: the status
// row's (else the set-up row's), and the set-up row's word the page opened on.
std::string refusalOf(const SlotRows& rows, bool stop)
{
    const char* what = stop ? "stopped" : "paused";
    const std::string& word = wordOf(rows);
    if (rows.status && labfile::marksError(rows.status->error))
        return errorMessage("");
    if (word == labfile::kStopped)
        return "The experiment has stopped.";
    if (word != labfile::kRunning && word != labfile::kPaused)
        return "The experiment is \"" + word + "\" and cannot be " + what + ".";
    if (!stop && word == labfile::kPaused)
        return "The experiment is paused already.";
    if (!stop && !rows.status)
        return "The instrument has not reported on this experiment yet.";
    if (!stop)
        return "The instrument takes a pause only while it measures; its activity now: \""
            + labfile::activityShown(rows.status->activity) + "\".";
    // Running or paused now, but the page opened on the set-up row's word.
    const std::string& opened = rows.setup->status;
    if (opened == labfile::kStopped)
        return "The experiment has stopped.";
    return "The experiment is \"" + opened + "\" in its set-up and cannot be stopped.";
}

} // namespace

Actions actionsOf(const SlotRows& rows)
{
    if (!rows.available) {
        const std::string why = notAvailableText(rows.slot);
        return { refused(why), refused(why) };
    }
    if (!rows.setup && !rows.status) {
        const std::string why = deviceName(rows.slot) + " has no experiment.";
        return { refused(why), refused(why) };
    }
    // The open: by the word it read, the set-up row's first. Then the first refresh, which
    // reads the status row if there is one; without one it reads nothing, and the empty
    // progress ends it before its other rules.
    Buttons buttons = buttonsAtOpen(rows.setup ? rows.setup->status : rows.status->status);
    if (const auto& status = rows.status) {
        pauseByActivity(buttons, labfile::activityShown(status->activity));
        // A progress that is no whole number ends the refresh here, as it does on the page.
        if (labfile::isProgressPercent(status->progress))
            buttonsByStatus(buttons, status->status, status->error);
    }
    return { buttons.pause ? allowed() : refused(refusalOf(rows, false)),
        buttons.stop ? allowed() : refused(refusalOf(rows, true)) };
}

std::string experimentOf(const SlotRows& rows)
{
    if (rows.status)
        return rows.status->experimentId;
    return rows.setup ? rows.setup->experimentId : std::string();
}

SlotReading readingOf(const SlotRows& rows)
{
    SlotReading slot;
    slot.slot = rows.slot;
    slot.available = rows.available;
    slot.state = stateOf(rows);
    slot.actions = actionsOf(rows);
    if (const auto& setup = rows.setup) {
        slot.experimentId = labfile::valueOf(setup->experimentId);
        slot.name = labfile::valueOf(setup->experimentName);
        slot.status = labfile::valueOf(setup->status);
        slot.summary = labfile::valueOf(setup->summary);
        // As the observer page reads it: the set-up row's flag as stored.
        slot.secure = setup->secure != "0";
    }
    if (const auto& status = rows.status) {
        // The status row is the one the outside application keeps current, and the one the
        // observer page shows after its first refresh.
        slot.experimentId = labfile::valueOf(status->experimentId);
        slot.name = labfile::valueOf(status->experimentName);
        slot.status = labfile::valueOf(status->status);
        if (const auto summary = labfile::valueOf(status->summary))
            slot.summary = summary;
        if (!rows.setup)
            slot.secure = labfile::flagOfStatusRow(status->secure) != "0";
        slot.progress = storedNumber(status->progress);
        slot.startTime = storedTime(status->timeStart);
        slot.endTime = storedTime(status->timeTarget);
        slot.nextMeasurement = storedTime(status->measureAt);
        slot.variationAt = storedTime(status->variationAt);
        slot.timeActive = storedDuration(status->timeActive);
        slot.timeRemaining = storedDuration(status->timeToGo);
        slot.cover = storedNumber(status->cover);
        slot.cassette = storedNumber(status->cassette);
        slot.activity = labfile::valueOf(labfile::activityShown(status->activity));
        slot.measureInterval = labfile::valueOf(status->measureInterval);
        slot.shaking = labfile::valueOf(status->shakeType);
        slot.shakeDuration = labfile::valueOf(status->shakeDuration);
        slot.variation = labfile::valueOf(status->variation);
        if (labfile::marksError(status->error))
            slot.error = status->error;
        slot.alert = labfile::valueOf(status->alert);
    }
    return slot;
}

} // namespace labmodel
