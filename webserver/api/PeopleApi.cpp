/*
 * Answers who is asking, manages accounts and API tokens, lists the changes made to them and the
 * directory's users, and gives the administration page. install() registers one function for a set
 * of path prefixes, and answer() finds the method in the routes() table. Methods that need the
 * database go through withStore(), which makes an AccountStore for that one request and turns its
 * exceptions into error answers. A change is checked first, then written through the store, then
 * announced with changed_, and except for a removal the record is read again for the answer.
 */
#include "webserver/api/PeopleApi.h"

#include "history/StateDatabase.h"
#include "json/Json.h"
#include "labmodel/Rights.h"
#include "labmodel/Times.h"
#include "people/AccountStore.h"
#include "store/CppSQLite3Exception.h"
#include "webframework/Assets.h"
#include "webframework/Html.h"
#include "webframework/ServerControllerBase.h"
#include "webframework/SessionDataBase.h"
#include "webserver/ServerController.h"
#include "webserver/SessionData.h"
#include "webserver/api/ApiAnswers.h"
#include "webserver/api/SlotJson.h"

#include <boost/beast/http/field.hpp>
#include <boost/beast/http/status.hpp>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <variant>

namespace http = boost::beast::http;

namespace webserver {

namespace {

using webframework::Request;
using webframework::Response;

// Upper limit of "days" in addToken(), a double because it is compared with the number as read
// from JSON. The refusal there spells out 3650 in its text, so the two must change together.
constexpr double kLongestTokenDays = 3650;


// One 503 for every way the database can be missing or fail. With a reason the first sentence ends
// "is unavailable: reason."; with an empty one the colon goes too and it ends "is unavailable."
// The Retry-After field is in seconds.
Response unavailable(const Request& request, std::string_view reason)
{
    Response response = errorAnswer(request, http::status::service_unavailable, "people unavailable",
        "The server's own database, which keeps the accounts and tokens, is unavailable"
            + (reason.empty() ? std::string() : ": " + std::string(reason))
            + ". Logins with the server's own user go on; this comes back by itself once the database can be used "
              "again.");
    response.set(http::field::retry_after, "15");
    return response;
}

// Takes no request: who is asking is looked up by requesterOfRequest, with "api" as the source.
// Call it while the request is being answered, not from work put off until later.
labmodel::Requester requester()
{
    return requesterOfRequest("api");
}

// Writes a value alone, so the caller must have written the key just before; an empty time becomes
// null and the key stays in the answer.
json::Writer& timeOrNull(json::Writer& json, const std::optional<people::SystemClock::time_point>& at)
{
    return at ? json.text(labmodel::utcText(*at)) : json.null();
}

// Writes a whole object, opened and closed, so it can stand as an array element in listAccounts()
// or alone in accountJson(). No password or anything derived from one is among the keys.
void writeAccount(json::Writer& json, const people::Account& account)
{
    json.beginObject();
    json.key("id").number(static_cast<long>(account.id));
    json.key("name").text(account.name);
    json.key("role").text(labmodel::roleName(account.role));
    json.key("disabled").boolean(account.disabled);
    json.key("created").text(labmodel::utcText(account.created));
    json.key("lastLogin");
    timeOrNull(json, account.lastLogin);
    json.endObject();
}

// A token's fields, never its text (the server does not keep it). Opens the object and leaves
// it open, so that a new token's answer can add the text.
void writeTokenFields(json::Writer& json, const people::Token& token)
{
    const auto now = people::SystemClock::now();
    json.beginObject();
    json.key("id").number(static_cast<long>(token.id));
    json.key("name").text(token.name);
    json.key("owner");
    personText(json, token.owner.name);
    json.key("ownerKind").text(labmodel::personKindName(token.owner.kind));
    json.key("ownerId");
    // An account id has a meaning just for an owner that is an account. Other kinds of owner get
    // null, so that a client does not take a leftover number for an account's id.
    if (token.owner.kind == labmodel::Person::Kind::account)
        json.number(static_cast<long>(token.owner.accountId));
    else
        json.null();
    json.key("role").text(labmodel::roleName(token.role));
    json.key("created").text(labmodel::utcText(token.created));
    json.key("expires");
    timeOrNull(json, token.expires);
    json.key("lastUsed");
    timeOrNull(json, token.lastUsed);
    json.key("revoked").boolean(token.revoked);
    json.key("usable").boolean(token.usable(now));
}

std::string accountJson(const people::Account& account)
{
    json::Writer json;
    writeAccount(json, account);
    return json.take();
}

using Body = std::map<std::string, json::Scalar>;

// A member of the body that must be a text; nothing when it is missing or is something else.
std::optional<std::string> textMember(const Body& body, const char* name)
{
    // A member of the wrong type counts as missing: {"name": 5} gives nothing, and the caller
    // answers as if no name had been sent. An empty text does count as given and is passed on.
    const auto found = body.find(name);
    if (found == body.end() || !std::holds_alternative<std::string>(found->second))
        return std::nullopt;
    return std::get<std::string>(found->second);
}

Response badBody(const Request& request, std::string_view what)
{
    return errorAnswer(request, http::status::bad_request, "bad body", what);
}

// The role a body names: nothing when it names none of the three.
std::optional<labmodel::Role> roleMember(const Body& body)
{
    // A missing role, one that is not a text and one with an unknown name all come back as
    // nothing, which is why the callers answer all three with roleWanted().
    const auto text = textMember(body, "role");
    return text ? labmodel::roleNamed(*text) : std::nullopt;
}

std::string roleWanted()
{
    // The choices come from labmodel, so the message keeps in step with the roles that roleNamed()
    // is meant to accept.
    return "Give \"role\": " + labmodel::roleChoices() + ".";
}

// The store's failures: the database's, and a change it cannot make as asked.
template <typename F> Response guarded(const Request& request, F&& work)
{
    // A PeopleError means the request asked for something the store refuses, hence 400 with the
    // store's own words; the two database exceptions mean 503, worth trying again. Other
    // exceptions pass through to the caller. Work that throws leaves at that point, so a changed_
    // call placed after the store's write is skipped when the write fails.
    try {
        return work();
    } catch (const people::PeopleError& e) {
        return errorAnswer(request, http::status::bad_request, "not changed", e.what());
    } catch (const store::CppSQLite3Exception& e) {
        return unavailable(request, e.what());
    } catch (const history::StateDatabaseError& e) {
        return unavailable(request, e.what());
    }
}

} // namespace

// An empty database source is allowed and makes withStore() answer 503. The changed function is
// called without such a test after each change, so it must hold something callable. passwordRounds
// is handed to every AccountStore made here.
PeopleApi::PeopleApi(DatabaseSource database, std::function<void()> changed, unsigned passwordRounds)
    : database_(std::move(database))
    , changed_(std::move(changed))
    , passwordRounds_(passwordRounds)
{
}

// Each row gives the verb, the path, the right it needs and the method. A {name} in a path reaches
// the method as call.name. The rows with Right::handler leave the decision to the method, so a
// method listed that way must check the requester itself, as the three token methods do.
std::span<const Route<PeopleApi>> PeopleApi::routes()
{
    using enum boost::beast::http::verb;
    // Static, because the span returned points into this table and must stay valid after the call.
    static const Route<PeopleApi> table[] = {
        { get, "/api/v1/me", Right::watch, &PeopleApi::me },
        { get, "/admin", Right::administer, &PeopleApi::adminPage },
        { get, "/api/v1/accounts", Right::administer, &PeopleApi::listAccounts },
        { post, "/api/v1/accounts", Right::administer, &PeopleApi::addAccount },
        { post, "/api/v1/accounts/{name}/disable", Right::administer, &PeopleApi::disableAccount },
        { post, "/api/v1/accounts/{name}/enable", Right::administer, &PeopleApi::enableAccount },
        { post, "/api/v1/accounts/{name}/remove", Right::administer, &PeopleApi::removeAccount },
        { post, "/api/v1/accounts/{name}/role", Right::administer, &PeopleApi::setRole },
        { post, "/api/v1/accounts/{name}/password", Right::administer, &PeopleApi::setPassword },
        // Anyone may make tokens within their own role, and see and revoke their own.
        { get, "/api/v1/tokens", Right::handler, &PeopleApi::listTokens },
        { post, "/api/v1/tokens", Right::handler, &PeopleApi::addToken },
        { post, "/api/v1/tokens/{name}/revoke", Right::handler, &PeopleApi::revokeToken },
        { get, "/api/v1/people/trail", Right::administer, &PeopleApi::trail },
        { get, "/api/v1/directory/users", Right::administer, &PeopleApi::directoryUsers },
    };
    return table;
}

void PeopleApi::install(webframework::ServerControllerBase& controller)
{
    // The function keeps a bare this, so the PeopleApi must live as long as the controller may
    // still call it.
    const auto answer
        = [this](const Request& request, const webframework::Client& client) { return this->answer(request, client); };
    // Each path in routes() begins with one of these prefixes. A new route outside them also needs
    // its prefix here, or this registration does not bring its requests to answer().
    for (const std::string_view prefix : { "/api/v1/me", "/api/v1/accounts", "/api/v1/tokens", "/api/v1/people/",
             "/api/v1/directory/", "/admin" })
        controller.addService(std::string(prefix), answer);
}

namespace {

// The administration page refuses in the look of the server's other message pages: a browser opened it.
Response adminRefused(const Request& request, const std::string& refusal)
{
    const webframework::MessagePage page { .brand = kProductName, .heading = "Accounts and tokens",
        .message = refusal, .moreHtml = {}, .links = { { "Lab overview", "/overview" }, { "Device list", "/" } },
        .charset = "utf-8" };
    return pageAnswer(request, http::status::forbidden, webframework::render(page));
}

} // namespace

Response PeopleApi::answer(const Request& request, const webframework::Client& client)
{
    return answerByRoutes(routes(), *this, request, client, &adminRefused);
}

// Runs work with a store that lives for this call alone; work must not keep a reference to it. The
// database is asked for anew on each request, so one that was unavailable is used as soon as the
// source gives it again. With no database, work is not run at all.
template <typename F> Response PeopleApi::withStore(const Request& request, F&& work)
{
    const auto database = database_ ? database_() : nullptr;
    if (!database)
        return unavailable(request, {});
    return guarded(request, [&] {
        people::AccountStore store(*database, passwordRounds_);
        return work(store);
    });
}

// Tells the pages who is logged in and what they may do, so that they can show or hide their
// controls. It does not open the account store, and what it says grants nothing: the other methods
// and the route table decide for themselves.
Response PeopleApi::me(const Call& call)
{
    const Request& request = call.request;
    const labmodel::Requester who = requester();
    // An empty text means allowed, as with the other refusal functions here; the same text serves
    // below as both "allowed" and "reason", so the two cannot disagree.
    const std::string refusal = labmodel::operateRefusal(who.role);
    json::Writer json;
    json.beginObject();
    json.key("name");
    personText(json, who.person.name);
    json.key("kind").text(labmodel::personKindName(who.person.kind));
    json.key("accountId");
    if (who.person.kind == labmodel::Person::Kind::account)
        json.number(static_cast<long>(who.person.accountId));
    else
        json.null();
    json.key("role").text(labmodel::roleName(who.role));
    json.key("via").text(labmodel::proofName(who.proof));
    json.key("token");
    if (who.token) {
        json.beginObject();
        json.key("id").number(static_cast<long>(who.token->id));
        json.key("name").text(who.token->name);
        json.endObject();
    } else {
        json.null();
    }
    json.key("mayOperate").boolean(labmodel::mayOperate(who.role));
    json.key("mayAdminister").boolean(labmodel::mayAdminister(who.role));
    writeRegional(json); // the pages write every date as the server's regional settings do
    json.key("operate").beginObject();
    json.key("allowed").boolean(refusal.empty());
    json.key("reason").textOrNull(refusal.empty() ? std::nullopt : std::optional<std::string>(refusal));
    json.endObject();
    json.key("roles").beginArray();
    for (const labmodel::Role role : labmodel::allRoles()) {
        json.beginObject();
        json.key("name").text(labmodel::roleName(role));
        // Asks the very function that addToken() refuses with, so the roles offered here are the
        // ones a token request would pass for.
        json.key("mayGrant").boolean(labmodel::tokenRefusal(who, role).empty());
        json.endObject();
    }
    json.endArray();
    // What the lab's rules ask of a Pause and a Stop, only where they ask for anything; a
    // requester that cannot sign is told why.
    const labmodel::CommandNeeds pause = labmodel::needsOf(rules_, labmodel::Command::pause);
    // When either command asks for something, both are written under "requests"; when neither
    // does, the key is left out. The signer's refusal is worked out for a Stop that needs a
    // signature, and is null when the requester can sign.
    const labmodel::CommandNeeds stop = labmodel::needsOf(rules_, labmodel::Command::stop);
    if (pause.any() || stop.any()) {
        const auto needs = [&json](const char* name, const labmodel::CommandNeeds& asked, const std::string& signing) {
            json.key(name).beginObject();
            json.key("reason").boolean(asked.reason);
            json.key("password").boolean(asked.signature);
            json.key("refusal").textOrNull(signing.empty() ? std::nullopt : std::optional<std::string>(signing));
            json.endObject();
        };
        json.key("requests").beginObject();
        needs("pause", pause, {});
        needs("stop", stop, stop.signature ? labmodel::signerRefusal(who) : std::string());
        json.endObject();
    }
    json.endObject();
    return jsonAnswer(request, http::status::ok, json.take());
}

Response PeopleApi::adminPage(const Call& call)
{
    const webframework::Asset* page = webframework::findAsset("admin.html");
    return pageAnswer(call.request, http::status::ok, page ? std::string(page->data) : std::string());
}

Response PeopleApi::listAccounts(const Call& call)
{
    return withStore(call.request, [&](people::AccountStore& store) {
        json::Writer json;
        json.beginObject().key("accounts").beginArray();
        for (const auto& account : store.accounts())
            writeAccount(json, account);
        json.endArray().endObject();
        return jsonAnswer(call.request, http::status::ok, json.take());
    });
}

Response PeopleApi::addAccount(const Call& call)
{
    return withStore(call.request, [&](people::AccountStore& store) { return addAccount(call.request, store); });
}

// The five changes share one path: the word given here picks the branch in changeAccount(), and
// must match one that is tested there, since the last branch takes whatever is left as a password
// change.
Response PeopleApi::disableAccount(const Call& call) { return changeAccount(call, "disable"); }
Response PeopleApi::enableAccount(const Call& call) { return changeAccount(call, "enable"); }
Response PeopleApi::removeAccount(const Call& call) { return changeAccount(call, "remove"); }
Response PeopleApi::setRole(const Call& call) { return changeAccount(call, "role"); }
Response PeopleApi::setPassword(const Call& call) { return changeAccount(call, "password"); }

Response PeopleApi::changeAccount(const Call& call, std::string_view action)
{
    return withStore(call.request,
        [&](people::AccountStore& store) { return changeAccount(call.request, store, call.name, action); });
}

// All checks come before the write, and the first one that fails gives the answer: body, name,
// role, password, the password rules, then the name being taken. A request with several mistakes
// hears of one at a time.
Response PeopleApi::addAccount(const Request& request, people::AccountStore& store)
{
    const auto body = json::readObject(request.body());
    if (!body)
        return badBody(request, "Send a JSON object {\"name\": ..., \"role\": ..., \"password\": ...}.");
    const auto name = textMember(*body, "name");
    const auto password = textMember(*body, "password");
    const auto role = roleMember(*body);
    if (!name)
        return badBody(request, "Give the account's \"name\".");
    if (!role)
        return badBody(request, roleWanted());
    if (!password)
        return badBody(request, "Give the account's \"password\".");
    if (const auto why = people::passwordRefusal(*password); !why.empty())
        return badBody(request, why);
    if (store.account(*name))
        return errorAnswer(request, http::status::conflict, "name taken", "There is an account named " + *name + " already.");
    store.addAccount(*name, *role, *password, requester());
    // Comes after the store has taken the account, so whoever is told can already read the new
    // state.
    changed_();
    // Read again for what the store filled in, such as the id and the time of creation. If the
    // account is already gone by now, the answer is still 201, with an empty object.
    const auto added = store.account(*name);
    return jsonAnswer(request, http::status::created, added ? accountJson(*added) : "{}");
}

Response PeopleApi::changeAccount(
    const Request& request, people::AccountStore& store, const std::string& name, std::string_view action)
{
    // A name no account can have is not echoed: it may be any bytes at all.
    if (!people::validName(name))
        return errorAnswer(request, http::status::not_found, "no such account", "There is no account of that name.");
    // Looked up before the body is read, so an unknown account gives 404 even when the body is bad
    // too.
    if (!store.account(name))
        return errorAnswer(request, http::status::not_found, "no such account", "There is no account named " + name + ".");
    const people::Actor actor = requester();
    if (action == "disable" || action == "enable") {
        // One store call serves both words: "disable" passes true and "enable" passes false.
        // Neither looks at the request's body.
        store.setDisabled(name, action == "disable", actor);
    } else if (action == "remove") {
        // Returns from within the branch, with its own changed_ call, because the shared ending
        // below reads the account again and would answer 404 for one just removed.
        store.removeAccount(name, actor);
        changed_();
        json::Writer json;
        json.beginObject().key("removed").text(name).endObject();
        return jsonAnswer(request, http::status::ok, json.take());
    } else {
        // Stays empty when the body is not a JSON object; both branches then answer as for a
        // missing member, naming what to send.
        const auto body = json::readObject(request.body());
        if (action == "role") {
            const auto role = body ? roleMember(*body) : std::nullopt;
            if (!role)
                return badBody(request, roleWanted());
            store.setRole(name, *role, actor);
        } else {
            const auto password = body ? textMember(*body, "password") : std::nullopt;
            if (!password)
                return badBody(request, "Give the new \"password\".");
            if (const auto why = people::passwordRefusal(*password); !why.empty())
                return badBody(request, why);
            store.setPassword(name, *password, actor);
        }
    }
    changed_();
    const auto changed = store.account(name);
    if (!changed) // removed meanwhile by another hand
        return errorAnswer(request, http::status::not_found, "no such account", "There is no account named " + name + ".");
    return jsonAnswer(request, http::status::ok, accountJson(*changed));
}

Response PeopleApi::listTokens(const Call& call)
{
    return withStore(call.request, [&](people::AccountStore& store) {
        // An administrator sees every token; anyone else the ones they made.
        const labmodel::Requester who = requester();
        json::Writer json;
        json.beginObject().key("tokens").beginArray();
        for (const auto& token : store.tokens()) {
            // The filter is what keeps the list to the requester's own tokens, since the route
            // itself lets the handler decide. revokeToken() uses the same test, so a token shown
            // here is one its reader may also revoke.
            if (labmodel::mayManageToken(who, token.owner)) {
                writeTokenFields(json, token);
                json.endObject();
            }
        }
        json.endArray().endObject();
        return jsonAnswer(call.request, http::status::ok, json.take());
    });
}

Response PeopleApi::addToken(const Call& call)
{
    return withStore(call.request, [&](people::AccountStore& store) { return addToken(call.request, store); });
}

Response PeopleApi::revokeToken(const Call& call)
{
    return withStore(call.request, [&](people::AccountStore& store) { return revokeToken(call.request, store, call.name); });
}

// Two separate refusals guard this: tokenMakerRefusal() asks whether this requester may make
// tokens at all, before the body is read, and tokenRefusal() whether they may give the role asked
// for, which needs the body.
Response PeopleApi::addToken(const Request& request, people::AccountStore& store)
{
    const labmodel::Requester who = requester();
    // A token is for a script or a screen: the person who hands it out logs in with a password.
    if (const std::string refusal = labmodel::tokenMakerRefusal(who); !refusal.empty())
        return errorAnswer(request, http::status::forbidden, "not allowed", refusal);
    const auto body = json::readObject(request.body());
    if (!body)
        return badBody(request, "Send a JSON object {\"name\": ..., \"role\": ..., \"days\": ...}.");
    const auto name = textMember(*body, "name");
    const auto role = roleMember(*body);
    if (!name)
        return badBody(request, "Give the token's \"name\".");
    if (!role)
        return badBody(request, roleWanted());
    // Stays empty, for a token that does not expire, when "days" is missing or null. Otherwise 30
    // becomes 720 hours from now; 0, 1.5, 3651 and the text "30" are refused. The range is checked
    // before the cast to long, so the cast and the product cannot overflow.
    std::optional<people::SystemClock::time_point> expires;
    if (const auto days = body->find("days"); days != body->end() && !std::holds_alternative<std::nullptr_t>(days->second)) {
        const double* count = std::get_if<double>(&days->second);
        if (!count || *count < 1 || *count > kLongestTokenDays || std::floor(*count) != *count)
            return badBody(request, "\"days\" is a whole number from 1 to 3650, or null for a token that does not expire.");
        expires = people::SystemClock::now() + std::chrono::hours(24 * static_cast<long>(*count));
    }
    if (const std::string refusal = labmodel::tokenRefusal(who, *role); !refusal.empty())
        return errorAnswer(request, http::status::forbidden, "not allowed", refusal);
    if (store.token(*name))
        return errorAnswer(request, http::status::conflict, "name taken", "There is a token named " + *name + " already.");
    // The text of the new token, which this one answer carries: the listing has just the token's
    // other fields, so a client that loses it must make another token.
    const std::string secret = store.addToken(*name, who.person, *role, expires, who);
    changed_();
    const auto added = store.token(*name);
    if (!added)
        return errorAnswer(request, http::status::not_found, "no such token", "The token was revoked meanwhile.");
    json::Writer json;
    // Leaves the object open, which lets the "token" key follow; endObject() below closes it.
    writeTokenFields(json, *added);
    json.key("token").text(secret);
    json.endObject();
    return jsonAnswer(request, http::status::created, json.take());
}

Response PeopleApi::revokeToken(const Request& request, people::AccountStore& store, const std::string& name)
{
    if (!people::validName(name))
        return errorAnswer(request, http::status::not_found, "no such token", "There is no token of that name.");
    const auto token = store.token(name);
    if (!token)
        return errorAnswer(request, http::status::not_found, "no such token", "There is no token named " + name + ".");
    const labmodel::Requester who = requester();
    // The route does not check the right, so this line does. It needs the token's owner, and so
    // comes after the lookup.
    if (!labmodel::mayManageToken(who, token->owner))
        return errorAnswer(request, http::status::forbidden, "not allowed", labmodel::manageTokenRefusal());
    store.revokeToken(name, who);
    changed_();
    const auto revoked = store.token(name);
    json::Writer json;
    writeTokenFields(json, revoked ? *revoked : *token);
    json.endObject();
    return jsonAnswer(request, http::status::ok, json.take());
}

// Lists the recorded changes in the order the store gives them, without a limit or a filter from
// the query. Administrators alone reach it, by the route's right.
Response PeopleApi::trail(const Call& call)
{
    const Request& request = call.request;
    return withStore(request, [&](people::AccountStore& store) {
        json::Writer json;
        json.beginObject().key("changes").beginArray();
        for (const auto& change : store.changes()) {
            json.beginObject();
            json.key("at").text(labmodel::utcText(change.at));
            actorKeys(json, "actor", change.actor);
            json.key("address").text(change.address);
            json.key("action").text(change.action);
            json.key("subject").text(change.subject);
            json.key("detail").text(change.detail);
            json.endObject();
        }
        json.endArray().endObject();
        return jsonAnswer(request, http::status::ok, json.take());
    });
}

// Shows the directory's settings beside the users the store knows from it. The users come from the
// server's own database and not from asking the directory, so they are listed even when
// "configured" is false or there is a problem.
Response PeopleApi::directoryUsers(const Call& call)
{
    const Request& request = call.request;
    return withStore(request, [&](people::AccountStore& store) {
        json::Writer json;
        json.beginObject();
        json.key("configured").boolean(directory_.configured);
        // Null unless a directory is configured; "problem" is null as well when its text is empty,
        // so a client can take any text there as a real message.
        json.key("url").textOrNull(directory_.configured ? std::optional(directory_.url) : std::nullopt);
        json.key("problem").textOrNull(
            directory_.configured && !directory_.problem.empty() ? std::optional(directory_.problem) : std::nullopt);
        json.key("users").beginArray();
        for (const auto& user : store.directoryUsers()) {
            json.beginObject();
            json.key("dn").text(user.dn);
            json.key("name").text(user.name);
            json.key("role").text(labmodel::roleName(user.role));
            json.key("group").text(user.group);
            json.key("lastLogin").text(labmodel::utcText(user.lastLogin));
            json.endObject();
        }
        json.endArray().endObject();
        return jsonAnswer(request, http::status::ok, json.take());
    });
}

} // namespace webserver
