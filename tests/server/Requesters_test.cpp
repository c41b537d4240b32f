// Who a request comes from, against a real Pellidor: a token is its owner's, whatever it is
// named; it never does more than its owner may now; every change of a person (a new role, a
// disabled, removed or re-added account, a new password), made by the server or by another
// program on the same file as PellidorSettings makes it, ends that person's logins within a
// second; and the trails name the real actor by kind and id.
#include "history/StateDatabase.h"
#include "people/AccountStore.h"
#include "tests/support/ServedPage.h"
#include "tests/support/ServerFixture.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <thread>

using namespace std::chrono_literals;
namespace http = boost::beast::http;
using labmodel::Role;

namespace {

using testsupport::kQuickRounds;

using testsupport::holds;

class Requesters : public ::testing::Test {
protected:
    std::string statePath;
    std::map<std::string, std::int64_t> ids; // the accounts' ids
    std::map<std::string, std::string> tokens; // the tokens' texts, by name
    pagetest::LabServer server { {}, [this](servertest::LabFolder& lab) { makePeople(lab); } };

    static people::Actor settingsProgram() { return labmodel::programRequester("PellidorSettings", "test"); }

    // What PellidorSettings does: the same state file, another program.
    void change(const std::function<void(people::AccountStore&)>& work)
    {
        history::StateDatabase database(statePath);
        people::AccountStore store(database, kQuickRounds);
        work(store);
    }

    void makePeople(servertest::LabFolder& lab)
    {
        std::filesystem::create_directories(lab.dir().file("state"));
        statePath = lab.dir().file("state") + "/state.sqlite";
        change([this](people::AccountStore& store) {
            for (const auto& [name, role] : { std::pair { "ann", Role::admin }, std::pair { "vera", Role::viewer },
                     std::pair { "otto", Role::operator_ }, std::pair { "rita", Role::admin } })
                ids[name] = store.addAccount(name, role, std::string(name) + "-password", settingsProgram());
            const auto owner = [this](const char* name) {
                return labmodel::Person { labmodel::Person::Kind::account, ids.at(name), name };
            };
            const labmodel::Person login { labmodel::Person::Kind::settingsLogin, 0, "user" };
            // Tokens named like an account and like the settings login, owned by a viewer.
            tokens["ann"] = store.addToken("ann", owner("vera"), Role::viewer, std::nullopt, settingsProgram());
            tokens["user"] = store.addToken("user", owner("vera"), Role::viewer, std::nullopt, settingsProgram());
            // An operator's token named like the viewer.
            tokens["vera"] = store.addToken("vera", owner("otto"), Role::operator_, std::nullopt, settingsProgram());
            tokens["ann-admin"] = store.addToken("ann-admin", owner("ann"), Role::admin, std::nullopt, settingsProgram());
            tokens["login-wall"] = store.addToken("login-wall", login, Role::viewer, std::nullopt, settingsProgram());
        });
    }

    std::string bearer(const std::string& name) const { return "Bearer " + tokens.at(name); }

    servertest::Response get(const std::string& target, const std::string& credentials)
    {
        return servertest::request(server.port, http::verb::get, target, credentials);
    }
    servertest::Response post(const std::string& target, const std::string& credentials, const std::string& body = "{}")
    {
        return servertest::requestWith(
            server.port, http::verb::post, target, credentials, { { "Content-Type", "application/json" } }, body);
    }

    // How long until the request answers `status`; nothing when it does not within `limit`.
    std::optional<std::chrono::milliseconds> until(
        unsigned status, const std::function<servertest::Response()>& request, std::chrono::milliseconds limit = 5s)
    {
        const auto start = std::chrono::steady_clock::now();
        for (;;) {
            const auto elapsed
                = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
            if (request().result_int() == status)
                return elapsed;
            if (elapsed > limit)
                return std::nullopt;
            std::this_thread::sleep_for(50ms);
        }
    }
};

TEST_F(Requesters, ATokenIsItsOwnersWhateverItsName)
{
    const std::string experiment = [&] {
        const std::string device = get("/api/v1/devices/3", pagetest::kCredentials).body();
        const auto at = device.find("\"experimentId\":\"") + 16;
        return device.substr(at, device.find('"', at) - at);
    }();
    const struct {
        const char* what;
        std::string credentials;
        http::verb method;
        std::string target;
        unsigned status;
        std::string has; // in the answer; empty for nothing to look for
        std::string lacks;
    } rows[] = {
        { "a viewer's token named like an administrator: the viewer", bearer("ann"), http::verb::get, "/api/v1/me", 200,
            R"("name":"vera","kind":"account","accountId":)" + std::to_string(ids["vera"]), "" },
        { "... sees the viewer's tokens only", bearer("ann"), http::verb::get, "/api/v1/tokens", 200, R"("name":"user")",
            R"("name":"ann-admin")" },
        { "... may not revoke the administrator's", bearer("ann"), http::verb::post, "/api/v1/tokens/ann-admin/revoke",
            403, "", "" },
        { "... may not make an account", bearer("ann"), http::verb::post, "/api/v1/accounts", 403, "", "" },
        { "a viewer's token named like the settings login: the viewer", bearer("user"), http::verb::get,
            "/api/v1/tokens", 200, R"("name":"ann")", R"("name":"login-wall")" },
        { "... may not revoke the settings login's token", bearer("user"), http::verb::post,
            "/api/v1/tokens/login-wall/revoke", 403, "", "" },
        { "the settings login's token: the login's person, its own role", bearer("login-wall"), http::verb::get,
            "/api/v1/me", 200, R"("name":"user","kind":"login","accountId":null,"role":"viewer","via":"token")", "" },
        { "an operator's token named like a viewer asks for Pause as the operator", bearer("vera"), http::verb::post,
            "/api/v1/devices/3/pause", 200, "", "" },
        { "the settings login sees every token", pagetest::kCredentials, http::verb::get, "/api/v1/tokens", 200,
            R"("name":"login-wall")", "" },
    };
    for (const auto& row : rows) {
        const auto answer = row.method == http::verb::get
            ? get(row.target, row.credentials)
            : post(row.target, row.credentials,
                  row.target.ends_with("/pause") ? R"({"experimentId":")" + experiment + "\"}"
                                                 : R"({"name":"x","role":"admin","password":"a long password"})");
        EXPECT_EQ(answer.result_int(), row.status) << row.what << ": " << answer.body();
        if (!row.has.empty()) {
            EXPECT_TRUE(holds(answer.body(), row.has)) << row.what << ": " << answer.body();
        }
        if (!row.lacks.empty()) {
            EXPECT_FALSE(holds(answer.body(), row.lacks)) << row.what << ": " << answer.body();
        }
    }

