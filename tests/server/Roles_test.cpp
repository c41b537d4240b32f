// The people of the lab against a real Pellidor: what each role may do on every path (the
// specified pages, their Pause and Stop, the API's reads and writes, history, trail, the
// overview, its event stream and the admin page), logged in with a password and with a token;
// the API's answers and each stream give the requests the reader's own role may ask for;
// a disabled account and a revoked token end at once; the trail names the person who asked;
// and no account operation touches the lab application's file.
#include "history/StateDatabase.h"
#include "people/AccountStore.h"
#include "store/PasswordCipher.h"
#include "tests/support/EventReader.h"
#include "tests/support/ServedPage.h"
#include "tests/support/ServerFixture.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <gtest/gtest.h>

#include <nettle/sha2.h>

#include <filesystem>
#include <thread>

using namespace std::chrono_literals;
namespace http = boost::beast::http;
using labmodel::Role;

namespace {

constexpr const char* kWatchOnly
    = "Your login may only watch: Pause and Stop need an operator's or an administrator's login.";
// A slot's Stop in the API's answers and the stream's events, as an operator and as a viewer reads it.
constexpr const char* kStopAllowed = R"("stop":{"allowed":true,"reason":null})";
const std::string kStopRefusedToWatcher = R"("stop":{"allowed":false,"reason":")" + std::string(kWatchOnly) + R"("})";

std::string sha256Of(const std::string& bytes)
{
    sha256_ctx context;
    sha256_init(&context);
    sha256_update(&context, bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()));
    std::string digest(SHA256_DIGEST_SIZE, '\0');
    sha256_digest(&context, digest.size(), reinterpret_cast<std::uint8_t*>(digest.data()));
    return digest;
}

// The status of an event stream's head; the stream is closed once it is read.
unsigned streamStatus(unsigned short port, const std::string& credentials)
{
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket(io);
    socket.connect({ boost::asio::ip::make_address("127.0.0.1"), port });
    http::request<http::empty_body> request { http::verb::get, "/api/v1/events", 11 };
    request.set(http::field::host, "127.0.0.1");
    request.set(http::field::authorization,
        credentials.starts_with("Bearer ") ? credentials : "Basic " + store::encodeBase64(credentials));
    http::write(socket, request);
    boost::beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    http::read_header(socket, buffer, parser);
    return parser.get().result_int();
}

struct Login {
    const char* what;
    std::string credentials;
    bool operates; // asks for Pause and Stop
    bool administers; // manages the people
    std::string name; // as the trail names it
};

class Roles : public ::testing::Test {
protected:
    // The accounts and tokens are made in the state database before the server starts, as
    // PellidorSettings makes them (with a quick hash: the server reads the count from the hash).
    std::string operatorToken;
    std::string viewerToken;
    std::string statePath;
    pagetest::LabServer server { {}, [this](servertest::LabFolder& lab) { makePeople(lab); } };

    void makePeople(servertest::LabFolder& lab)
    {
        std::filesystem::create_directories(lab.dir().file("state"));
        statePath = lab.dir().file("state") + "/state.sqlite";
        history::StateDatabase database(statePath);
        people::AccountStore store(database, 1000);
        const people::Actor actor = labmodel::programRequester("PellidorSettings", "test");
        store.addAccount("vera", Role::viewer, "vera-password", actor);
        store.addAccount("otto", Role::operator_, "otto-password", actor);
        const labmodel::Person adam { labmodel::Person::Kind::account,
            store.addAccount("adam", Role::admin, "adam-password", actor), "adam" };
        viewerToken = store.addToken("wall", adam, Role::viewer, std::nullopt, actor);
        operatorToken = store.addToken("script", adam, Role::operator_, std::nullopt, actor);
    }

    servertest::Response get(const std::string& target, const std::string& credentials)
    {
        return servertest::request(server.port, http::verb::get, target, credentials);
    }
    servertest::Response post(const std::string& target, const std::string& credentials, const std::string& body)
    {
        return servertest::requestWith(
            server.port, http::verb::post, target, credentials, { { "Content-Type", "application/json" } }, body);
    }
    std::string labFileHash() const { return sha256Of(testsupport::readFile(server.databaseDir() + "/Tamsel.sqb")); }
};

