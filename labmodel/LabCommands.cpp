/*
 * Takes a Pause or Stop request for a slot through its checks to the write of the status word.
 * Both request functions build a CommandRecord and share run; they differ in the write they hand
 * it and in whether actionsOf judges the request. In run the order is role, lab rules, slot
 * reading, experiment, judgement and write, and the first refusal ends it. Listeners are told from
 * the callback that follows a write, and again when run has returned.
 */
#include "labmodel/LabCommands.h"

#include "labfile/DisplayRules.h"
#include "labmodel/LabFailures.h"
#include "labmodel/LabWords.h"
#include "labmodel/SlotReading.h"
#include "platform/CodePage.h"
#include "platform/SystemLog.h"
#include "store/ActionConnection.h"
#include "store/CppSQLite3DB.h"

namespace labmodel {

namespace {

using Result = CommandOutcome::Result;

// The digest of the slot's rows as they are now; empty when they cannot be read.
std::string currentFingerprint(int slot)
{
    // A failed read is swallowed because the write has already happened: thrown on, it would make
    // writeJudged report that write as failed. Empty text means unknown, and run then skips its
    // last comparison.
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
        const std::optional<labfile::StatusRow> row = readStatusRow(connection.db(), slot);
        // Progress is tested because the page's refresh converts it before looking at the status;
        // a text that does not convert ends that refresh without the wait.
        return row && labfile::isProgressPercent(row->progress) && endsRefreshing(row->status, row->error);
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
        const labfile::StatusRowInsert row = statusRowToInsert(rows, wordOf(command));
        // The repeat writes the same row, built from the rows first read; the slot is not judged
        // again after the wait.
        if (writeStatus(row) < 1) {
            waitByDesign(wait, kRetryWait);
            writeStatus(row);
        }
        // Called before a Stop's wait, so that the fingerprint taken in the callback shows the
        // slot as this write left it and not what changed during the wait.
        written();
    } catch (const std::exception& e) {
        return { false, requestFailureText(e) };
    }
    // Outside the try block because the write stands by now: an exception from the wait must not
    // be reported as a failed write.
    if (command == Command::stop && waitsAfterStop(rows.slot))
        waitByDesign(wait, kStoppedWait);
    return {};
}

} // namespace

const char* wordOf(Command command)
{
    return command == Command::stop ? labfile::kStopped : labfile::kPaused;
}

CommandNeeds needsOf(const CommandRules& rules, Command command)
{
    // signStop bears on a Stop alone; a Pause needs no signature under any rules.
    return { rules.requireReason, rules.signStop && command == Command::stop };
}

