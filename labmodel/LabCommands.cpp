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

CommandNeeds needsOf(const CommandRules& rules, Command command)
{
    return { rules.requireReason, rules.signStop && command == Command::stop };
}

namespace {

// The next character of UTF-8 text at i, moving i past it; nothing for a byte sequence that is
// no character (a stray continuation, an overlong form, a surrogate, beyond U+10FFFF).
std::optional<char32_t> nextCharacter(std::string_view text, std::size_t& i)
{
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    const unsigned char first = byte(i);
    std::size_t length = 0;
    char32_t c = 0;
    if (first < 0x80) {
        ++i;
        return first;
    }
    if (first >= 0xC2 && first <= 0xDF) {
        length = 2;
        c = first & 0x1F;
    } else if (first >= 0xE0 && first <= 0xEF) {
        length = 3;
        c = first & 0x0F;
    } else if (first >= 0xF0 && first <= 0xF4) {
        length = 4;
        c = first & 0x07;
    } else {
        return std::nullopt;
    }
    if (i + length > text.size())
        return std::nullopt;
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return std::nullopt;
        c = (c << 6) | (byte(i + k) & 0x3F);
    }
    const char32_t least = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return std::nullopt;
    i += length;
    return c;
}

bool breaksLine(char32_t c)
{
    return c == '\n' || c == '\r' || c == 0x0B || c == 0x0C || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Control characters (C0, DEL, C1), the invisible format marks that can turn text around, and
// the code points that are no characters.
bool unprintable(char32_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E)
        || (c >= 0x2066 && c <= 0x2069) || (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE;
}

} // namespace

std::string reasonRefusal(std::string_view reason)
{
    std::size_t characters = 0;
    bool blank = true;
    for (std::size_t i = 0; i < reason.size();) {
        const auto c = nextCharacter(reason, i);
        if (!c)
            return "The reason is not text that can be read (it is not UTF-8): nothing was passed on.";
        if (breaksLine(*c))
            return "The reason must be one line; it holds a line break: nothing was passed on.";
        if (unprintable(*c))
            return "The reason holds a character that cannot be printed (a tab or a control character): nothing "
                   "was passed on.";
        blank = blank && *c == ' ';
        ++characters;
    }
    if (blank)
        return "Give a reason for the request: the lab's rules ask for one. Nothing was passed on.";
    if (characters > kLongestReason)
        return "The reason is " + std::to_string(characters) + " characters long; it may have at most "
            + std::to_string(kLongestReason) + ": nothing was passed on.";
    return {};
}

std::string signatureMeaning(Command command, const std::string& experimentId)
{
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
    const auto refuse = [&outcome](Result result, std::string reason) {
        outcome.result = result;
        outcome.reason = std::move(reason);
        return true;
    };
    if (needs.reason) {
        const std::string refusal = reasonRefusal(confirmation.reason.value_or(""));
        if (!refusal.empty())
            return refuse(Result::incomplete, refusal);
        record.reason = *confirmation.reason;
    }
    if (!needs.signature)
        return false;
    if (const std::string refusal = signerRefusal(record.requester); !refusal.empty())
        return refuse(Result::forbidden, refusal);
    if (!confirmation.password || confirmation.password->empty())
        return refuse(Result::incomplete,
            "A Stop must be signed: give your password again to sign it. Nothing was passed on.");
    const std::string wrong = checkPassword_ ? checkPassword_(record.requester, *confirmation.password)
                                             : std::string("This server cannot check a signature.");
    if (!wrong.empty())
        return refuse(Result::notSigned, "The Stop was not signed: " + wrong + " Nothing was passed on.");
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
    for (const Listener& listener : listeners_)
        listener(record, stage);
}

CommandOutcome LabCommands::request(int slot, Command command, const std::string& experimentSeen,
    const Requester& requester, ExperimentStatusModel::Wait wait, const CommandConfirmation& confirmation)
{
    ExperimentFields fields;
    ExperimentStatusModel model(fields, std::move(wait));
    ObserverView view;
    view.timerOn = true;
    CommandRecord record { ++serials_, slot, experimentSeen, command, requester, {}, {}, {} };
    run(record, model, view, true, confirmation);
    tell(record, CommandStage::ended);
    return record.outcome;
}

CommandOutcome LabCommands::requestFromPage(ExperimentStatusModel& model, ObserverView& view, Command command,
    const std::string& experimentSeen, const Requester& requester, const CommandConfirmation& confirmation)
{
    CommandRecord record { ++serials_, model.openedSlot(), experimentSeen, command, requester, {}, {}, {} };
    run(record, model, view, false, confirmation);
    tell(record, CommandStage::ended);
    return record.outcome;
}

void LabCommands::run(CommandRecord& record, ExperimentStatusModel& model, ObserverView& view, bool judge,
    const CommandConfirmation& confirmation)
{
    CommandOutcome& outcome = record.outcome;
    const int slot = record.slot;
    outcome.at = SystemClock::now();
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
