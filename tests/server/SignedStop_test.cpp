// The lab's rules for Pause and Stop against a real Pellidor with RequireReason and SignStop on:
// the API and the observer page refuse a request without a reason, with a reason that cannot
// be taken, without the password or with a wrong one, and a token's Stop; each refusal writes
// nothing into the lab's file and stands in the trail; a signed Stop's entry holds the
// signer's name, the time and the meaning.
#include "history/StateDatabase.h"
#include "labmodel/Times.h"
#include "people/AccountStore.h"
#include "tests/support/LabSql.h"
#include "tests/support/ServedPage.h"
#include "tests/support/ServerFixture.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

namespace http = boost::beast::http;
using labmodel::Role;

namespace {

using testsupport::kQuickRounds;

using testsupport::holds;

// A JSON string of a text that JSON would write as it is.
std::string quoted(const std::string& text)
{
    return "\"" + text + "\"";
}

// Fixture with both rules switched on, one operator account and one token of that account. get()
// reads as the settings login, so a test can fetch the trail whoever made the request; post()
// takes the credentials under test. statusOf() reads the lab's file directly, which lets a test
// compare what the server answered with what was really written.
class SignedStop : public ::testing::Test {
protected:
    std::string token; // otto's, with his role
    // The function runs while this member is being built and assigns token, so token must stay
    // declared above server. The settings, the account and the token have to be in place before
    // the server starts.
    pagetest::LabServer server { {}, [this](servertest::LabFolder& lab) {
                                    lab.setSetting("RequireReason", "on");
                                    lab.setSetting("SignStop", "on");
                                    std::filesystem::create_directories(lab.dir().file("state"));
                                    history::StateDatabase database(lab.dir().file("state") + "/state.sqlite");
                                    people::AccountStore store(database, kQuickRounds);
                                    const auto maker = labmodel::programRequester("PellidorSettings", "test");
                                    const auto otto = store.addAccount("otto", Role::operator_, "otto-password", maker);
                                    // The token carries the operator role, so a refused Stop is
                                    // due to its being a token and not to a role that may only
                                    // watch.
                                    token = store.addToken("otto-wall", { labmodel::Person::Kind::account, otto, "otto" },
                                        Role::operator_, std::nullopt, maker);
                                } };

