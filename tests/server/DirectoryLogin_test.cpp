// Logins with the institution's directory against a real slapd and a real Pellidor: each
// person's role from their groups on the pages and the API, nested groups, refusals that say
// why, a person taken out of a group losing the role within the re-read time, a directory that
// stops (remembered logins go on, new ones are refused with the reason), a certificate the CA
// did not sign, a directory without StartTLS (said at start); the trail names the DN; with
// SignStop on, a directory user signs a Stop with a bind of their own, made at the Stop.
#include "tests/support/ServedPage.h"
#include "tests/support/ServerFixture.h"
#include "tests/support/TestSupport.h"
#include "tests/support/Slapd.h"

#include <gtest/gtest.h>

#include <thread>

using namespace std::chrono_literals;
namespace http = boost::beast::http;

namespace {

constexpr const char* kPeople = ",ou=people,dc=lab,dc=test";

using testsupport::holds;

struct DirectorySetup {
    std::string url;
    std::string caFile;
    std::string recheckSeconds = "120";
};

void configure(servertest::LabFolder& lab, const DirectorySetup& setup)
{
    const std::string key = "Directory";
    lab.setSetting("URL", setup.url, key);
    lab.setSetting("CAFile", setup.caFile, key);
    lab.setSetting("BaseDN", servertest::Slapd::kSuffix, key);
    lab.setSetting("ViewerGroup", "cn=viewers,ou=groups,dc=lab,dc=test", key);
    lab.setSetting("OperatorGroup", "cn=operators,ou=groups,dc=lab,dc=test", key);
    lab.setSetting("AdminGroup", "cn=admins,ou=groups,dc=lab,dc=test", key);
    lab.setSetting("RecheckSeconds", setup.recheckSeconds, key);
}

class DirectoryLogin : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(servertest::haveSlapd()) << "slapd is not installed (scripts/install-deps)"; }

    servertest::Response get(unsigned short port, const std::string& target, const std::string& credentials)
    {
        return servertest::request(port, http::verb::get, target, credentials);
    }
    servertest::Response post(unsigned short port, const std::string& target, const std::string& credentials,
        const std::string& body)
    {
        return servertest::requestWith(
            port, http::verb::post, target, credentials, { { "Content-Type", "application/json" } }, body);
    }
    // Waits until the server's log holds the text; false when it does not within 10 s.
    static bool says(pagetest::LabServer& server, const std::string& text)
    {
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (!holds(server.process->errorOutput(), text)) {
            if (std::chrono::steady_clock::now() >= end)
                return false;
            std::this_thread::sleep_for(50ms);
        }
        return true;
    }
    // Waits until the request answers `status`; false when it does not within the limit.
    bool becomes(unsigned status, const std::function<servertest::Response()>& request, std::chrono::seconds limit)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (request().result_int() == status)
                return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }
};