TEST_F(Roles, EachRoleOnEveryPathWithAPasswordAndWithAToken)
{
    const std::vector<Login> logins = {
        { "the server's own login", pagetest::kCredentials, true, true, "the settings login user" },
        { "a viewer's password", "vera:vera-password", false, false, "vera" },
        { "an operator's password", "otto:otto-password", true, false, "otto" },
        { "an admin's password", "adam:adam-password", true, true, "adam" },
        { "a viewer's token", "Bearer " + viewerToken, false, false, "adam with the token wall" },
        { "a wall screen's browser with the token", "token:" + viewerToken, false, false, "adam with the token wall" },
        { "an operator's token", "Bearer " + operatorToken, true, false, "adam with the token script" },
    };
    const std::string device3 = get("/api/v1/devices/3", pagetest::kCredentials).body();
    const auto idAt = device3.find("\"experimentId\":\"");
    ASSERT_NE(idAt, std::string::npos) << device3;
    const std::string experiment3 = device3.substr(idAt + 16, device3.find('"', idAt + 16) - idAt - 16);
    int added = 0;
    for (const Login& login : logins) {
        SCOPED_TRACE(login.what);
        const bool operates = login.operates;
        const bool administers = login.administers;

        // Watching: every login.
        for (const char* target : { "/overview", "/api/v1/devices", "/api/v1/devices/1", "/api/v1/devices/1/history",
                 "/api/v1/devices/1/trail", "/api/v1/me", "/assets/page.css" })
            EXPECT_EQ(get(target, login.credentials).result_int(), 200u) << target;
        EXPECT_EQ(streamStatus(server.port, login.credentials), 200u);

        // What the login reads of slot 1 (running, touched by nobody here): the requests its
        // role may ask for, in the API's answers and in its stream alike.
        servertest::EventReader stream(server.port, login.credentials);
        const auto snapshot = stream.waitFor(servertest::isSnapshot);
        ASSERT_TRUE(snapshot);
        for (const auto& [what, text] : { std::pair { "GET devices", get("/api/v1/devices", login.credentials).body() },
                 std::pair { "GET devices/1", get("/api/v1/devices/1", login.credentials).body() },
                 std::pair { "the stream's snapshot", snapshot->data } }) {
            if (operates)
                EXPECT_NE(text.find(kStopAllowed), std::string::npos) << what << ": " << text;
            else
                EXPECT_EQ(text.find(R"("allowed":true)"), std::string::npos) << what << ": " << text;
            EXPECT_EQ(text.find(kStopRefusedToWatcher) != std::string::npos, !operates) << what << ": " << text;
        }

        // The observer page: the buttons disabled with the reason for a viewer; a Stop the
        // page sends anyway is refused with it.
        pagetest::ServedPage page(server.port, login.credentials);
        ASSERT_FALSE(page.url().empty());
        page.submit("IWbtnOpen", "click", { { "IWDevicebox1", "1" } }); // Kinetra Device 2
        ASSERT_TRUE(page.exists("btnStop")) << page.html().substr(0, 400);
        if (!operates) {
            EXPECT_TRUE(page.disabled("btnPause"));
            EXPECT_TRUE(page.disabled("btnStop"));
            EXPECT_EQ(page.attribute("btnStop", "title"), kWatchOnly);
            page.submit("btnStop");
            EXPECT_EQ(page.alert(), kWatchOnly);
        } else {
            EXPECT_NE(page.attribute("btnStop", "title"), kWatchOnly);
            page.submit("btnPause");
            EXPECT_NE(page.alert(), kWatchOnly);
        }

        // The API's writes: refused with 403 for a viewer, judged by the lab's rules for the others.
        for (const char* target : { "/api/v1/devices/3/pause", "/api/v1/devices/3/stop" }) {
            const auto answer = post(target, login.credentials, R"({"experimentId":")" + experiment3 + "\"}");
            if (operates)
                EXPECT_NE(answer.result_int(), 403u) << target << ": " << answer.body();
            else
                EXPECT_EQ(answer.result_int(), 403u) << target << ": " << answer.body();
        }

        // Managing the people: admins only.
        const unsigned adminStatus = administers ? 200u : 403u;
        EXPECT_EQ(get("/admin", login.credentials).result_int(), adminStatus);
        EXPECT_EQ(get("/api/v1/accounts", login.credentials).result_int(), adminStatus);
        EXPECT_EQ(get("/api/v1/people/trail", login.credentials).result_int(), adminStatus);
        const auto add = post("/api/v1/accounts", login.credentials,
            R"({"name":"new)" + std::to_string(added) + R"(","role":"viewer","password":"a-long-password"})");
        EXPECT_EQ(add.result_int(), administers ? 201u : 403u) << add.body();
        added += administers ? 1 : 0;
    }

    // The trail names the person who asked, a viewer's refused Stop with it.
    const std::string pageTrail = get("/api/v1/devices/2/trail", pagetest::kCredentials).body();
    const std::string apiTrail = get("/api/v1/devices/3/trail", pagetest::kCredentials).body();
    for (const Login& login : logins) {
        const std::string named = "\"text\":\"" + login.name + "\"";
        EXPECT_NE(apiTrail.find(named), std::string::npos) << login.what << ": " << apiTrail;
        // The first Pause of the page holds: the later operators' pages show it disabled.
        if (!login.operates || login.name == "the settings login user") {
            EXPECT_NE(pageTrail.find(named), std::string::npos) << login.what << ": " << pageTrail;
        }
    }
    EXPECT_NE(pageTrail.find(R"("word":"stopped","experimentId":"K2-0001","user":"vera")"), std::string::npos)
        << pageTrail;
    EXPECT_NE(pageTrail.find(kWatchOnly), std::string::npos);
}