    servertest::Response get(const std::string& target)
    {
        return servertest::request(server.port, http::verb::get, target, pagetest::kCredentials);
    }
    servertest::Response post(const std::string& target, const std::string& credentials, const std::string& body)
    {
        return servertest::requestWith(
            server.port, http::verb::post, target, credentials, { { "Content-Type", "application/json" } }, body);
    }
    // The slot's status rows as the lab's file holds them.
    std::string statusOf(int slot)
    {
        return testsupport::cell(server.databaseDir() + "/Tamsel.sqb",
            "select status from xpstatus_tbl where deviceid = '" + std::to_string(slot) + "';");
    }
    std::string experimentOf(int slot)
    {
        const std::string device = get("/api/v1/devices/" + std::to_string(slot)).body();
        // 16 is the length of the searched text, "experimentId":" with its quotes and colon, so at
        // stands on the first character of the id and the substring ends before its closing quote.
        const auto at = device.find("\"experimentId\":\"") + 16;
        return device.substr(at, device.find('"', at) - at);
    }
};

TEST_F(SignedStop, TheApiRefusesWhatTheRulesLackWritesNothingAndRecordsEachRefusal)
{
    // Both are read before the first request: the id goes into each body, and the status is the
    // baseline for the check that nothing was written.
    const std::string experiment = experimentOf(1);
    const std::string status = statusOf(1);
    const std::string otto = "otto:otto-password";
    // Left without its closing brace so that each row can append further fields; named + reason +
    // "}" is a complete body that lacks only the password.
    const std::string named = R"({"experimentId":")" + experiment + "\"";
    const std::string reason = R"(,"reason":"Contaminated plate")";
    // Each row breaks one rule and is otherwise in order, so the answer can be traced to that
    // rule. A missing or unusable field gives 422, a wrong password or a token gives 403.
    const struct {
        const char* what;
        std::string credentials;
        std::string action;
        std::string body;
        unsigned status;
        const char* error;
        // Searched for as a part of the answer, so a row may give just the words that matter.
        const char* detail;
    } refused[] = {
        { "no reason", otto, "stop", named + R"(,"password":"otto-password"})", 422, "incomplete",
            "Give a reason for the request" },
        { "a blank reason", otto, "stop", named + R"(,"reason":"   ","password":"otto-password"})", 422, "incomplete",
            "Give a reason" },
        { "a reason that is no text", otto, "stop", named + R"(,"reason":7,"password":"otto-password"})", 422,
            "incomplete", "Give a reason" },
        { "two lines", otto, "stop", named + R"(,"reason":"one\ntwo","password":"otto-password"})", 422, "incomplete",
            "must be one line" },
        { "a control character", otto, "stop", named + R"(,"reason":"bell\u0007","password":"otto-password"})", 422,
            "incomplete", "cannot be printed" },
        { "501 characters", otto, "stop", named + R"(,"reason":")" + std::string(501, 'x') + R"(","password":"otto-password"})",
            422, "incomplete", "The reason is 501 characters long; it may have at most 500" },
        { "no password", otto, "stop", named + reason + "}", 422, "incomplete", "give your password again to sign it" },
        { "a wrong password", otto, "stop", named + reason + R"(,"password":"otto-passwort"})", 403, "not signed",
            "The Stop was not signed: the password is wrong." },
        { "the remembered login is no signature", otto, "stop", named + reason + R"(,"password":""})", 422,
            "incomplete", "give your password again" },
        { "a token", "Bearer " + token, "stop", named + reason + R"(,"password":"otto-password"})", 403, "not allowed",
            "A token cannot sign a Stop: a person must sign it" },
        { "the settings login's wrong password", pagetest::kCredentials, "stop", named + reason + R"(,"password":"pw2"})",
            403, "not signed", "the password is wrong" },
        { "a Pause without a reason", otto, "pause", named + "}", 422, "incomplete", "Give a reason" },
    };
    for (const auto& row : refused) {
        const auto answer = post("/api/v1/devices/1/" + row.action, row.credentials, row.body);
        EXPECT_EQ(answer.result_int(), row.status) << row.what << ": " << answer.body();
        EXPECT_TRUE(holds(answer.body(), R"("error":")" + std::string(row.error) + "\"")) << row.what << ": " << answer.body();
        EXPECT_TRUE(holds(answer.body(), row.detail)) << row.what << ": " << answer.body();
    }
    EXPECT_EQ(statusOf(1), status) << "nothing was written";

    // Every refusal is in the trail, with the reason where one could be taken, and no signature.
    std::string trail;
    // The trail is polled, as an entry need not be readable the moment its request is answered.
    // The lambda fills the outer trail, so a failure prints the last text read.
    ASSERT_TRUE(testsupport::eventually([&] {
        trail = get("/api/v1/devices/1/trail").body();
        return std::regex_search(trail, std::regex(R"("passedOn":false)"))
            && holds(trail, "A token cannot sign a Stop") && holds(trail, "must be one line")
            && holds(trail, "The reason is 501 characters long") && holds(trail, "the password is wrong");
    })) << trail;
    // Must stay ahead of the signed Stop below, which puts the first signature into this trail.
    EXPECT_FALSE(holds(trail, "\"signature\"")) << trail;
    // The common start of the right password and the mistyped one, otto-password and
    // otto-passwort, so one search covers both.
    EXPECT_FALSE(holds(trail, "otto-passw")) << "a password is never kept";
    EXPECT_TRUE(holds(trail, R"("reason":"Contaminated plate")")) << trail;

    // The right password signs it.
    const auto before = std::chrono::system_clock::now();
    // Same body as the wrong password's row but for the password, so that alone decides between
    // 403 and 200.
    const auto signedStop = post("/api/v1/devices/1/stop", otto, named + reason + R"(,"password":"otto-password"})");
    ASSERT_EQ(signedStop.result_int(), 200) << signedStop.body();
    EXPECT_EQ(statusOf(1), "stopped");
    ASSERT_TRUE(testsupport::eventually([&] {
        trail = get("/api/v1/devices/1/trail").body();
        return holds(trail, "\"signature\"");
    })) << trail;
    std::smatch entry;
    // The delimiter re is needed because the pattern itself contains a parenthesis followed by a
    // quote. The match points into trail, so trail must not change until entry[1], the time of
    // signing, has been read.
    ASSERT_TRUE(std::regex_search(trail, entry,
        std::regex(R"re("word":"stopped",.*?"passedOn":true,"result":"passed on","takenUpAt":[^,]+,"late":false,"reason":"Contaminated plate","signature":\{"signer":"otto","at":"([^"]+)","meaning":"Stop of experiment )re"
            + experiment + R"( approved"\}\})")))
        << trail;
    // The times are compared as text. The start is cut to whole seconds: a test begun at
    // 10:00:05.7 accepts a signature stamped 10:00:05.
    EXPECT_GE(entry[1].str(), labmodel::utcText(std::chrono::time_point_cast<std::chrono::seconds>(before)));
}

// Follows the same rules through the page: first what the buttons tell the browser to ask for,
// then four refused Stops on one open page, then a signed one, and last the trail.
TEST_F(SignedStop, TheObserverPageAsksForTheReasonAndThePasswordAndRefusesWithoutThem)
{
    pagetest::ServedPage page(server.port);
    page.submit("IWbtnOpen");
    ASSERT_EQ(page.text("IWRectangle1"), "Web Experiment Observer");
    const std::string experiment = page.text("ExperimentLabel1");
    // The attribute lists the fields of the question as JSON. Stop must ask for a reason and a
    // password; for Pause the reason is checked.
    const std::string asked = page.attribute("btnStop", "data-confirm-ask");
    EXPECT_TRUE(holds(asked, R"({"name":"reason",)")) << asked;
    EXPECT_TRUE(holds(asked, R"({"name":"password","label":"Your password, to sign the Stop","secret":true,)")) << asked;
    EXPECT_TRUE(holds(page.attribute("btnPause", "data-confirm-ask"), R"("name":"reason")"));
    EXPECT_EQ(page.attribute("btnPause", "data-confirm-title"), "Pause the experiment?");
    const std::string status = statusOf(1);

    const struct {
        // Keys are the button's name, a dot and the field's name from data-confirm-ask, so the
        // field reason of btnStop is sent as btnStop.reason.
        std::map<std::string, std::string> answers;
        const char* alert;
    } refused[] = {
        { {}, "Give a reason for the request" },
        { { { "btnStop.reason", "Plate\tdropped" }, { "btnStop.password", "pw" } }, "cannot be printed" },
        { { { "btnStop.reason", "Plate dropped" } }, "give your password again to sign it" },
        { { { "btnStop.reason", "Plate dropped" }, { "btnStop.password", "wrong" } },
            "The Stop was not signed: the password is wrong." },
    };
    // The rows share one page, so each refusal must also leave it usable for the next submit,
    // still showing the experiment as running.
    for (const auto& row : refused) {
        page.submit("btnStop", "click", row.answers);
        EXPECT_TRUE(holds(page.alert(), row.alert)) << page.alert();
        EXPECT_EQ(page.text("ActivityLabel1"), "running");
    }
    EXPECT_EQ(statusOf(1), status) << "nothing was written";

    // Windows-1252, as the page's form sends it: the trail keeps it as UTF-8.
    page.submit("btnStop", "click", { { "btnStop.reason", "Plate dropped at 37 \xB0" "C" }, { "btnStop.password", "pw" } });
    // An empty alert means that the Stop was taken; the refusals above each set one.
    EXPECT_EQ(page.alert(), "");
    EXPECT_EQ(statusOf(1), "stopped");
    std::string trail;
    ASSERT_TRUE(testsupport::eventually([&] {
        trail = get("/api/v1/devices/1/trail").body();
        return holds(trail, "\"signature\"");
    })) << trail;
    // The degree sign was sent as the single byte B0 and must come back as the two bytes C2 B0. In
    // the submitted text the C is a literal of its own, since a hex escape would otherwise take it
    // in as another digit.
    EXPECT_TRUE(holds(trail,
        R"("reason":"Plate dropped at 37 )" "\xC2\xB0" R"(C","signature":{"signer":"the settings login user","at":")"))
        << trail;
    EXPECT_TRUE(holds(trail, "\"meaning\":" + quoted("Stop of experiment " + experiment + " approved"))) << trail;
    // The refused attempt with the wrong password stays in the trail beside the signed Stop,
    // marked as coming from the page.
    EXPECT_TRUE(holds(trail, R"("source":"page","passedOn":false,"result":"The Stop was not signed: the password is wrong.)"))
        << trail;
}

} // namespace
