// The people's API on a real state database, called as the server calls it (inside the
// request's origin): who may do what with accounts and tokens, the answers' statuses, that a
// token's text is given once and never listed, that every change reaches the trail and the
// server's "changed" hook, the directory's users as their logins left them, and that
// everything but /me answers 503 without the database.
#include "history/StateDatabase.h"
#include "labmodel/Rights.h"
#include "labmodel/Times.h"
#include "people/AccountStore.h"
#include "tests/support/TestSupport.h"
#include "webframework/SessionDataBase.h"
#include "webserver/api/PeopleApi.h"

#include <boost/beast/http/verb.hpp>
#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace http = boost::beast::http;

namespace {

// A flat copy of a response, which the tests compare by plain strings. A header that was not sent
// reads as an empty text, so comparing it with a value fails instead of throwing. The map's keys
// are case-sensitive, unlike Beast's own fields: "allow" would not find "Allow".
struct Answer {
    int status = 0;
    std::string body;
    std::string header(const char* name) const { return headers.count(name) ? headers.at(name) : std::string(); }
    std::map<std::string, std::string> headers;
};

using testsupport::holds;

// The requester goes along twice: as text, which the failure messages print as the user, and as
// the typed object in the shared pointer.
webframework::RequestOrigin originOf(const labmodel::Requester& requester, const char* address)
{
    // As the server's login hands it on (webserver::PeopleLogin::identityOf).
    return { labmodel::actorText(requester), address, {}, std::make_shared<const labmodel::Requester>(requester) };
}

// The order of the members matters, since they are initialised from top to bottom: the folder
// before the database file in it, the database before the accounts written to it, the accounts
// before the origins built from them. Destruction runs the other way, so the fixture lets go of
// its database before the folder. Each test gets a fixture of its own, hence an empty count of
// changes and the same three accounts.
class PeopleApiTest : public ::testing::Test {
protected:
    // Sends one request through the API in this thread, without a socket, and copies what the
    // tests look at. Both get and post end here, so the requester is set up in one place.
    Answer call(const webframework::RequestOrigin& origin, http::verb method, const std::string& target,
        const std::string& body = {})
    {
        // 11 is Beast's notation for HTTP/1.1.
        webframework::Request request { method, target, 11 };
        request.body() = body;
        // Sets Content-Length from the body, so it has to come after the body is assigned.
        request.prepare_payload();
        // The API is handed no requester as an argument; who asks is known through this scope,
        // which must be alive while answer runs.
        const webframework::RequestOriginScope scope(origin);
        const webframework::Response response = api.answer(request, {});
        Answer answer { static_cast<int>(response.result_int()), response.body(), {} };
        // A field sent twice would keep its last value only.
        for (const auto& field : response)
            answer.headers[std::string(field.name_string())] = std::string(field.value());
        return answer;
    }
    Answer get(const webframework::RequestOrigin& origin, const std::string& target)
    {
        return call(origin, http::verb::get, target);
    }
    Answer post(const webframework::RequestOrigin& origin, const std::string& target, const std::string& body = {})
    {
        return call(origin, http::verb::post, target, body);
    }

    testsupport::TempDir dir;
    std::shared_ptr<history::StateDatabase> database = std::make_shared<history::StateDatabase>(dir.file("state.db"));
    // Read through the lambda each time the API asks for its database, so a test can take the
    // database away after the fixture is built.
    bool available = true;
    // Counts the calls of the API's "changed" hook.
    int changes = 0;
    webserver::PeopleApi api { [this] { return available ? database : nullptr; }, [this] { ++changes; }, 1000 };