TEST_F(DirectoryLogin, EachPersonGetsTheRoleOfTheirGroupsAndTheTrailNamesTheirEntry)
{
    servertest::Slapd slapd;
    pagetest::LabServer server { {}, [&](servertest::LabFolder& lab) {
                                    configure(lab, { slapd.ldapsUrl(), slapd.caFile() });
                                } };
    const struct {
        const char* credentials;
        unsigned status;
        const char* has; // in /api/v1/me, or in the refusal's page
    } rows[] = {
        { "vera:vera-password", 200, R"("name":"vera","kind":"directory","accountId":null,"role":"viewer","via":"account")" },
        { "otto:otto-password", 200, R"("role":"operator")" },
        { "ada:ada-password", 200, R"("role":"admin")" },
        { "nina:nina-password", 200, R"("role":"viewer")" }, // through a nested group
        { "olaf:olaf-password", 200, R"("role":"admin")" }, // the higher of two
        { "nobody-else:nobody-else-password", 401, "none of the groups that give a role on this server" },
        { "vera:otto-password", 401, "Authentication required" },
        { "locked:locked-password", 401, "Authentication required" },
        { "*)(uid=*:vera-password", 401, "Authentication required" },
        { "vera*:vera-password", 401, "Authentication required" },
    };
    for (const auto& row : rows) {
        const auto answer = get(server.port, "/api/v1/me", row.credentials);
        EXPECT_EQ(answer.result_int(), row.status) << row.credentials << ": " << answer.body();
        EXPECT_TRUE(holds(answer.body(), row.has)) << row.credentials << ": " << answer.body();
        // A login that passes between the refusals: five in a row would be throttled.
        ASSERT_EQ(get(server.port, "/api/v1/me", pagetest::kCredentials).result_int(), 200u);
    }

    // The rights of the role: a viewer's Pause refused, an operator's passed on.
    const std::string device = get(server.port, "/api/v1/devices/3", pagetest::kCredentials).body();
    const auto at = device.find("\"experimentId\":\"") + 16;
    const std::string body = R"({"experimentId":")" + device.substr(at, device.find('"', at) - at) + "\"}";
    EXPECT_EQ(post(server.port, "/api/v1/devices/3/pause", "vera:vera-password", body).result_int(), 403u);
    EXPECT_EQ(post(server.port, "/api/v1/devices/3/pause", "otto:otto-password", body).result_int(), 200u);
    EXPECT_EQ(get(server.port, "/api/v1/accounts", "otto:otto-password").result_int(), 403u);
    EXPECT_EQ(get(server.port, "/api/v1/accounts", "ada:ada-password").result_int(), 200u);
    EXPECT_EQ(post(server.port, "/api/v1/tokens", "ada:ada-password", R"({"name":"t","role":"viewer"})").result_int(), 403u)
        << "a directory login makes no token";
    // The pages too: the viewer's observer page shows Pause and Stop disabled.
    pagetest::ServedPage page(server.port, "vera:vera-password");
    ASSERT_FALSE(page.url().empty());
    page.submit("IWbtnOpen", "click", { { "IWDevicebox1", "1" } });
    EXPECT_TRUE(page.disabled("btnStop"));

    const std::string trail = get(server.port, "/api/v1/devices/3/trail", pagetest::kCredentials).body();
    EXPECT_TRUE(holds(trail, std::string(R"("text":"otto (uid=otto)") + kPeople + ")\"")) << trail;
    EXPECT_TRUE(holds(trail, R"("kind":"directory","name":"vera")")) << trail;
}

TEST_F(DirectoryLogin, ADirectoryUserSignsAStopWithABindOfTheirOwn)
{
    servertest::Slapd slapd;
    pagetest::LabServer server { {}, [&](servertest::LabFolder& lab) {
                                    configure(lab, { slapd.ldapsUrl(), slapd.caFile() });
                                    lab.setSetting("SignStop", "on");
                                } };
    const std::string device = get(server.port, "/api/v1/devices/1", pagetest::kCredentials).body();
    const auto at = device.find("\"experimentId\":\"") + 16;
    const std::string experiment = device.substr(at, device.find('"', at) - at);
    const std::string named = R"({"experimentId":")" + experiment + R"(","password":")";
    // Another person's password is no signature of otto's, nor is his remembered login.
    const auto refused = post(server.port, "/api/v1/devices/1/stop", "otto:otto-password", named + "ada-password\"}");
    EXPECT_EQ(refused.result_int(), 403u) << refused.body();
    EXPECT_TRUE(holds(refused.body(), "The Stop was not signed: the password is wrong.")) << refused.body();
    const auto signedStop = post(server.port, "/api/v1/devices/1/stop", "otto:otto-password", named + "otto-password\"}");
    ASSERT_EQ(signedStop.result_int(), 200u) << signedStop.body();
    const std::string trail = get(server.port, "/api/v1/devices/1/trail", pagetest::kCredentials).body();
    EXPECT_TRUE(holds(trail,
        std::string(R"("signature":{"signer":"otto (uid=otto)") + kPeople + ")\",\"at\":\""))
        << trail;
    EXPECT_TRUE(holds(trail, "\"meaning\":\"Stop of experiment " + experiment + " approved\"")) << trail;
}