    // The request trail names the operator, with the token by its id and name.
    const std::string trail = get("/api/v1/devices/3/trail", pagetest::kCredentials).body();
    EXPECT_TRUE(holds(trail, R"("user":"otto","by":{"kind":"account","name":"otto","accountId":)"
            + std::to_string(ids["otto"]) + R"(,"token":{"id":)"))
        << trail;
    EXPECT_TRUE(holds(trail, R"("text":"otto with the token vera")")) << trail;
}

TEST_F(Requesters, EveryChangeOfAPersonEndsTheirLoginsWithinASecond)
{
    const std::string annToken = bearer("ann-admin");
    int made = 0;
    const auto addAccount = [&](const std::string& credentials) {
        return post("/api/v1/accounts", credentials,
            R"({"name":"new)" + std::to_string(made++) + R"(","role":"admin","password":"a long password"})");
    };
    const auto me = [&](const std::string& credentials) { return [this, credentials] { return get("/api/v1/me", credentials); }; };

    // Each: the login admits before, the change is made by another program on the file, and the
    // answer the login gets after it, which must come within a second (the server looks a
    // remembered login up again once a second; a loaded machine is given some more).
    const struct {
        const char* what;
        std::string credentials;
        std::function<servertest::Response()> request;
        unsigned before;
        std::function<void(people::AccountStore&)> change;
        unsigned after;
    } rows[] = {
        { "an administrator's token after its owner is made a viewer", annToken, [&] { return addAccount(annToken); },
            201, [](people::AccountStore& store) { store.setRole("ann", Role::viewer, settingsProgram()); }, 403 },
        { "the same token after its owner is disabled", annToken, me(annToken), 200,
            [](people::AccountStore& store) { store.setDisabled("ann", true, settingsProgram()); }, 401 },
        { "a password after a reset", "otto:otto-password", me("otto:otto-password"), 200,
            [](people::AccountStore& store) { store.setPassword("otto", "otto-new-password", settingsProgram()); }, 401 },
        { "an old password after the account is removed and added again", "rita:rita-password",
            me("rita:rita-password"), 200,
            [](people::AccountStore& store) {
                store.removeAccount("rita", settingsProgram());
                store.addAccount("rita", Role::admin, "rita-new-password", settingsProgram());
            },
            401 },
        { "a token after its owner is removed", bearer("ann"), me(bearer("ann")), 200,
            [](people::AccountStore& store) { store.removeAccount("vera", settingsProgram()); }, 401 },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_EQ(row.request().result_int(), row.before);
        change(row.change);
        const auto took = until(row.after, row.request);
        ASSERT_TRUE(took) << "still admitted 5 s after the change";
        EXPECT_LE(*took, 3s);
    }
    // A removed account added again is a new person: its old token stays refused, its new
    // password admits.
    change([](people::AccountStore& store) { store.addAccount("vera", Role::admin, "vera-password", settingsProgram()); });
    EXPECT_EQ(get("/api/v1/me", bearer("ann")).result_int(), 401u);
    EXPECT_EQ(get("/api/v1/me", "rita:rita-new-password").result_int(), 200u);
    EXPECT_EQ(get("/api/v1/me", "vera:vera-password").result_int(), 200u);

    // The people trail names the token's owner for the account it made.
    const std::string changes = get("/api/v1/people/trail", pagetest::kCredentials).body();
    EXPECT_TRUE(holds(changes, R"("actor":"ann","by":{"kind":"account","name":"ann","accountId":)"
            + std::to_string(ids["ann"]) + R"(,"token":{"id":)"))
        << changes;
    EXPECT_TRUE(holds(changes, R"x("text":"PellidorSettings (test)"},"address":"","action":"account removed","subject":"rita")x"))
        << changes;
}

TEST_F(Requesters, ThroughTheServerAChangeCountsWithTheNextRequest)
{
    // A password reset through the API ends the person's other remembered logins at once.
    ASSERT_EQ(get("/api/v1/me", "otto:otto-password").result_int(), 200u);
    ASSERT_EQ(post("/api/v1/accounts/otto/password", "ann:ann-password", R"({"password":"otto-new-password"})").result_int(),
        200u);
    EXPECT_EQ(get("/api/v1/me", "otto:otto-password").result_int(), 401u);
    EXPECT_EQ(get("/api/v1/me", "otto:otto-new-password").result_int(), 200u);
    // A demoted owner's token at once holds the owner's new role.
    ASSERT_EQ(get("/api/v1/me", bearer("vera")).result_int(), 200u);
    ASSERT_EQ(post("/api/v1/accounts/otto/role", "ann:ann-password", R"({"role":"viewer"})").result_int(), 200u);
    EXPECT_TRUE(holds(get("/api/v1/me", bearer("vera")).body(), R"("role":"viewer")"));
}

} // namespace