    // Who asks: the server's own login, accounts of each role (made before, as PellidorSettings
    // makes them), and requests made with tokens: a viewer's, and an administrator's own.
    labmodel::Requester account(const char* name, labmodel::Role role)
    {
        // Writes through a store directly and not through the API, so the hook is not called and a
        // test starts with changes at 0. The id the database gave goes into the requester, which
        // is why the expected texts below build the account's id in instead of spelling a number.
        people::AccountStore store(*database, 1000);
        const auto id = store.addAccount(name, role, "a long password", labmodel::programRequester("PellidorSettings", "test"));
        return labmodel::accountRequester(id, name, role);
    }
    const labmodel::Requester ada = account("ada", labmodel::Role::admin);
    const labmodel::Requester otto = account("otto", labmodel::Role::operator_);
    const labmodel::Requester vic = account("vic", labmodel::Role::viewer);
    // The login has no account row behind it; /me shows its accountId as null.
    const webframework::RequestOrigin kLogin = originOf(labmodel::settingsLoginRequester("user"), "127.0.0.1");
    const webframework::RequestOrigin kAdmin = originOf(ada, "10.0.0.2");
    const webframework::RequestOrigin kOperator = originOf(otto, "10.0.0.3");
    const webframework::RequestOrigin kViewer = originOf(vic, "10.0.0.4");
    // The token's id and name are made up here and no token of that id is stored by the fixture;
    // the requester alone says that a token is asking. The owner's person and role come first,
    // then the token and the token's own role.
    const webframework::RequestOrigin kViewerToken = originOf(
        labmodel::tokenRequester(vic.person, vic.role, { 1, "wall" }, labmodel::Role::viewer), "10.0.0.5");
    const webframework::RequestOrigin kAdminToken = originOf(
        labmodel::tokenRequester(ada.person, ada.role, { 2, "script" }, labmodel::Role::admin), "10.0.0.6");
    // A viewer's token named like the administrator: the name is nobody.
    const webframework::RequestOrigin kTokenNamedAda = originOf(
        labmodel::tokenRequester(vic.person, vic.role, { 3, "ada" }, labmodel::Role::viewer), "10.0.0.7");
};

TEST_F(PeopleApiTest, OnlyAdministratorsManageAccountsAndEveryChangeIsKept)
{
    const std::string vera = R"({"name":"vera","role":"viewer","password":"a long secret"})";
    struct Case {
        const webframework::RequestOrigin* origin;
        http::verb method;
        std::string target;
        std::string body;
        int status;
    };
    // The rows run in this order on one database and build on each other: vera has to be added by
    // the third row before the fourth can find the name taken, and the last change leaves her an
    // operator, disabled, which the listing below expects. The row with GET on vera/disable gets
    // 405 and disables nothing. "%ff%00" decodes to two bytes that name no account, so it ends as
    // an unknown name, 404, and not as an error of its own.
    const Case cases[] = {
        { &kViewer, http::verb::get, "/api/v1/accounts", {}, 403 },
        { &kOperator, http::verb::post, "/api/v1/accounts", vera, 403 },
        { &kLogin, http::verb::post, "/api/v1/accounts", vera, 201 },
        { &kAdmin, http::verb::post, "/api/v1/accounts", vera, 409 }, // the name is taken
        { &kAdmin, http::verb::post, "/api/v1/accounts", R"({"name":"x1","role":"viewer","password":"short"})", 400 },
        { &kAdmin, http::verb::post, "/api/v1/accounts", R"({"name":"x1","role":"boss","password":"a long secret"})", 400 },
        { &kAdmin, http::verb::post, "/api/v1/accounts", R"({"name":"-x","role":"viewer","password":"a long secret"})", 400 },
        { &kAdmin, http::verb::post, "/api/v1/accounts", "not json", 400 },
        { &kAdmin, http::verb::post, "/api/v1/accounts/nobody/disable", {}, 404 },
        { &kAdmin, http::verb::post, "/api/v1/accounts/%ff%00/disable", {}, 404 },
        { &kAdmin, http::verb::get, "/api/v1/accounts/vera/disable", {}, 405 },
        { &kAdmin, http::verb::post, "/api/v1/accounts/vera/fly", {}, 404 },
        { &kAdmin, http::verb::post, "/api/v1/accounts/vera/role", R"({"role":"operator"})", 200 },
        { &kAdmin, http::verb::post, "/api/v1/accounts/vera/password", R"({"password":"1234567"})", 400 },
        { &kAdmin, http::verb::post, "/api/v1/accounts/vera/password", R"({"password":"another long one"})", 200 },
        { &kAdmin, http::verb::post, "/api/v1/accounts/v%65ra/disable", {}, 200 }, // the name percent-decoded
        { &kViewer, http::verb::get, "/api/v1/people/trail", {}, 403 },
        { &kAdmin, http::verb::get, "/api/v1/meow", {}, 404 },
    };
    for (const auto& c : cases) {
        const Answer answer = call(*c.origin, c.method, c.target, c.body);
        EXPECT_EQ(answer.status, c.status) << c.origin->user << " " << c.target << " " << c.body << ": " << answer.body;
        // Refusals are checked here as well as successes: a client can parse either as JSON.
        EXPECT_EQ(answer.header("Content-Type"), "application/json; charset=utf-8") << c.target;
    }
    // One for the 201 and one for each of the three 200s: vera added, her role changed, her
    // password reset, the account disabled. The refused requests and the GETs must not call the
    // hook.
    EXPECT_EQ(changes, 4);

    const Answer listed = get(kAdmin, "/api/v1/accounts");
    EXPECT_EQ(listed.status, 200);
    // Role and state are those after the table's last rows, not those vera was added with.
    EXPECT_TRUE(holds(listed.body, R"("name":"vera","role":"operator","disabled":true,"created":")")) << listed.body;
    EXPECT_TRUE(holds(listed.body, R"("lastLogin":null)")) << listed.body;

    const Answer trail = get(kAdmin, "/api/v1/people/trail");
    EXPECT_EQ(trail.status, 200);
    // The four successful rows of the table, one action each.
    for (const char* action : { "account added", "role changed", "password reset", "account disabled" })
        EXPECT_TRUE(holds(trail.body, std::string("\"action\":\"") + action + "\"")) << action << ": " << trail.body;
    // The actor stands in the entry as text and as the structured person, and the address is the
    // one the origin carried.
    EXPECT_TRUE(holds(trail.body,
        R"("actor":"ada","by":{"kind":"account","name":"ada","accountId":)" + std::to_string(ada.person.accountId)
            + R"(,"token":null,"text":"ada"},"address":"10.0.0.2")"))
        << trail.body;
    // "secret" is part of the password vera was added with, and the next line looks for the one
    // she was reset to. Searching for the word "password" would not do, because the action
    // "password reset" holds it rightly.
    EXPECT_FALSE(holds(trail.body, "secret")) << trail.body;
    EXPECT_FALSE(holds(trail.body, "another long one")) << trail.body;

    const Answer removed = post(kAdmin, "/api/v1/accounts/vera/remove");
    EXPECT_EQ(removed.status, 200);
    EXPECT_EQ(removed.body, R"({"removed":"vera"})");
    // Once removed, the account is unknown to the other actions too: 404, not a second life
    // through enable.
    EXPECT_EQ(post(kAdmin, "/api/v1/accounts/vera/enable").status, 404);
}

TEST_F(PeopleApiTest, TokensAreMadeWithinTheMakersRoleShownOnceAndRevokedByOwnerOrAdministrator)
{
    // A viewer logged in with its password makes a viewer's token for itself, and no more.
    const Answer made = post(kViewer, "/api/v1/tokens", R"({"name":"vera-wall","role":"viewer","days":30})");
    // An assertion that stops the test, since the token's text is cut out of this body further
    // down.
    ASSERT_EQ(made.status, 201) << made.body;
    EXPECT_TRUE(holds(made.body,
        R"("owner":"vic","ownerKind":"account","ownerId":)" + std::to_string(vic.person.accountId) + R"(,"role":"viewer")"))
        << made.body;
    EXPECT_TRUE(holds(made.body, R"("token":")")) << made.body;
    // With "days" the token has an end; the script token below leaves "days" out and gets null.
    EXPECT_FALSE(holds(made.body, R"("expires":null)")) << made.body;
    // The role asked for is above the maker's own: operator for a viewer here, admin for an
    // operator in the next line.
    EXPECT_EQ(post(kViewer, "/api/v1/tokens", R"({"name":"vera-op","role":"operator"})").status, 403);
    EXPECT_EQ(post(kOperator, "/api/v1/tokens", R"({"name":"otto-admin","role":"admin"})").status, 403);
    // A token makes no tokens, whatever its role.
    EXPECT_EQ(post(kViewerToken, "/api/v1/tokens", R"({"name":"more","role":"viewer"})").status, 403);
    EXPECT_EQ(post(kAdminToken, "/api/v1/tokens", R"({"name":"more","role":"viewer"})").status, 403);
    const Answer script = post(kLogin, "/api/v1/tokens", R"({"name":"script","role":"admin"})");
    ASSERT_EQ(script.status, 201) << script.body;
    EXPECT_TRUE(holds(script.body, R"("expires":null)")) << script.body;
    // Names are taken across owners and roles: the server's login made "script" for an admin, and
    // ada cannot use the name for a viewer's token.
    EXPECT_EQ(post(kAdmin, "/api/v1/tokens", R"({"name":"script","role":"viewer"})").status, 409);
    // Each text is pasted into the JSON as it stands, so the last is a JSON string and not a
    // number. Zero, a fraction, 3651 and a string are all refused with 400, and the name t2 stays
    // unused.
    for (const char* days : { "0", "1.5", "3651", "\"7\"" }) {
        EXPECT_EQ(post(kAdmin, "/api/v1/tokens", std::string(R"({"name":"t2","role":"viewer","days":)") + days + "}").status,
            400)
            << days;
    }
    // vera-wall and script; none of the refusals above counts.
    EXPECT_EQ(changes, 2);

    // The text is in no list; a viewer lists its own tokens only, an administrator every one.
    const auto from = made.body.find(R"("token":")") + 9;
    // The 9 added to from is the length of the searched text "token":" with its quotes, so the
    // piece starts at the token's first character and runs up to the next quote.
    const auto secret = made.body.substr(from, made.body.find('"', from) - from);
    // Guards the searches below: an empty or very short piece would make their result meaningless.
    ASSERT_GE(secret.size(), 32u);
    const Answer own = get(kViewer, "/api/v1/tokens");
    EXPECT_TRUE(holds(own.body, "vera-wall")) << own.body;
    EXPECT_FALSE(holds(own.body, R"("name":"script")")) << own.body;
    const Answer all = get(kAdmin, "/api/v1/tokens");
    EXPECT_TRUE(holds(all.body, "vera-wall") && holds(all.body, R"("name":"script")")) << all.body;
    // Besides the text itself, the quoted key is searched for, so the lists may not even have a
    // "token" field.
    EXPECT_FALSE(holds(all.body, secret) || holds(own.body, secret) || holds(all.body, "\"token\"")) << all.body;

    // The token exists but belongs to vic, so an operator gets 403; a name that no token has gives
    // 404, as the viewer sees below.
    EXPECT_EQ(post(kOperator, "/api/v1/tokens/vera-wall/revoke").status, 403); // another's
    // A token named like an administrator is its owner's, a viewer's: it sees and revokes only
    // the viewer's tokens.
    EXPECT_FALSE(holds(get(kTokenNamedAda, "/api/v1/tokens").body, R"("name":"script")"));
    // Same owner as vera-wall, so this other token of vic's lists it.
    EXPECT_TRUE(holds(get(kTokenNamedAda, "/api/v1/tokens").body, "vera-wall"));
    EXPECT_EQ(post(kTokenNamedAda, "/api/v1/tokens/script/revoke").status, 403);
    EXPECT_EQ(post(kViewer, "/api/v1/tokens/nothing/revoke").status, 404);
    // The owner needs no administrator for its own token. The answer shows the token as it stands
    // after the change.
    const Answer revoked = post(kViewer, "/api/v1/tokens/vera-wall/revoke");
    EXPECT_EQ(revoked.status, 200) << revoked.body;
    EXPECT_TRUE(holds(revoked.body, R"("revoked":true,"usable":false)")) << revoked.body;
    // Made by the server's login, so here an administrator revokes a token that is not its own.
    EXPECT_EQ(post(kAdmin, "/api/v1/tokens/script/revoke").status, 200);
    // The two made before and the two revoked now; the 403s and the 404 add nothing.
    EXPECT_EQ(changes, 4);
}

TEST_F(PeopleApiTest, MeTellsTheRoleAndWhyPauseAndStopAreRefused)
{
    // The server's regional format, which the pages write dates in, stands beside the person;
    // the rest of the answer is the person's.
    const auto person = [](const std::string& body) {
        const auto at = body.find(R"("regional":{"dateFormat":"%m/%d/%y","timeFormat":"%H:%M:%S",)");
        // If the regional part is not found, at is npos and this search ends as npos too.
        const auto end = body.find("},", at);
        // Cuts from the key up to and including the "}," that closes the object, so what stands
        // before and after joins into valid JSON. This works while the regional object holds no
        // object of its own. If the part is missing, the whole body comes back and the comparison
        // fails with the full text in view.
        return at == std::string::npos || end == std::string::npos ? body : body.substr(0, at) + body.substr(end + 2);
    };
    const Answer viewer = get(kViewerToken, "/api/v1/me");
    EXPECT_EQ(viewer.status, 200);
    // The person is the token's owner, vic, while "wall" shows only under "token". The refusal's
    // wording is taken from labmodel, so a changed sentence there does not break this test.
    EXPECT_EQ(person(viewer.body),
        R"({"name":"vic","kind":"account","accountId":)" + std::to_string(vic.person.accountId)
            + R"(,"role":"viewer","via":"token","token":{"id":1,"name":"wall"},"mayOperate":false,"mayAdminister":false,"operate":{"allowed":false,"reason":")"
            + labmodel::operateRefusal(labmodel::Role::viewer)
            + R"("},"roles":[{"name":"viewer","mayGrant":false},{"name":"operator","mayGrant":false},{"name":"admin","mayGrant":false}]})");
    // Granting goes up to the asker's own role: otto may grant viewer and operator, not admin.
    EXPECT_EQ(person(get(kOperator, "/api/v1/me").body),
        R"({"name":"otto","kind":"account","accountId":)" + std::to_string(otto.person.accountId)
            + R"(,"role":"operator","via":"account","token":null,"mayOperate":true,"mayAdminister":false,"operate":{"allowed":true,"reason":null},"roles":[{"name":"viewer","mayGrant":true},{"name":"operator","mayGrant":true},{"name":"admin","mayGrant":false}]})");
    EXPECT_TRUE(holds(get(kLogin, "/api/v1/me").body, R"({"name":"user","kind":"login","accountId":null,"role":"admin","via":"login")"));
    EXPECT_EQ(call(kOperator, http::verb::post, "/api/v1/me").status, 405);
}

