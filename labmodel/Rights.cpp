/*
 * Builds the requester of an action and decides what that requester may do. The functions ending
 * in Requester combine a person, the proof given and a role; the checks then look at the role, the
 * kind of person or the proof, depending on the question. A refusal function that takes an
 * argument returns an empty text when the request may go on, and otherwise the sentence to show.
 * Comparisons of roles rest on the numeric order of the Role enumerators, which must rise from
 * viewer to admin.
 */
#include "labmodel/Rights.h"

namespace labmodel {

const std::vector<Role>& allRoles()
{
    // Listed from the least role to the greatest; roleChoices shows them in this order, and
    // roleNamed recognizes only the roles listed here.
    static const std::vector<Role> roles { Role::viewer, Role::operator_, Role::admin };
    return roles;
}

const char* roleName(Role role)
{
    switch (role) {
    case Role::viewer:
        return "viewer";
    case Role::operator_:
        return "operator";
    case Role::admin:
        return "admin";
    }
    return "viewer";
}

// The match is exact, so "Admin" or an empty name gives nullopt.
std::optional<Role> roleNamed(std::string_view name)
{
    for (const Role role : allRoles()) {
        if (name == roleName(role))
            return role;
    }
    return std::nullopt;
}

// A name that is not a role falls back to viewer, so a damaged or unknown entry grants no more
// than watching.
Role storedRole(std::string_view name)
{
    return roleNamed(name).value_or(Role::viewer);
}

std::string roleChoices()
{
    std::string text;
    const auto& roles = allRoles();
    for (std::size_t i = 0; i < roles.size(); ++i) {
        // The last separator is "or", the earlier ones commas: "viewer", "operator" or "admin".
        if (i > 0)
            text += i + 1 == roles.size() ? " or " : ", ";
        text += std::string("\"") + roleName(roles[i]) + "\"";
    }
    return text;
}

// Compares by what identifies each kind: the id for an account, the dn for a directory user. The
// display name is never compared, so a changed name does not change whose token it is.
bool samePerson(const Person& a, const Person& b)
{
    if (a.kind != b.kind)
        return false;
    switch (a.kind) {
    case Person::Kind::account:
        return a.accountId == b.accountId;
    case Person::Kind::settingsLogin:
        // The settings login counts as one person, whatever user name it carries.
        return true;
    case Person::Kind::directoryUser:
        return a.dn == b.dn;
    case Person::Kind::nobody:
    case Person::Kind::settingsProgram:
        return false; // nobody owns anything
    }
    return false;
}

Role settingsLoginRole()
{
    return Role::admin;
}

// Accounts and directory users have no role fixed by their kind; they get viewer here, and their
// real role is passed in by the caller of accountRequester or directoryRequester.
Role fixedRole(Person::Kind kind)
{
    switch (kind) {
    case Person::Kind::settingsLogin:
        return settingsLoginRole();
    case Person::Kind::settingsProgram:
        return Role::admin; // a user of the machine who may change the server's files
    case Person::Kind::nobody:
    case Person::Kind::account:
    case Person::Kind::directoryUser:
        break;
    }
    return Role::viewer;
}

// The lesser of the two: an operator token of an admin acts as operator, and an admin token of a
// viewer only as viewer.
Role effectiveRole(Role ownerRole, Role tokenRole)
{
    return static_cast<int>(tokenRole) < static_cast<int>(ownerRole) ? tokenRole : ownerRole;
}

Requester settingsLoginRequester(std::string user)
{
    Requester requester;
    requester.person = { Person::Kind::settingsLogin, 0, std::move(user) };
    requester.proof = Proof::settingsLogin;
    requester.role = settingsLoginRole();
    return requester;
}

Requester accountRequester(std::int64_t accountId, std::string name, Role role)
{
    Requester requester;
    requester.person = { Person::Kind::account, accountId, std::move(name) };
    requester.proof = Proof::password;
    requester.role = role;
    return requester;
}

Requester tokenRequester(const Person& owner, Role ownerRole, TokenUsed token, Role tokenRole)
{
    Requester requester;
    // The person stays the token's owner, so samePerson finds the owner's tokens; only the proof
    // tells that a token was used.
    requester.person = owner;
    requester.proof = Proof::token;
    requester.token = std::move(token);
    requester.role = effectiveRole(ownerRole, tokenRole);
    return requester;
}

Requester programRequester(const std::string& program, const std::string& systemUser)
{
    Requester requester;
    requester.person = { Person::Kind::settingsProgram, 0, program + " (" + systemUser + ")" };
    requester.proof = Proof::localProgram;
    requester.role = fixedRole(Person::Kind::settingsProgram);
    requester.source = program;
    return requester;
}

Requester directoryRequester(std::string name, std::string dn, Role role)
{
    Requester requester;
    requester.person = { Person::Kind::directoryUser, 0, std::move(name), std::move(dn) };
    requester.proof = Proof::password;
    requester.role = role;
    return requester;
}

// An empty list gives nullopt rather than viewer, which leaves the caller to decide what having no
// role means.
std::optional<Role> highestRole(const std::vector<Role>& roles)
{
    std::optional<Role> highest;
    for (const Role role : roles) {
        if (!highest || static_cast<int>(role) > static_cast<int>(*highest))
            highest = role;
    }
    return highest;
}

const char* personKindName(Person::Kind kind)
{
    switch (kind) {
    case Person::Kind::directoryUser:
        return "directory";
    case Person::Kind::nobody:
        return "";
    case Person::Kind::settingsLogin:
        return "login";
    case Person::Kind::account:
        return "account";
    case Person::Kind::settingsProgram:
        return "program";
    }
    return "";
}

ActorRecord actorRecordOf(const Requester& requester)
{
    ActorRecord actor;
    actor.kind = personKindName(requester.person.kind);
    actor.name = requester.person.name;
    // The id and the dn are filled only for the kind they belong to; otherwise they stay 0 and
    // empty.
    actor.accountId = requester.person.kind == Person::Kind::account ? requester.person.accountId : 0;
    actor.dn = requester.person.kind == Person::Kind::directoryUser ? requester.person.dn : std::string();
    if (requester.token) {
        actor.tokenId = requester.token->id;
        actor.tokenName = requester.token->name;
    }
    return actor;
}

std::string actorText(const ActorRecord& actor)
{
    // An id of 0 means no token was used, so nothing is appended.
    const std::string token = actor.tokenId > 0 ? " with the token " + actor.tokenName : std::string();
    if (actor.kind == personKindName(Person::Kind::settingsLogin))
        return "the settings login " + actor.name + token;
    if (actor.kind.empty() && actor.name.empty())
        return "nobody";
    // The dn is shown beside the name because two directory users can share a name.
    if (!actor.dn.empty())
        return actor.name + " (" + actor.dn + ")" + token;
    return actor.name + token;
}

std::string actorText(const Requester& requester)
{
    return actorText(actorRecordOf(requester));
}

const char* proofName(Proof proof)
{
    switch (proof) {
    case Proof::none:
        return "";
    case Proof::settingsLogin:
        return "login";
    case Proof::password:
        return "account";
    case Proof::token:
        return "token";
    case Proof::localProgram:
        return "program";
    }
    return "";
}

bool mayWatch(const Requester& requester)
{
    return requester.person.kind != Person::Kind::nobody;
}

bool mayOperate(Role role)
{
    return role == Role::operator_ || role == Role::admin;
}

bool mayAdminister(Role role)
{
    return role == Role::admin;
}

// An equal role may be given: an operator may grant operator or viewer, but not admin.
bool mayGrant(Role holder, Role given)
{
    return static_cast<int>(given) <= static_cast<int>(holder);
}

std::string operateRefusal(Role role)
{
    if (mayOperate(role))
        return {};
    return "Your login may only watch: Pause and Stop need an operator's or an administrator's login.";
}

std::string administerRefusal(const Requester& requester)
{
    if (mayAdminister(requester.role))
        return {};
    return "Only an administrator's login manages accounts and tokens; yours may not.";
}

std::string tokenMakerRefusal(const Requester& requester)
{
    if (requester.proof == Proof::token)
        return "A token cannot make tokens: log in with your account's password to make one.";
    // A token's role is checked against its owner's, which the directory tells only at a login.
    if (requester.person.kind == Person::Kind::directoryUser)
        return "A directory login cannot make tokens: ask an administrator for one.";
    return {};
}

std::string tokenRefusal(const Requester& requester, Role given)
{
    // Whether the requester may make tokens at all is settled before the role is compared, so a
    // token is told that it cannot make tokens even when the role asked for is low enough.
    if (std::string refusal = tokenMakerRefusal(requester); !refusal.empty())
        return refusal;
    if (!mayGrant(requester.role, given))
        return std::string("Your role is ") + roleName(requester.role)
            + ": a token you make may have that role or a lesser one, not " + roleName(given) + ".";
    return {};
}

bool mayManageToken(const Requester& requester, const Person& owner)
{
    // An administrator may manage anyone's token; others only those whose owner samePerson
    // matches, which is never so for a program.
    return mayAdminister(requester.role) || samePerson(requester.person, owner);
}

std::string manageTokenRefusal()
{
    return "You may revoke the tokens you made; this one is another's.";
}

// Judged by the proof and not by the role: an admin's token is turned away, while a password login
// passes here even as viewer, since the role is checked by operateRefusal.
std::string signerRefusal(const Requester& requester)
{
    switch (requester.proof) {
    case Proof::token:
        return "A token cannot sign a Stop: a person must sign it, logged in with their own password.";
    case Proof::localProgram:
    case Proof::none:
        return "A Stop must be signed by a person logged in with their password.";
    case Proof::settingsLogin:
    case Proof::password:
        break;
    }
    return {};
}

// A role that may operate gets the slot's own actions unchanged, including any the slot refuses.
// For a viewer both are replaced, so the reason shown is the role's and not the slot's.
Actions actionsFor(const Actions& slot, Role role)
{
    if (mayOperate(role))
        return slot;
    const Action refused { false, operateRefusal(role) };
    return { refused, refused };
}

} // namespace labmodel