TEST_F(DirectoryLogin, AGroupLeftEndsTheRoleAndADirectoryThatStopsEndsOnlyNewLogins)
{
    servertest::Slapd slapd;
    pagetest::LabServer server { {}, [&](servertest::LabFolder& lab) {
                                    configure(lab, { slapd.ldapsUrl(), slapd.caFile(), "2" });
                                } };
    const auto me = [&](const char* credentials) { return [&, credentials] { return get(server.port, "/api/v1/me", credentials); }; };
    ASSERT_EQ(me("otto:otto-password")().result_int(), 200u);
    ASSERT_EQ(me("vera:vera-password")().result_int(), 200u);

    // Out of the operators: refused once the login is verified again (2 s here).
    slapd.modify(std::string("dn: cn=operators,ou=groups,dc=lab,dc=test\nchangetype: modify\ndelete: member\nmember: uid=otto")
        + kPeople + "\n-\n");
    EXPECT_TRUE(becomes(401, me("otto:otto-password"), 10s));
    EXPECT_TRUE(holds(me("otto:otto-password")().body(), "none of the groups"));

    // The directory stops: vera's login goes on past its re-read time, ada's first is refused
    // with the reason.
    slapd.stop();
    // Past the re-read time, so that vera's next request asks the directory, which is not there.
    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(me("vera:vera-password")().result_int(), 200u);
    const auto refused = me("ada:ada-password")();
    EXPECT_EQ(refused.result_int(), 401u);
    EXPECT_TRUE(holds(refused.body(), "cannot be reached just now")) << refused.body();
    // Back: ada gets in.
    slapd.start();
    EXPECT_TRUE(becomes(200, me("ada:ada-password"), 10s));
}

TEST_F(DirectoryLogin, OnlyAProtectedConnectionAndTheServerSaysWhyAtStart)
{
    servertest::Slapd slapd;
    {
        // A certificate that CA did not sign: nobody is let in, and nobody's password is sent.
        pagetest::LabServer server { {}, [&](servertest::LabFolder& lab) {
                                        configure(lab, { slapd.ldapsUrl(), slapd.strangerCaFile() });
                                    } };
        const auto answer = get(server.port, "/api/v1/me", "ada:ada-password");
        EXPECT_EQ(answer.result_int(), 401u);
        EXPECT_TRUE(holds(answer.body(), "no protected connection")) << answer.body();
        EXPECT_TRUE(says(server, "are refused until it can be used")) << server.process->errorOutput();
    }
    {
        // ldap:// to a directory without TLS: StartTLS refused, said at start.
        servertest::Slapd plain({ .tls = false, .ldif = {} });
        pagetest::LabServer server { {}, [&](servertest::LabFolder& lab) {
                                        configure(lab, { plain.ldapUrl(), slapd.caFile() });
                                    } };
        EXPECT_EQ(get(server.port, "/api/v1/me", "ada:ada-password").result_int(), 401u);
        EXPECT_TRUE(says(server, "gave no protected connection (StartTLS")) << server.process->errorOutput();
    }
    {
        // A URL of no directory: directory logins off, said at start; the server's login works.
        pagetest::LabServer server { {}, [&](servertest::LabFolder& lab) {
                                        configure(lab, { "http://127.0.0.1:1", slapd.caFile() });
                                    } };
        EXPECT_EQ(get(server.port, "/api/v1/me", pagetest::kCredentials).result_int(), 200u);
        EXPECT_EQ(get(server.port, "/api/v1/me", "ada:ada-password").result_int(), 401u);
        EXPECT_TRUE(says(server, "Directory logins are off")) << server.process->errorOutput();
    }
}

} // namespace