namespace {

bool breaksLine(char32_t c)
{
    return c == '\n' || c == '\r' || c == 0x0B || c == 0x0C || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Control characters (C0, DEL, C1), the invisible format marks that can turn text around, and
// the code points that are no characters.
bool unprintable(char32_t c)
{
    // The last test matches the final two code points of every plane, such as U+FFFE and U+1FFFF.
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E)
        || (c >= 0x2066 && c <= 0x2069) || (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE;
}

} // namespace

std::string reasonRefusal(std::string_view reason)
{
    std::size_t characters = 0;
    bool blank = true;
    // The loop has no step of its own: nextCodePoint moves i past the character it reads.
    for (std::size_t i = 0; i < reason.size();) {
        const auto c = platform::codepage::nextCodePoint(reason, i);
        if (!c)
            return "The reason is not text that can be read (it is not UTF-8): nothing was passed on.";
        // Must come before the unprintable test, which would also match "\n" and give the less
        // exact message. U+2028 and U+2029 are caught only here.
        if (breaksLine(*c))
            return "The reason must be one line; it holds a line break: nothing was passed on.";
        if (unprintable(*c))
            return "The reason holds a character that cannot be printed (a tab or a control character): nothing "
                   "was passed on.";
        blank = blank && *c == ' ';
        // Counts code points, not bytes: a two-byte "ä" is one character towards kLongestReason.
        ++characters;
    }
    // An empty reason never enters the loop, so blank is still true and it is refused here too.
    if (blank)
        return "Give a reason for the request: the lab's rules ask for one. Nothing was passed on.";
    if (characters > kLongestReason)
        return "The reason is " + std::to_string(characters) + " characters long; it may have at most "
            + std::to_string(kLongestReason) + ": nothing was passed on.";
    return {};
}

std::string signatureMeaning(Command command, const std::string& experimentId)
{
    // For a Stop of experiment "42" this reads "Stop of experiment 42 approved".
    return std::string(command == Command::stop ? "Stop" : "Pause") + " of experiment " + experimentId + " approved";
}

void LabCommands::setRules(CommandRules rules, PasswordCheck check)
{
    rules_ = rules;
    checkPassword_ = std::move(check);
}

bool LabCommands::refusedByRules(CommandRecord& record, const CommandConfirmation& confirmation) const
{
    CommandOutcome& outcome = record.outcome;
    const CommandNeeds needs = needsOf(rules_, record.command);
    // Returns true so that a refusal can fill the outcome and end the function in one statement;
    // true means refused.
    const auto refuse = [&outcome](Result result, std::string reason) {
        outcome.result = result;
        outcome.reason = std::move(reason);
        return true;
    };
    if (needs.reason) {
        const std::string refusal = reasonRefusal(confirmation.reason.value_or(""));
        if (!refusal.empty())
            return refuse(Result::incomplete, refusal);
        // Dereferencing is sound because a missing reason was read as "" and refused above. A
        // reason given when the rules ask for none is not recorded.
        record.reason = *confirmation.reason;
    }
    if (!needs.signature)
        return false;
    // Whether the requester may sign is settled before the password is looked at, so a refusal
    // here does not depend on it.
    if (const std::string refusal = signerRefusal(record.requester); !refusal.empty())
        return refuse(Result::forbidden, refusal);
    if (!confirmation.password || confirmation.password->empty())
        return refuse(
            Result::incomplete, "A Stop must be signed: give your password again to sign it. Nothing was passed on.");
    // Without a password check set, the Stop is refused and not let through unsigned.
    const std::string wrong = checkPassword_ ? checkPassword_(record.requester, *confirmation.password)
                                             : std::string("This server cannot check a signature.");
    if (!wrong.empty())
        return refuse(Result::notSigned, "The Stop was not signed: " + wrong + " Nothing was passed on.");
    // Names the experiment the requester saw. The slot has not been read yet; run compares the two
    // afterwards, so a record can carry a signature and still be refused.
    record.signature = CommandSignature { actorText(record.requester), SystemClock::now(),
        signatureMeaning(record.command, record.experimentId) };
    return false;
}

void LabCommands::addListener(Listener listener)
{
    listeners_.push_back(std::move(listener));
}

void LabCommands::tell(const CommandRecord& record, CommandStage stage) const
{
    // Listeners run one after another in the order they were added, within the request, so a slow
    // one delays the answer.
    for (const Listener& listener : listeners_)
        listener(record, stage);
}

CommandOutcome LabCommands::request(int slot, Command command, const std::string& experimentSeen,
    const Requester& requester, DesignedWait wait, const CommandConfirmation& confirmation)
{
    // The serial number is taken before any check, so refused requests use one up as well.
    CommandRecord record { ++serials_, slot, experimentSeen, command, requester, {}, {}, {} };
    // Holding wait by reference is sound because run calls the write before this function returns.
    const Write write = [command, &wait](const SlotRows& rows, const std::function<void()>& written) {
        return writeJudged(rows, command, wait, written);
    };
    run(record, write, true, confirmation);
    tell(record, CommandStage::ended);
    return record.outcome;
}

CommandOutcome LabCommands::requestFromPage(PageRequest& page, Command command, const std::string& experimentSeen,
    const Requester& requester, const CommandConfirmation& confirmation)
{
    CommandRecord record { ++serials_, page.slot(), experimentSeen, command, requester, {}, {}, {} };
    // The rows run has read are not handed to the page; its write gets only the command and the
    // callback.
    const Write write = [command, &page](const SlotRows&, const std::function<void()>& written) {
        return page.write(command, written);
    };
    // With judge false, actionsOf is not consulted; role, lab rules and the slot's experiment are
    // still checked.
    run(record, write, false, confirmation);
    tell(record, CommandStage::ended);
    return record.outcome;
}

void LabCommands::run(CommandRecord& record, const Write& write, bool judge, const CommandConfirmation& confirmation)
{
    CommandOutcome& outcome = record.outcome;
    const int slot = record.slot;
    // A first value for requests that end early; the callback replaces it with the time of the
    // write.
    outcome.at = SystemClock::now();
    // Comes first, so a role that may not operate causes neither a password check nor a read of
    // the slot.
    if (!mayOperate(record.requester.role)) {
        outcome.result = Result::forbidden;
        outcome.reason = operateRefusal(record.requester.role);
        return;
    }
    if (refusedByRules(record, confirmation))
        return;
    // The look at the slot, the write and the looks after it are one action, on one connection
    // but over the designed waits.
    const store::ActionConnection action;
    SlotRows rows;
    try {
        rows = readSlot(slot);
    } catch (const std::exception& e) {
        // Only the reason is set; the result keeps the value a new CommandOutcome starts with.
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
    // Guards against a request meant for an experiment that has since been replaced in the slot.
    if (outcome.experimentNow != record.experimentId)
        return refuse(Result::otherExperiment,
            deviceName(slot) + " now holds experiment " + outcome.experimentNow + ", not " + record.experimentId
                + "; the request was not passed on.");
    if (judge) {
        // Judged on the same rows the write receives, not on a second reading.
        const Actions actions = actionsOf(rows);
        const Action& asked = record.command == Command::stop ? actions.stop : actions.pause;
        if (!asked.allowed)
            return refuse(Result::refused, asked.reason);
    }

    // leftAs must be filled before the listeners are told, since they receive this same record.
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
        // An empty fingerprint on either side means a failed read, not a change, so it never sets
        // takenUpAt. That time is when the change was noticed, not when it was made.
        const std::string now = currentFingerprint(slot);
        if (!now.empty() && now != outcome.leftAs)
            outcome.takenUpAt = SystemClock::now();
    }
}

} // namespace labmodel
