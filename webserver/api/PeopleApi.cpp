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

#include <boost/beast/http/field.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/verb.hpp>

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

constexpr std::string_view kMe = "/api/v1/me";
constexpr std::string_view kAccounts = "/api/v1/accounts";
constexpr std::string_view kTokens = "/api/v1/tokens";
constexpr std::string_view kPeopleTrail = "/api/v1/people/trail";
constexpr std::string_view kDirectoryUsers = "/api/v1/directory/users";
constexpr std::string_view kAdmin = "/admin";
constexpr double kLongestTokenDays = 3650;

Response notFound(const Request& request)
{
    return errorAnswer(request, http::status::not_found, "not found", "There is no such resource.");
}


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

labmodel::Requester requester()
{
    return requesterOfRequest("api");
}

json::Writer& timeOrNull(json::Writer& json, const std::optional<people::SystemClock::time_point>& at)
{
    return at ? json.text(labmodel::utcText(*at)) : json.null();
}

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

// %XX in a name of the path, decoded; nothing for a malformed escape.
std::optional<std::string> percentDecoded(std::string_view text)
{
    std::string decoded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            decoded += text[i];
            continue;
        }
        const auto digit = [](char c) {
            return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        };
        if (i + 2 >= text.size())
            return std::nullopt;
        const int high = digit(text[i + 1]);
        const int low = digit(text[i + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        decoded += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return decoded;
}

// "{name}/{action}" of a path below a collection: the decoded name and the action.
struct ItemPath {
    std::string name;
    std::string_view action;
};

std::optional<ItemPath> itemOf(std::string_view rest)
{
    if (!rest.starts_with('/'))
        return std::nullopt;
    rest.remove_prefix(1);
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos || slash == 0)
        return std::nullopt;
    const auto name = percentDecoded(rest.substr(0, slash));
    const std::string_view action = rest.substr(slash + 1);
    if (!name || action.empty() || action.find('/') != std::string_view::npos)
        return std::nullopt;
    return ItemPath { *name, action };
}

using Body = std::map<std::string, json::Scalar>;

// A member of the body that must be a text; nothing when it is missing or is something else.
std::optional<std::string> textMember(const Body& body, const char* name)
{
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
    const auto text = textMember(body, "role");
    return text ? labmodel::roleNamed(*text) : std::nullopt;
}

std::string roleWanted()
{
    return "Give \"role\": " + labmodel::roleChoices() + ".";
}

// The store's failures: the database's, and a change it cannot make as asked.
template <typename F> Response guarded(const Request& request, F&& work)
{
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

// An administrator's work on the people's store: refused to anyone else, 503 without the
// state database.
template <typename F>
Response administered(
    const Request& request, const PeopleApi::DatabaseSource& source, unsigned passwordRounds, F&& work)
{
    if (const std::string refusal = labmodel::administerRefusal(requester()); !refusal.empty())
        return errorAnswer(request, http::status::forbidden, "not allowed", refusal);
    const auto database = source ? source() : nullptr;
    if (!database)
        return unavailable(request, {});
    return guarded(request, [&] {
        people::AccountStore store(*database, passwordRounds);
        return work(store);
    });
}

} // namespace

PeopleApi::PeopleApi(DatabaseSource database, std::function<void()> changed, unsigned passwordRounds)
    : database_(std::move(database))
    , changed_(std::move(changed))
    , passwordRounds_(passwordRounds)
{
}

void PeopleApi::install(webframework::ServerControllerBase& controller)
{
    const auto answer
        = [this](const Request& request, const webframework::Client& client) { return this->answer(request, client); };
    for (const std::string_view prefix : { kMe, kAccounts, kTokens, std::string_view("/api/v1/people/"),
             std::string_view("/api/v1/directory/"), kAdmin })
        controller.addService(std::string(prefix), answer);
}

Response PeopleApi::answer(const Request& request, const webframework::Client&)
{
    const std::string_view target(request.target().data(), request.target().size());
    const std::string_view path = target.substr(0, target.find('?'));
    const bool get = request.method() == http::verb::get;
    if (path == kMe)
        return get ? me(request) : wrongMethod(request, "GET");
    if (path == kAdmin)
        return get ? adminPage(request) : wrongMethod(request, "GET");
    if (path == kPeopleTrail)
        return get ? trail(request) : wrongMethod(request, "GET");
    if (path == kDirectoryUsers)
        return get ? directoryUsers(request) : wrongMethod(request, "GET");
    if (path.starts_with(kAccounts) && (path.size() == kAccounts.size() || path[kAccounts.size()] == '/'))
        return accounts(request, path.substr(kAccounts.size()));
    if (path.starts_with(kTokens) && (path.size() == kTokens.size() || path[kTokens.size()] == '/'))
        return tokens(request, path.substr(kTokens.size()));
    return notFound(request);
}

