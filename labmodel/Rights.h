// Who asks, and what they may do. Every request is served for one Requester, made once when
// its credentials were verified: the person it acts for (the settings row's login, an account
// known by its id, or PellidorSettings run by a user of the machine), how it proved itself, and
// the role it holds now. A token is not a person: it acts for the one who made it, with the
// lower of its own role and its maker's current one. Names are for people to read; every
// decision compares ids and roles, here.
//
// Every face asks here, as it asks SlotReading.h what a slot takes: the pages, the API, the
// overview, the admin page and PellidorSettings show the one reason below.
#pragma once

#include "labmodel/SlotReading.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace labmodel {

enum class Role {
    viewer, // watches: the pages, the overview, the API's reads, the history and the trail
    operator_, // also asks for Pause and Stop
    admin, // also manages the accounts and the tokens
};

// The roles from the least to the most.
const std::vector<Role>& allRoles();
// "viewer", "operator", "admin".
const char* roleName(Role role);
// The role of a name roleName gives; nothing for any other text.
std::optional<Role> roleNamed(std::string_view name);
// The role of a name as kept in a file: a text this program does not know gives the least.
Role storedRole(std::string_view name);
// "viewer", "operator" or "admin": the names for a person who has to give one.
std::string roleChoices();

// Who a request acts for.
struct Person {
    enum class Kind {
        nobody, // no login: refused everything but watching
        settingsLogin, // the settings row's user: the server's own login, every right
        account, // an account of this server
        settingsProgram, // PellidorSettings, run on the machine by a user of it
        directoryUser, // a person of the institution's directory, known by the entry's DN
    };
    Person() = default;
    Person(Kind kind_, std::int64_t accountId_, std::string name_, std::string dn_ = {})
        : kind(kind_)
        , accountId(accountId_)
        , name(std::move(name_))
        , dn(std::move(dn_))
    {
    }

    Kind kind = Kind::nobody;
    std::int64_t accountId = 0; // an account's, given once and never again
    std::string name; // for people to read: the login's user, the account's name, the program and its user
    std::string dn; // a directory user's entry
};

// Whether two persons are the same one: accounts by their ids, the settings login as such.
bool samePerson(const Person& a, const Person& b);

// How the requester proved who it is.
enum class Proof {
    none,
    settingsLogin, // the settings row's user and password
    password, // an account's name and password
    token, // a token made by the person
    localProgram, // a program on the machine, with the rights of the user who ran it
};

struct TokenUsed {
    std::int64_t id = 0;
    std::string name;
};

struct Requester {
    Person person;
    Proof proof = Proof::none;
    std::optional<TokenUsed> token; // with Proof::token
    Role role = Role::viewer; // what it may do now: the token's and its owner's lower
    std::string address; // the client's; empty for a local program
    std::string source; // the face it came through: "page", "api", "PellidorSettings"
};

// The requesters the server makes.
Requester settingsLoginRequester(std::string user);
Requester accountRequester(std::int64_t accountId, std::string name, Role role);
Requester tokenRequester(const Person& owner, Role ownerRole, TokenUsed token, Role tokenRole);
// PellidorSettings, as `systemUser` ran it: an administrator of the machine's own.
Requester programRequester(const std::string& program, const std::string& systemUser);
// A directory user, by the name typed and the entry's DN, with the role its groups give.
Requester directoryRequester(std::string name, std::string dn, Role role);
// The highest of the roles the groups give; nothing for none.
std::optional<Role> highestRole(const std::vector<Role>& roles);

// The settings row's login holds every right.
Role settingsLoginRole();
// The role of a person who is no account, whose role is not kept anywhere: the settings login
// and PellidorSettings hold every right, nobody the least.
Role fixedRole(Person::Kind kind);
// What a token may do: never more than its owner may now.
Role effectiveRole(Role ownerRole, Role tokenRole);

// Who asked, as a trail keeps it: the kind and the ids tell who, the names are as they were.
struct ActorRecord {
    std::string kind; // personKindName's word
    std::string name; // the person's
    std::int64_t accountId = 0; // an account's; 0 for none
    std::int64_t tokenId = 0; // the token it used; 0 for none
    std::string tokenName;
    std::string dn; // a directory user's entry; empty for others
};
// "login", "account", "program", "directory"; "" for nobody.
const char* personKindName(Person::Kind kind);
ActorRecord actorRecordOf(const Requester& requester);

// Who asked, for a trail and the person line: "ann", "ann with the token wall-3", "the
// settings login labuser", "PellidorSettings (root)", "ann (uid=ann,ou=people,dc=lab)".
std::string actorText(const ActorRecord& actor);
std::string actorText(const Requester& requester);
// The proof's word in the API: "login", "account", "token", "program"; "" for none.
const char* proofName(Proof proof);

bool mayWatch(const Requester& requester);
bool mayOperate(Role role);
bool mayAdminister(Role role);
// Whether a holder of `holder` may hand out `given` (a person making a token).
bool mayGrant(Role holder, Role given);

// Why a role may not ask for Pause or Stop; empty when it may.
std::string operateRefusal(Role role);
// Why a requester may not manage accounts and tokens; empty when it may.
std::string administerRefusal(const Requester& requester);
// Why a requester may make no token at all; empty when it may make some. A token makes none:
// the person who hands one out logs in with a password.
std::string tokenMakerRefusal(const Requester& requester);
// Why a requester may not make a token of `given`; empty when it may.
std::string tokenRefusal(const Requester& requester, Role given);
// Whether a requester sees, and may revoke, a token of `owner`: an administrator every one,
// anyone else the ones they made.
bool mayManageToken(const Requester& requester, const Person& owner);
std::string manageTokenRefusal();

// The slot's requests as the requester may ask for them: the slot's own, or both refused with
// the role's reason.
Actions actionsFor(const Actions& slot, Role role);

// Why a requester cannot sign a Stop with their password: empty when it can. A token is no
// person, and the program on the machine has no password of the server's to give.
std::string signerRefusal(const Requester& requester);

} // namespace labmodel