TEST_F(PeopleApiTest, TheAdminPageIsForAdministratorsOnly)
{
    const Answer page = get(kLogin, "/admin");
    EXPECT_EQ(page.status, 200);
    // The message holds the page's first 300 characters only, to keep a failure readable.
    EXPECT_TRUE(holds(page.body, "<title>Accounts and tokens")) << page.body.substr(0, 300);
    EXPECT_TRUE(holds(page.header("Content-Security-Policy"), "script-src 'self'"));
    EXPECT_EQ(page.header("Cache-Control"), "no-store");
    const Answer refused = get(kOperator, "/admin");
    EXPECT_EQ(refused.status, 403);
    // A refused page is answered as HTML for the browser, where the API's own refusals are JSON.
    EXPECT_EQ(refused.header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_TRUE(holds(refused.body, "Only an administrator")) << refused.body;
}

TEST_F(PeopleApiTest, DirectoryUsersAreListedToAdministratorsAsTheirLastLoginLeftThem)
{
    // No directory set: nobody to list, and the page shows no section.
    EXPECT_EQ(
        get(kLogin, "/api/v1/directory/users").body, R"({"configured":false,"url":null,"problem":null,"users":[]})");

    // Whether a directory is set, its URL, and the problem; an empty problem is listed as null.
    api.showDirectory({ true, "ldaps://dc1.lab.example", "" });
    // The logins are written by this second store and read by the API from the same database.
    people::AccountStore store(*database, 1000);
    // A fixed midnight in UTC, so the expected times are known: otto's second login, 26 hours on,
    // falls on 15 December at 02:00.
    const auto monday = people::SystemClock::time_point(std::chrono::sys_days(std::chrono::year(2026) / 12 / 14));
    // Both of otto's logins use this DN, which is what makes them one row although the name
    // changes from "otto" to "Otto".
    const std::string ottoDn = "uid=otto,ou=people,dc=lab,dc=test";
    store.directoryLoggedIn(
        { ottoDn, "otto", labmodel::Role::operator_, "cn=operators,ou=groups,dc=lab,dc=test", monday });
    // A DN with an escaped comma and a group with quotes, to show the JSON escaping: the one
    // backslash is listed as two, and each quote gets a backslash.
    store.directoryLoggedIn({ "CN=Lee\\, Ann,OU=Staff,DC=lab,DC=test", "ann.lee", labmodel::Role::viewer,
        "CN=Lab \"Viewers\",OU=Groups,DC=lab,DC=test", monday });
    // Logged in again, now an administrator: the same row, as the directory has it now.
    store.directoryLoggedIn({ ottoDn, "Otto", labmodel::Role::admin, "cn=admins,ou=groups,dc=lab,dc=test",
        monday + std::chrono::hours(26) });
    const Answer listed = get(kAdmin, "/api/v1/directory/users");
    EXPECT_EQ(listed.status, 200);
    EXPECT_EQ(listed.header("Content-Type"), "application/json; charset=utf-8");
    // Compared as a whole, so a third row, or otto's old role or group, would fail. Ann's row
    // stands first although otto logged in before her.
    EXPECT_EQ(listed.body,
        R"({"configured":true,"url":"ldaps://dc1.lab.example","problem":null,"users":[)"
        R"({"dn":"CN=Lee\\, Ann,OU=Staff,DC=lab,DC=test","name":"ann.lee","role":"viewer","group":"CN=Lab \"Viewers\",OU=Groups,DC=lab,DC=test","lastLogin":")"
            + labmodel::utcText(monday) + R"("},)"
            + R"({"dn":"uid=otto,ou=people,dc=lab,dc=test","name":"Otto","role":"admin","group":"cn=admins,ou=groups,dc=lab,dc=test","lastLogin":")"
            + labmodel::utcText(monday + std::chrono::hours(26)) + R"("}]})");

    // Set but not used: the page says why.
    api.showDirectory({ true, "ldap://dc1.lab.example", "the directory has no BaseDN to find its users under" });
    EXPECT_TRUE(holds(get(kLogin, "/api/v1/directory/users").body,
        R"("configured":true,"url":"ldap://dc1.lab.example","problem":"the directory has no BaseDN to find its users under")"));

    // Administrators only, a token too; and read only.
    for (const auto* origin : { &kViewer, &kOperator, &kViewerToken, &kTokenNamedAda }) {
        const Answer refused = get(*origin, "/api/v1/directory/users");
        EXPECT_EQ(refused.status, 403) << origin->user;
        EXPECT_TRUE(holds(refused.body, R"("error":"not allowed")")) << refused.body;
        // The asker otto is among those refused, so the answer must not repeat even the asker's
        // own name.
        EXPECT_FALSE(holds(refused.body, "otto")) << refused.body;
    }
    // Reading needs the administrator's role only; a token will do, unlike for making tokens.
    EXPECT_EQ(get(kAdminToken, "/api/v1/directory/users").status, 200);
    const Answer changed = post(kAdmin, "/api/v1/directory/users", R"({"dn":"x"})");
    EXPECT_EQ(changed.status, 405);
    EXPECT_EQ(changed.header("Allow"), "GET");
    EXPECT_EQ(get(kAdmin, "/api/v1/directory/users/otto").status, 404);
    // Logins recorded through the store, showDirectory and reads do not count as changes.
    EXPECT_EQ(changes, 0);
}

TEST_F(PeopleApiTest, WithoutTheStateDatabaseOnlyMeAnswers)
{
    // Only the API loses the database; the requesters were built with the fixture and stay valid.
    available = false;
    // std::pair deduces const char* for the paths, so literals of different lengths still give one
    // element type for the list.
    for (const auto& [method, target] : { std::pair { http::verb::get, "/api/v1/accounts" },
             std::pair { http::verb::post, "/api/v1/tokens" }, std::pair { http::verb::get, "/api/v1/people/trail" },
             std::pair { http::verb::post, "/api/v1/tokens/x/revoke" },
             std::pair { http::verb::get, "/api/v1/directory/users" } }) {
        // An administrator with a well-formed body, so neither rights nor input can be the reason
        // for the refusal. Even a token x that does not exist gives 503, not 404.
        const Answer answer = call(kAdmin, method, target, R"({"name":"t","role":"viewer"})");
        EXPECT_EQ(answer.status, 503) << target;
        EXPECT_TRUE(holds(answer.body, R"("error":"people unavailable")")) << answer.body;
        EXPECT_EQ(answer.header("Retry-After"), "15") << target;
    }
    // What /me tells comes from the requester itself.
    EXPECT_EQ(get(kViewer, "/api/v1/me").status, 200);
    EXPECT_EQ(changes, 0);
}

} // namespace
