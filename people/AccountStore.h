// The people of the lab's server: accounts with a role and a password, and tokens for scripts
// and wall screens, kept in the server's own state database (never in the lab application's
// file). A password is kept only as its PBKDF2 hash (PasswordHash.h), a token only as its
// SHA-256: a token is a long random text, which a fast hash keeps as safe. Every change is an
// entry of the people trail, naming who made it.
//
// A store is a view of one open database; it keeps nothing itself, so the server and
// PellidorSettings may change the same file at once (the database's transactions order them).
// Failures of the database are store::CppSQLite3Exception; a change that cannot be made as
// asked (a name taken or unknown, a bad name, role or password) is PeopleError, whose text is
// for the user who asked.
//
// An account is known by its id, never by its name: a removed and re-added account is a new
// one, and a token acts for its owner's id. Names are display texts and the handles of the
// commands that change an account.
#pragma once

#include "labmodel/Rights.h"
#include "people/PasswordHash.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace history {
class StateDatabase;
}

namespace people {

using SystemClock = std::chrono::system_clock;

// How every token's text begins, so that one found in a script or a log is known for what it is
// (and the server tells a token sent as a password from a password).
inline constexpr const char* kTokenPrefix = "plt_";

class PeopleError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Account {
    std::int64_t id = 0; // given once: a removed account's id is never another's
    std::string name;
    labmodel::Role role = labmodel::Role::viewer;
    bool disabled = false;
    SystemClock::time_point created;
    std::optional<SystemClock::time_point> lastLogin;
    // Grows with every change of the password, role or disabled flag: a remembered login of
    // an earlier serial no longer counts. With the id, a pair no account ever has again.
    std::int64_t serial = 0;
};

struct Token {
    std::int64_t id = 0; // given once, like an account's
    std::string name; // unique among the tokens; for people to read
    labmodel::Person owner; // who it acts for: an account by its id, the settings login, or PellidorSettings
    labmodel::Role role = labmodel::Role::viewer; // the most it may do; its owner's role may be less
    SystemClock::time_point created;
    std::optional<SystemClock::time_point> expires; // nothing: never
    std::optional<SystemClock::time_point> lastUsed;
    bool revoked = false;

    // Whether the token admits a request at `now` (its owner's state aside).
    bool usable(SystemClock::time_point now) const { return !revoked && (!expires || now < *expires); }
};

// Who made a change, for the people trail: the requester of the server, or PellidorSettings.
using Actor = labmodel::Requester;

// One change to the people, as the trail keeps it.
struct PeopleChange {
    std::int64_t id = 0;
    SystemClock::time_point at;
    labmodel::ActorRecord actor;
    std::string address;
    std::string action; // "account added", "account disabled", "account enabled", "account removed",
                        // "role changed", "password reset", "token added", "token revoked"
    std::string subject; // the account's or the token's name
    std::string detail; // e.g. the role given; never a password or a token
};

// A directory user who has logged in, as last seen: the directory decides the role, the server
// only remembers it for the admin page.
struct DirectoryUser {
    std::string dn;
    std::string name; // as typed at the login
    labmodel::Role role = labmodel::Role::viewer;
    std::string group; // the group DN the role came from
    SystemClock::time_point lastLogin;
};

inline constexpr std::size_t kShortestPassword = 8;
inline constexpr std::size_t kLongestPassword = 1024; // bytes: each guess costs the server a hash of it

// Why a new password may not be kept; empty when it may. The one rule of the admin page, the
// API and PellidorSettings.
std::string passwordRefusal(std::string_view password);

// Whether a text may name an account or a token: 1 to 64 characters, letters, digits and
// ". _ - @", not starting with a punctuation mark (a Basic login's name holds no colon).
bool validName(std::string_view name);
// Why a text cannot name `what` ("an account", "a token"), for the user; empty when it can.
std::string nameRefusal(std::string_view name, std::string_view what);

class AccountStore {
public:
    // Passwords are hashed with `rounds` rounds; tests pass fewer, to stay quick.
    explicit AccountStore(history::StateDatabase& database, unsigned rounds = kPasswordRounds);

    // Accounts, by name.
    std::vector<Account> accounts();
    std::optional<Account> account(const std::string& name);
    std::optional<Account> accountById(std::int64_t id);
    bool anyAccount();
    // An enabled account with its kept password hash (nothing for a disabled or unknown name).
    std::optional<std::pair<Account, std::string>> loginOf(const std::string& name);

    // Returns the new account's id.
    std::int64_t addAccount(const std::string& name, labmodel::Role role, const std::string& password, const Actor& actor);
    void setDisabled(const std::string& name, bool disabled, const Actor& actor);
    void setRole(const std::string& name, labmodel::Role role, const Actor& actor);
    void setPassword(const std::string& name, const std::string& password, const Actor& actor);
    // Removes the account and revokes its tokens.
    void removeAccount(const std::string& name, const Actor& actor);
    void loggedIn(std::int64_t accountId, SystemClock::time_point at);

    // Makes a token acting for `owner` and returns its text, which is kept nowhere: the caller
    // shows it once.
    std::string addToken(const std::string& name, const labmodel::Person& owner, labmodel::Role role,
        std::optional<SystemClock::time_point> expires, const Actor& actor);
    std::vector<Token> tokens();
    // The token whose text is `secret` (usable or not); nothing for an unknown text.
    std::optional<Token> tokenOf(const std::string& secret);
    std::optional<Token> token(const std::string& name);
    std::optional<Token> tokenById(std::int64_t id);
    void revokeToken(const std::string& name, const Actor& actor);
    void tokenUsed(std::int64_t tokenId, SystemClock::time_point at);

    // The people trail, newest first.
    std::vector<PeopleChange> changes(std::size_t limit = 200);

    // A directory user's login, remembered for the admin page (one row per DN).
    void directoryLoggedIn(const DirectoryUser& user);
    std::vector<DirectoryUser> directoryUsers(); // by name, whatever its case

private:
    history::StateDatabase& database_;
    unsigned rounds_;
};

} // namespace people
