// The people of the lab's server: accounts with a role and a password, and tokens for scripts
// and wall screens, kept in the server's own state database (never in the lab application's
// file). A password is kept only as its PBKDF2 hash (PasswordHash.h), a token only as its
// SHA-256: a token is a long random text, which a fast hash keeps as safe. Every change is an
// entry of the people trail, naming who made it.
//
// A store is a view of one open database; it keeps nothing itself, so the server and
// PellidorSettings may change the same file at once (the database's transactions order them).
// Failures of the database are store::CppSQLite3Exception; a change that cannot be made as
// asked (a name taken or unknown, a bad name or role) is PeopleError, whose text is for the
// user who asked.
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
    std::string name;
    labmodel::Role role = labmodel::Role::viewer;
    bool disabled = false;
    SystemClock::time_point created;
    std::optional<SystemClock::time_point> lastLogin;
    // Grows with every change of the password, role or disabled flag: a remembered login of
    // an earlier serial no longer counts.
    std::int64_t serial = 0;
};

struct Token {
    std::string name; // unique among the tokens
    std::string owner; // the account (or the specified login's user) that made it
    labmodel::Role role = labmodel::Role::viewer;
    SystemClock::time_point created;
    std::optional<SystemClock::time_point> expires; // nothing: never
    std::optional<SystemClock::time_point> lastUsed;
    bool revoked = false;

    // Whether the token admits a request at `now`.
    bool usable(SystemClock::time_point now) const { return !revoked && (!expires || now < *expires); }
};

// Who made a change, for the people trail.
struct Actor {
    std::string name; // the login, the account, or "PellidorSettings (<system user>)"
    std::string address; // the client's address; empty for a local program
};

// One change to the people, as the trail keeps it.
struct PeopleChange {
    std::int64_t id = 0;
    SystemClock::time_point at;
    std::string actor;
    std::string address;
    std::string action; // "account added", "account disabled", "account enabled", "account removed",
                        // "role changed", "password reset", "token added", "token revoked"
    std::string subject; // the account's or the token's name
    std::string detail; // e.g. the role given; never a password or a token
};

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
    bool anyAccount();
    // The kept password hash of an enabled account (nothing for a disabled or unknown one).
    std::optional<std::string> passwordHashOf(const std::string& name);

    void addAccount(const std::string& name, labmodel::Role role, const std::string& password, const Actor& actor);
    void setDisabled(const std::string& name, bool disabled, const Actor& actor);
    void setRole(const std::string& name, labmodel::Role role, const Actor& actor);
    void setPassword(const std::string& name, const std::string& password, const Actor& actor);
    // Removes the account and revokes the tokens it made.
    void removeAccount(const std::string& name, const Actor& actor);
    void loggedIn(const std::string& name, SystemClock::time_point at);

    // Makes a token and returns its text, which is kept nowhere: the caller shows it once.
    std::string addToken(const std::string& name, const std::string& owner, labmodel::Role role,
        std::optional<SystemClock::time_point> expires, const Actor& actor);
    std::vector<Token> tokens();
    // The token whose text is `secret` (usable or not); nothing for an unknown text.
    std::optional<Token> tokenOf(const std::string& secret);
    std::optional<Token> token(const std::string& name);
    void revokeToken(const std::string& name, const Actor& actor);
    void tokenUsed(const std::string& name, SystemClock::time_point at);

    // The people trail, newest first.
    std::vector<PeopleChange> changes(std::size_t limit = 200);

private:
    history::StateDatabase& database_;
    unsigned rounds_;
};

} // namespace people