// Streams of several roles at once: each change reaches every one of them, with the requests
// that its own role may ask for.
TEST_F(Roles, EachStreamTellsAChangeWithItsOwnRolesRequests)
{
    servertest::EventReader watcher(server.port, "token:" + viewerToken);
    servertest::EventReader script(server.port, "Bearer " + operatorToken);
    servertest::EventReader owner(server.port, pagetest::kCredentials);
    servertest::EventReader watcherToo(server.port, "vera:vera-password");
    for (servertest::EventReader* stream : { &watcher, &script, &owner, &watcherToo })
        ASSERT_TRUE(stream->waitFor(servertest::isSnapshot));
    server.execute("update xpstatus_tbl set progress = '57' where deviceid = '1';");
    const std::pair<servertest::EventReader*, bool> streams[]
        = { { &watcher, false }, { &script, true }, { &owner, true }, { &watcherToo, false } };
    for (const auto& [stream, operates] : streams) {
        const auto change = stream->waitFor(servertest::deviceEventOf(1, "\"progress\":57,"));
        ASSERT_TRUE(change) << "the change did not come";
        EXPECT_NE(change->data.find(operates ? std::string(kStopAllowed) : kStopRefusedToWatcher), std::string::npos)
            << change->data;
    }
}

TEST_F(Roles, DisabledAccountsAndRevokedTokensEndAtOnceAndTheLabFileIsUntouched)
{
    const std::string admin = "adam:adam-password";
    // Each login is remembered once it passed.
    for (const std::string& who : { std::string("otto:otto-password"), std::string("vera:vera-password"),
             "Bearer " + operatorToken })
        ASSERT_EQ(get("/api/v1/me", who).result_int(), 200u) << who;
    const std::string before = labFileHash();

    // Through the admin's API: refused with the next request.
    EXPECT_EQ(post("/api/v1/accounts/otto/disable", admin, "{}").result_int(), 200u);
    EXPECT_EQ(get("/api/v1/me", "otto:otto-password").result_int(), 401u);
    EXPECT_EQ(post("/api/v1/tokens/script/revoke", admin, "{}").result_int(), 200u);
    EXPECT_EQ(get("/api/v1/me", "Bearer " + operatorToken).result_int(), 401u);
    const auto token = post("/api/v1/tokens", admin, R"({"name":"screen","role":"viewer","days":30})");
    EXPECT_EQ(token.result_int(), 201u) << token.body();
    EXPECT_EQ(post("/api/v1/accounts/vera/role", admin, R"({"role":"operator"})").result_int(), 200u);
    EXPECT_NE(get("/api/v1/me", "vera:vera-password").body().find("\"role\":\"operator\""), std::string::npos)
        << "a new role counts with the next request";

    // Through another program on the same file (PellidorSettings): within the second the server
    // looks a remembered login up again.
    {
        history::StateDatabase database(statePath);
        people::AccountStore(database, 1000).setDisabled("vera", true, labmodel::programRequester("PellidorSettings", "test"));
    }
    bool refused = false;
    for (int i = 0; i < 100 && !refused; ++i) {
        refused = get("/api/v1/me", "vera:vera-password").result_int() == 401u;
        if (!refused)
            std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(refused);

    EXPECT_EQ(labFileHash(), before);
    const std::string changes = get("/api/v1/people/trail", admin).body();
    for (const char* action : { "account disabled", "token revoked", "token added", "role changed" })
        EXPECT_NE(changes.find(action), std::string::npos) << action << ": " << changes;
    EXPECT_NE(changes.find("\"actor\":\"adam\""), std::string::npos) << changes;
}

} // namespace

// What carries the lab's or a person's data is never kept by a browser, whatever it accepts;
// a file of the pages is, by its tag.
TEST_F(Roles, TheLabsAndThePeoplesAnswersAreNeverKeptTheFilesOfThePagesAre)
{
    const std::map<std::string, std::string> browser { { "Accept-Encoding", "gzip, deflate, br" } };
    for (const char* target : { "/overview", "/admin", "/api/v1/devices", "/api/v1/devices/1", "/api/v1/devices/1/history",
             "/api/v1/devices/1/trail", "/api/v1/me", "/api/v1/accounts", "/api/v1/tokens", "/api/v1/people/trail" }) {
        const servertest::Response answer
            = servertest::requestWith(server.port, http::verb::get, target, "adam:adam-password", browser);
        EXPECT_EQ(answer.result_int(), 200u) << target;
        EXPECT_EQ(std::string(answer[http::field::cache_control]), "no-store") << target;
    }
    const servertest::Response sheet
        = servertest::requestWith(server.port, http::verb::get, "/assets/overview.css", "adam:adam-password", browser);
    EXPECT_EQ(sheet.result_int(), 200u);
    EXPECT_NE(std::string(sheet[http::field::content_encoding]), "");
    EXPECT_EQ(std::string(sheet[http::field::cache_control]), "private, no-cache");
    std::map<std::string, std::string> again = browser;
    again["If-None-Match"] = std::string(sheet[http::field::etag]);
    EXPECT_EQ(
        servertest::requestWith(server.port, http::verb::get, "/assets/overview.css", "adam:adam-password", again).result_int(),
        304u);
}