Response PeopleApi::me(const Request& request)
{
    const labmodel::Requester who = requester();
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
    json.key("operate").beginObject();
    json.key("allowed").boolean(refusal.empty());
    json.key("reason").textOrNull(refusal.empty() ? std::nullopt : std::optional<std::string>(refusal));
    json.endObject();
    json.key("roles").beginArray();
    for (const labmodel::Role role : labmodel::allRoles()) {
        json.beginObject();
        json.key("name").text(labmodel::roleName(role));
        json.key("mayGrant").boolean(labmodel::tokenRefusal(who, role).empty());
        json.endObject();
    }
    json.endArray();
    // What the lab's rules ask of a Pause and a Stop, only where they ask for anything; a
    // requester that cannot sign is told why.
    const labmodel::CommandNeeds pause = labmodel::needsOf(rules_, labmodel::Command::pause);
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

Response PeopleApi::adminPage(const Request& request)
{
    if (const std::string refusal = labmodel::administerRefusal(requester()); !refusal.empty()) {
        // A page, not JSON: a browser opened it. In the look of the server's other message pages.
        const webframework::MessagePage page { .brand = kProductName, .heading = "Accounts and tokens",
            .message = refusal, .moreHtml = {},
            .links = { { "Lab overview", "/overview" }, { "Device list", "/" } }, .charset = "utf-8" };
        return pageAnswer(request, http::status::forbidden, webframework::render(page));
    }
    const webframework::Asset* page = webframework::findAsset("admin.html");
    return pageAnswer(request, http::status::ok, page ? std::string(page->data) : std::string());
}

Response PeopleApi::accounts(const Request& request, std::string_view rest)
{
    const bool get = request.method() == http::verb::get;
    const bool post = request.method() == http::verb::post;
    std::optional<ItemPath> item;
    if (!rest.empty()) {
        item = itemOf(rest);
        if (!item)
            return notFound(request);
        static constexpr std::string_view kActions[] = { "disable", "enable", "remove", "role", "password" };
        if (std::find(std::begin(kActions), std::end(kActions), item->action) == std::end(kActions))
            return notFound(request);
        if (!post)
            return wrongMethod(request, "POST");
    } else if (!get && !post) {
        return wrongMethod(request, "GET, POST");
    }
    return administered(request, database_, passwordRounds_, [&](people::AccountStore& store) {
        if (item)
            return changeAccount(request, store, item->name, item->action);
        if (post)
            return addAccount(request, store);
        json::Writer json;
        json.beginObject().key("accounts").beginArray();
        for (const auto& account : store.accounts())
            writeAccount(json, account);
        json.endArray().endObject();
        return jsonAnswer(request, http::status::ok, json.take());
    });
}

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
    changed_();
    const auto added = store.account(*name);
    return jsonAnswer(request, http::status::created, added ? accountJson(*added) : "{}");
}

Response PeopleApi::changeAccount(
    const Request& request, people::AccountStore& store, const std::string& name, std::string_view action)
{
    // A name no account can have is not echoed: it may be any bytes at all.
    if (!people::validName(name))
        return errorAnswer(request, http::status::not_found, "no such account", "There is no account of that name.");
    if (!store.account(name))
        return errorAnswer(request, http::status::not_found, "no such account", "There is no account named " + name + ".");
    const people::Actor actor = requester();
    if (action == "disable" || action == "enable") {
        store.setDisabled(name, action == "disable", actor);
    } else if (action == "remove") {
        store.removeAccount(name, actor);
        changed_();
        json::Writer json;
        json.beginObject().key("removed").text(name).endObject();
        return jsonAnswer(request, http::status::ok, json.take());
    } else {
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

Response PeopleApi::tokens(const Request& request, std::string_view rest)
{
    const bool get = request.method() == http::verb::get;
    const bool post = request.method() == http::verb::post;
    std::optional<ItemPath> item;
    if (!rest.empty()) {
        item = itemOf(rest);
        if (!item || item->action != "revoke")
            return notFound(request);
        if (!post)
            return wrongMethod(request, "POST");
    } else if (!get && !post) {
        return wrongMethod(request, "GET, POST");
    }
    const auto database = database_ ? database_() : nullptr;
    if (!database)
        return unavailable(request, {});
    return guarded(request, [&] {
        people::AccountStore store(*database, passwordRounds_);
        if (item)
            return revokeToken(request, store, item->name);
        if (post)
            return addToken(request, store);
        // An administrator sees every token; anyone else the ones they made.
        const labmodel::Requester who = requester();
        json::Writer json;
        json.beginObject().key("tokens").beginArray();
        for (const auto& token : store.tokens()) {
            if (labmodel::mayManageToken(who, token.owner)) {
                writeTokenFields(json, token);
                json.endObject();
            }
        }
        json.endArray().endObject();
        return jsonAnswer(request, http::status::ok, json.take());
    });
}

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
    const std::string secret = store.addToken(*name, who.person, *role, expires, who);
    changed_();
    const auto added = store.token(*name);
    if (!added)
        return errorAnswer(request, http::status::not_found, "no such token", "The token was revoked meanwhile.");
    json::Writer json;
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

Response PeopleApi::trail(const Request& request)
{
    return administered(request, database_, passwordRounds_, [&](people::AccountStore& store) {
        json::Writer json;
        json.beginObject().key("changes").beginArray();
        for (const auto& change : store.changes()) {
            json.beginObject();
            json.key("at").text(labmodel::utcText(change.at));
            json.key("actor");
            personText(json, change.actor.name);
            json.key("by");
            actorJson(json, change.actor);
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

Response PeopleApi::directoryUsers(const Request& request)
{
    return administered(request, database_, passwordRounds_, [&](people::AccountStore& store) {
        json::Writer json;
        json.beginObject();
        json.key("configured").boolean(directory_.configured);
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
