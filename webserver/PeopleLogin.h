// The logins of the lab's people (accounts and tokens, people/AccountStore.h) as the server
// checks them on every request, each made into the request's labmodel::Requester: an account
// by its id, a token as its owner with the lower of the two roles. A browser sends its Basic credentials with each request, and
// a password is kept as a slow hash on purpose: so a login verified once is remembered in
// memory for a while, under a keyed hash of the credentials (never the password itself), and
// only looked up again, cheaply, at most once a second, by the account's id and its serial (a
// pair that never repeats: a removed and re-added account has a new id): a disabled or removed
// account, a new password or role, a revoked or expired token, a token's owner disabled,
// removed or given another role end a remembered login within that second, and
// at once when the change is this server's (forget). While the state database is unavailable
// a remembered login goes on to the end of its time; a new one is refused.
#pragma once

#include "labmodel/Rights.h"
#include "people/DirectoryLogin.h"
#include "webframework/ServerControllerBase.h"

#include <nettle/hmac.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace history {
class StateDatabase;
}

namespace webserver {

class PeopleLogin {
public:
    using Clock = std::chrono::steady_clock;
    // The state database while it is open; null while it is unavailable.
    using Database = std::function<std::shared_ptr<history::StateDatabase>()>;
    // A use of the database failed (the state store closes it and tries again later).
    using Failed = std::function<void(const std::exception&)>;

    static constexpr std::chrono::minutes kRemembered { 15 }; // a verified login counts this long
    static constexpr std::chrono::seconds kRecheck { 1 }; // and is looked up again this often
    static constexpr std::size_t kMostRemembered = 4096;
    static constexpr std::chrono::minutes kTokenUseStep { 1 }; // a token's last use, to the minute
    // A directory that cannot be reached is said in the log at most this often.
    static constexpr std::chrono::minutes kDirectoryLogStep { 1 };
    using Log = std::function<void(const std::string&)>;

    PeopleLogin(Database database, Failed failed, std::function<Clock::time_point()> now = &Clock::now);

    // The account of a Basic login; nothing when the name and password admit nobody.
    std::optional<webframework::Identity> password(const std::string& name, const std::string& password);
    // The token's requester (its owner, with the lower of the two roles); nothing for an
    // unknown, revoked or expired token, or one whose owner is disabled or gone.
    std::optional<webframework::Identity> token(const std::string& secret);
    // Logins of names no account has go to the directory too, from now on (set before serving).
    // log: where a directory that cannot be reached is said, once a kDirectoryLogStep.
    void useDirectory(std::shared_ptr<const people::DirectoryAuthenticator> directory, Log log);
    // Why the last directory login of the name was refused, when the person may be told more
    // than "wrong" (the directory down, in no group); empty otherwise.
    std::string refusalReason(const std::string& name) const;
    // A password that no account is asked for (the settings login's user with a wrong one):
    // refused after as much work as a wrong password of an account, so the time tells nothing.
    void refuse(const std::string& password);
    // Forgets every remembered login: an account or a token changed.
    void forget();
    // Whether the password is the requester's own (an account's or a directory user's), checked
    // now the slow way a first login is checked (the account's kept hash, a bind with the
    // directory), never by a remembered login: empty when it is, else why not.
    std::string confirmPassword(const labmodel::Requester& requester, const std::string& password);

    // The Identity of a requester: its actor text, its person's key and the requester itself,
    // shared (a std::shared_ptr<const labmodel::Requester> in the std::any).
    static webframework::Identity identityOf(const labmodel::Requester& requester);

    std::size_t remembered() const;

private:
    struct Remembered {
        labmodel::Requester requester; // as verified: the person, the proof, the role now
        webframework::Identity identity; // of the requester, made once: each request copies only this
        labmodel::Role tokenRole = labmodel::Role::viewer; // a token's own
        std::int64_t serial = 0; // the account's (a token's owner's), when verified
        Clock::duration recheckEvery = kRecheck;
        Clock::time_point verifiedAt;
        Clock::time_point checkedAt;
        Clock::time_point usedNoted; // a token's last use written
    };
    // One verification under way, which the same credentials' other requests wait for.
    struct Pending {
        bool done = false;
        std::optional<Remembered> result;
    };
    enum class Recheck { valid, gone, unknown };

    std::string keyOf(char kind, const std::string& first, const std::string& second) const;
    std::optional<webframework::Identity> check(const std::string& key, const std::function<std::optional<Remembered>()>& verify,
        const std::function<Recheck(Remembered&)>& recheck);
    // accountNamed: set to whether an account (enabled or not) has the name.
    std::optional<Remembered> verifyPassword(const std::string& name, const std::string& password, bool* accountNamed = nullptr);
    std::optional<Remembered> verifyDirectory(const std::string& name, const std::string& password);
    Recheck recheckDirectory(Remembered& entry, const std::string& name, const std::string& password);
    void noteRefusal(const std::string& name, const std::string& reason);
    // The admin page's list of directory users: the login's role and group as now verified.
    void noteDirectoryLogin(const people::DirectoryVerdict& verdict);
    std::optional<Remembered> verifyToken(const std::string& secret);
    Recheck recheckAccount(Remembered& entry);
    Recheck recheckToken(Remembered& entry);
    void rememberLocked(const std::string& key, const Remembered& entry); // mutex_ held

    Database database_;
    Failed failed_;
    std::function<Clock::time_point()> now_;
    std::string key_; // random, for this process only
    hmac_sha256_ctx keyed_; // an HMAC context with the key set, copied for each credential
    std::once_flag unknownOnce_;
    std::string unknownNameHash_; // a kept password no account has: unknown names cost as much as known ones
    mutable std::mutex mutex_; // guards below
    std::condition_variable finished_; // a pending verification finished
    std::map<std::string, Remembered> remembered_; // by keyed hash of the credentials
    std::map<std::string, std::shared_ptr<Pending>> pending_;
    std::uint64_t generation_ = 0; // grows with forget(): a verification begun before is not kept
    std::shared_ptr<const people::DirectoryAuthenticator> directory_; // set before serving
    Log directoryLog_;
    std::map<std::string, std::string> reasons_; // by name: the last directory refusal's, for the person
    Clock::time_point directoryLogged_ {}; // when the directory's unavailability was last said
};

} // namespace webserver
