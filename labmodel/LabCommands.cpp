#include "labmodel/LabCommands.h"

#include "labmodel/ExperimentFields.h"
#include "labmodel/LabWords.h"
#include "labmodel/SlotReading.h"
#include "platform/SystemLog.h"
#include "store/ActionConnection.h"

namespace labmodel {

namespace {

using Result = CommandOutcome::Result;

// The digest of the slot's rows as they are now; empty when they cannot be read.
std::string currentFingerprint(int slot)
{
    try {
        return fingerprintOf(readSlot(slot));
    } catch (const std::exception& e) {
        platform::logWarning("Request", deviceName(slot) + ": the slot could not be read after the write: " + e.what());
        return {};
    }
}

} // namespace

const char* wordOf(Command command)
{
    return command == Command::stop ? kStopped : kPaused;
}

void LabCommands::addListener(Listener listener)
{
    listeners_.push_back(std::move(listener));
}

void LabCommands::tell(const CommandRecord& record, CommandStage stage) const
{
    for (const Listener& listener : listeners_)
        listener(record, stage);
}

CommandOutcome LabCommands::request(int slot, Command command, const std::string& experimentSeen,
    const Requester& requester, ExperimentStatusModel::Wait wait)
{
    ExperimentFields fields;
    ExperimentStatusModel model(fields, std::move(wait));
    ObserverView view;
    view.timerOn = true;
    CommandRecord record { ++serials_, slot, experimentSeen, command, requester, {} };
    run(record, model, view, true);
    tell(record, CommandStage::ended);
    return record.outcome;
}

CommandOutcome LabCommands::requestFromPage(ExperimentStatusModel& model, ObserverView& view, Command command,
    const std::string& experimentSeen, const Requester& requester)
{
    CommandRecord record { ++serials_, model.openedSlot(), experimentSeen, command, requester, {} };
    run(record, model, view, false);
    tell(record, CommandStage::ended);
    return record.outcome;
}

void LabCommands::run(CommandRecord& record, ExperimentStatusModel& model, ObserverView& view, bool judge)
{
    CommandOutcome& outcome = record.outcome;
    const int slot = record.slot;
    outcome.at = SystemClock::now();
    if (!mayOperate(record.requester.role)) {
        outcome.result = Result::forbidden;
        outcome.reason = operateRefusal(record.requester.role);
        return;
    }
    // The look at the slot, the write and the looks after it are one action, on one connection
    // but over the designed waits.
    const store::ActionConnection action;
    SlotRows rows;
    try {
        rows = readSlot(slot);
    } catch (const std::exception& e) {
        outcome.reason = requestFailureText(e);
        return;
    }
    outcome.seenBefore = fingerprintOf(rows);
    outcome.experimentNow = experimentOf(rows);
    const auto refuse = [&outcome](Result result, std::string reason) {
        outcome.result = result;
        outcome.reason = std::move(reason);
    };
    if (!rows.available)
        return refuse(Result::refused, notAvailableText(slot));
    if (!rows.setup && !rows.status)
        return refuse(Result::refused, deviceName(slot) + " has no experiment.");
    if (outcome.experimentNow != record.experimentId)
        return refuse(Result::otherExperiment,
            deviceName(slot) + " now holds experiment " + outcome.experimentNow + ", not " + record.experimentId
                + "; the request was not passed on.");
    if (judge) {
        const Actions actions = actionsOf(rows);
        const Action& asked = record.command == Command::stop ? actions.stop : actions.pause;
        if (!asked.allowed)
            return refuse(Result::refused, asked.reason);
        model.takeRows(rows);
    }

    model.written = [this, &record, &outcome, slot] {
        outcome.at = SystemClock::now();
        outcome.leftAs = currentFingerprint(slot);
        outcome.result = Result::passedOn;
        tell(record, CommandStage::written);
    };
    const RequestOutcome written = record.command == Command::stop
        ? model.requestStop(static_cast<int16_t>(slot), view)
        : model.requestPause(view);
    model.written = nullptr;
    if (!written.passedOn)
        return refuse(Result::failed, written.alert);
    // A Stop has waited for the lab application by design: whatever it did meanwhile shows now.
    if (record.command == Command::stop && !outcome.leftAs.empty()) {
        const std::string now = currentFingerprint(slot);
        if (!now.empty() && now != outcome.leftAs)
            outcome.takenUpAt = SystemClock::now();
    }
}

} // namespace labmodel
