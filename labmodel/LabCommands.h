// Pause and Stop: the one way a request of the observer page, the API or the overview reaches
// the lab's file. A request names its slot and the experiment the requester saw. It is refused
// when the requester's role only watches, when the slot is not available, or holds no
// experiment or another one than the one named (a Stop never hits an experiment its requester
// did not see); otherwise it is written as the
// observer page writes it (StatusWriter.h, with its retry and waits). Every
// outcome, refusals and failures included, goes to the listeners (the request trail, the
// poller), stamped at the write: a request that writes is told twice, at its write and when it
// has ended (a Stop waits by design after its write); one that does not write, once.
//
// By the server's settings a request may need more than a role: a reason (RequireReason: a
// Pause or a Stop) and the person's signature (SignStop: a Stop, with the person's password
// given again at the moment of the Stop, checked as a login checks it). A request that lacks
// either, or whose reason cannot be taken, or whose password is wrong, is refused before the
// lab's file is read and recorded as such; a signed request carries the signer's name, the
// time and the meaning.
//
// A request records how it left the slot: a digest of the slot's rows read right after the
// write. A later change of the rows by anyone else (the lab application) is the request's
// take-up; a Stop also looks once more after its own designed wait.
#pragma once

#include "labmodel/Rights.h"
#include "labmodel/StatusWriter.h"
#include "labmodel/Times.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace labmodel {

enum class Command { pause, stop };

// The status word a command writes: "paused" or "stopped".
const char* wordOf(Command command);

// What the server's settings ask of a request beyond the role (RequireReason, SignStop).
struct CommandRules {
    bool requireReason = false; // a Pause or a Stop gives a reason
    bool signStop = false; // a Stop is signed with the person's password
};

// What a request of this command must carry under the rules.
struct CommandNeeds {
    bool reason = false;
    bool signature = false;
    bool any() const { return reason || signature; }
};
CommandNeeds needsOf(const CommandRules& rules, Command command);

// The longest reason, in characters.
inline constexpr std::size_t kLongestReason = 500;
// Why a reason (UTF-8) cannot be taken: none given, more than one line, longer than
// kLongestReason characters, not printable text. Empty when it can.
std::string reasonRefusal(std::string_view reason);
// What a signature of the command means: "Stop of experiment K1-0001 approved".
std::string signatureMeaning(Command command, const std::string& experimentId);

// What the requester gave with the request beyond the experiment: nothing when not asked.
struct CommandConfirmation {
    std::optional<std::string> reason; // UTF-8
    std::optional<std::string> password; // never kept, logged or shown
};

// A request signed by the person at the moment of the request.
struct CommandSignature {
    std::string signer; // the person's name, as actorText gives it
    SystemClock::time_point at; // when the password was verified
    std::string meaning; // signatureMeaning's
};

struct CommandOutcome {
    enum class Result {
        passedOn, // written into the status row
        refused, // the slot takes no such request now: not available, no experiment, or the
                 // observer page's rules say no
        otherExperiment, // the slot holds another experiment than the one named
        failed, // the database failed; nothing, or not all, was written
        forbidden, // the requester's role may not ask for it, or a token would sign; nothing was
                   // read or written
        incomplete, // a reason or a password the rules ask for is missing, or the reason cannot
                    // be taken; nothing was read or written
        notSigned, // the password given to sign is not the person's; nothing was read or written
    };
    Result result = Result::failed;
    std::string reason; // why not, in a user's words (a failure's with the database's message)
    std::string experimentNow; // the experiment the slot held when the request read it
    SystemClock::time_point at; // when it was written; for a request not written, when it was judged
    std::string seenBefore; // digest of the slot's rows as the request read them; empty when unread
    std::string leftAs; // digest of the slot's rows right after the write; empty when unknown
    std::optional<SystemClock::time_point> takenUpAt; // the lab application acted within the request

    bool passedOn() const { return result == Result::passedOn; }
};

struct CommandRecord {
    std::uint64_t serial = 0; // tells the two tellings of one request apart from others
    int slot = 0;
    std::string experimentId; // the experiment named
    Command command = Command::pause;
    Requester requester;
    std::string reason; // the reason given, when it could be taken; empty otherwise
    std::optional<CommandSignature> signature; // when the person signed it
    CommandOutcome outcome;
};

// When a listener hears of a request.
enum class CommandStage {
    written, // its write has gone in; the outcome holds at, seenBefore and leftAs
    ended, // it has ended: the whole outcome
};

// The observer page's own Pause or Stop: its status model's request on the page's view, whose
// buttons are the rules as the page has applied them (labpages/ExperimentStatusModel.h,
// ObserverRequest).
class PageRequest {
public:
    virtual ~PageRequest() = default;
    // The slot whose experiment the page shows (1 to 8).
    virtual int slot() const = 0;
    // Writes the command as the page writes it. written is called once the write has gone in
    // (after its retry, if it needed one), before anything else of the request.
    virtual RequestOutcome write(Command command, const std::function<void()>& written) = 0;
};

class LabCommands {
public:
    using Listener = std::function<void(const CommandRecord&, CommandStage)>;

    // Whether a password is the requester's own, verified now the slow way a login is
    // verified (never by a remembered login): empty when it is, else why not.
    using PasswordCheck = std::function<std::string(const Requester&, const std::string& password)>;

    // Added before the first request; called on the requesting thread.
    void addListener(Listener listener);
    // The rules in force, and how a signature's password is checked; set before the first
    // request. Without a check no request can be signed.
    void setRules(CommandRules rules, PasswordCheck check);
    const CommandRules& rules() const { return rules_; }

    // A request of the API or the overview: judged on the slot's rows as read now with the
    // observer page's rules, then written through the status writer as that page writes it:
    // once more after kRetryWait when the write changed no row, and a Stop waits kStoppedWait
    // by design before its look after, where the page's refresh right after it would.
    CommandOutcome request(int slot, Command command, const std::string& experimentSeen, const Requester& requester,
        DesignedWait wait, const CommandConfirmation& confirmation = {});
    // The observer page's button, written by the page itself. A refusal or failure leaves the
    // page's view for the caller to drop, as a failed request of the page's model does.
    CommandOutcome requestFromPage(PageRequest& page, Command command, const std::string& experimentSeen,
        const Requester& requester, const CommandConfirmation& confirmation = {});

private:
    // How a request that has been judged is written, on the rows it was judged on. written is
    // called once the write has gone in; a write that fails returns its alert.
    using Write = std::function<RequestOutcome(const SlotRows& rows, const std::function<void()>& written)>;

    void run(CommandRecord& record, const Write& write, bool judge, const CommandConfirmation& confirmation);
    // The rules' refusal of the request, with the reason and signature taken into the record;
    // false when it may go on.
    bool refusedByRules(CommandRecord& record, const CommandConfirmation& confirmation) const;
    void tell(const CommandRecord& record, CommandStage stage) const;

    std::vector<Listener> listeners_;
    CommandRules rules_;
    PasswordCheck checkPassword_;
    std::atomic<std::uint64_t> serials_ { 0 };
};

} // namespace labmodel
