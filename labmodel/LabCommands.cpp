#include "labmodel/LabCommands.h"

#include "labfile/DisplayRules.h"
#include "labmodel/LabFailures.h"
#include "labmodel/LabWords.h"
#include "labmodel/SlotReading.h"
#include "platform/SystemLog.h"
#include "store/ActionConnection.h"
#include "store/CppSQLite3DB.h"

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

// Whether the observer page's refresh right after a Stop would end its refreshing, and so
// wait before it looks again: the slot's status row holds a whole-number progress and a
// stopped or failed experiment. Not when the row cannot be read.
bool waitsAfterStop(int slot)
{
    try {
        store::OperationConnection connection;
        if (!connection.openIfPresent())
            return false;
        const std::optional<StatusRow> row = readStatusRow(connection.db(), slot);
        return row && isProgressPercent(row->progress) && endsRefreshing(row->status, row->error);
    } catch (const std::exception&) {
        return false;
    }
}

// The status writer's request on the rows it was judged on: the status word into the
// experiment's row, or the row the observer page would insert; once more after kRetryWait
// when the write changed no row. A Stop then waits by design where the page would.
RequestOutcome writeJudged(
    const SlotRows& rows, Command command, const DesignedWait& wait, const std::function<void()>& written)
{
    try {
        const StatusRowInsert row = statusRowToInsert(rows, wordOf(command));
        if (writeStatus(row) < 1) {
            waitByDesign(wait, kRetryWait);
            writeStatus(row);
        }
        written();
    } catch (const std::exception& e) {
        return { false, requestFailureText(e) };
    }
    if (command == Command::stop && waitsAfterStop(rows.slot))
        waitByDesign(wait, kStoppedWait);
    return {};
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

CommandOutcome LabCommands::request(
    int slot, Command command, const std::string& experimentSeen, const Requester& requester, DesignedWait wait)
{
    CommandRecord record { ++serials_, slot, experimentSeen, command, requester, {} };
    const Write write = [command, &wait](const SlotRows& rows, const std::function<void()>& written) {
        return writeJudged(rows, command, wait, written);
    };
    run(record, write, true);
    tell(record, CommandStage::ended);
    return record.outcome;
}

CommandOutcome LabCommands::requestFromPage(
    PageRequest& page, Command command, const std::string& experimentSeen, const Requester& requester)
{
    CommandRecord record { ++serials_, page.slot(), experimentSeen, command, requester, {} };
    const Write write = [command, &page](const SlotRows&, const std::function<void()>& written) {
        return page.write(command, written);
    };
    run(record, write, false);
    tell(record, CommandStage::ended);
    return record.outcome;
}

void LabCommands::run(CommandRecord& record, const Write& write, bool judge)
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
    }

    const RequestOutcome written = write(rows, [this, &record, &outcome, slot] {
        outcome.at = SystemClock::now();
        outcome.leftAs = currentFingerprint(slot);
        outcome.result = Result::passedOn;
        tell(record, CommandStage::written);
    });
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
