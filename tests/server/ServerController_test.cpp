// The controller's construction and login check, in-process, for every kind of settings
// row; rows whose port is 80 are only checked here, since no test binds that port.
#include "tests/support/ServerFixture.h"
#include "webframework/Session.h"
#include "webserver/ServerController.h"
#include "webserver/SessionData.h"

#include <gtest/gtest.h>

#include <functional>

using servertest::LabFolder;

namespace {

// Builds a ServerController in the test process over a temporary lab folder and checks the
// configuration, logins, log entries and session data that come of it. The tests share an order:
// the LabFolder is filled first, PELLIDOR_REGISTRY is then pointed at its registry, and the
// controller is constructed last, because it reads its settings during construction. The ScopedEnv
// is declared after the folder and so is destroyed before it. The table test repeats this sequence
// for each case with a fresh folder, so no case sees the row of another.
struct Login {
    const char* user;
    const char* password;
    bool admitted;
};

// The port and passwordUsable are expected results, not input: the case that stores 70000 still
// carries 80 here. setUp has to run before the controller exists.
struct Case {
    const char* what;
    std::function<void(LabFolder&)> setUp;
    unsigned port;
    bool passwordUsable;
    std::vector<Login> logins;
};

bool admits(webserver::ServerController& controller, const Login& login)
{
    return controller.authenticate(login.user, login.password);
}

TEST(ServerControllerTest, SettingsAndLoginsForEveryKindOfRow)
{
    // Fallback works field by field. Without a row the login is user/quillmax on port 80, but a
    // row with a bad port loses only the port: ann/pw1 is still admitted and user/quillmax is
    // refused.
    const Case cases[] = {
        { "no database file", [](LabFolder& lab) { lab.registerEmptyInstallPath(); }, 80, true,
            { { "user", "quillmax", true }, { "user", "", false }, { "User", "quillmax", false } } },
        { "web_tbl without a row", [](LabFolder& lab) { lab.init({}); }, 80, true,
            { { "user", "quillmax", true }, { "user", "quillmax ", false } } },
        { "web1 not a number",
            [](LabFolder& lab) {
                lab.init({ "--port", "abc", "--user", "ann", "--password", "pw1" });
            },
            80, true, { { "ann", "pw1", true }, { "user", "quillmax", false } } },
        { "port out of range",
            [](LabFolder& lab) {
                // A number, but above 65535, the highest TCP port, so it falls back to 80 just as
                // text does.
                lab.init({ "--port", "70000", "--user", "ann", "--password", "pw1" });
            },
            80, true, { { "ann", "pw1", true } } },
        { "a stored row",
            [](LabFolder& lab) {
                // User and password are compared exactly: another case or one trailing space is
                // enough for a refusal.
                lab.init({ "--port", "8123", "--user", "ann", "--password", "pw1" });
            },
            8123, true,
            { { "ann", "pw1", true }, { "Ann", "pw1", false }, { "ann", "PW1", false }, { "ann", "pw1 ", false },
                { "user", "quillmax", false } } },
        { "web2 (NULL): empty password",
            [](LabFolder& lab) {
                // The stored marker stands for an empty password, so typing the marker itself must
                // not be admitted.
                lab.init({ "--port", "8124", "--user", "ann", "--password", "" });
            },
            8124, true, { { "ann", "", true }, { "ann", "(NULL)", false }, { "ann", "quillmax", false } } },
        { "user saved empty, stored (NULL)",
            [](LabFolder& lab) {
                // Unlike the password, the user is not turned back into an empty text: the marker
                // becomes the name to log in with.
                lab.init({ "--port", "8125", "--user", "", "--password", "pw1" });
            },
            8125, true, { { "(NULL)", "pw1", true }, { "", "pw1", false }, { "user", "pw1", false } } },
        { "undecipherable password",
            [](LabFolder& lab) {
                lab.init({ "--port", "8126", "--user", "ann", "--password", "pw1" });
                // Damages web2 alone, so the port is still read while each login is refused, even
                // with the column's own text.
                lab.execute("update web_tbl set web2 = 'not*Base64!';");
            },
            8126, false, { { "ann", "pw1", false }, { "ann", "", false }, { "ann", "not*Base64!", false } } },
    };
    for (const Case& c : cases) {
        LabFolder lab;
        c.setUp(lab);
        testsupport::ScopedEnv registry("PELLIDOR_REGISTRY", lab.registry().c_str());
        webserver::ServerController controller;
        EXPECT_EQ(controller.config().port, c.port) << c.what;
        // Tells an undecipherable password from an empty one, which counts as usable.
        EXPECT_EQ(controller.passwordUsable(), c.passwordUsable) << c.what;
        EXPECT_EQ(controller.config().listenAddress, "127.0.0.1") << c.what;
        EXPECT_EQ(controller.config().sessionTimeout, std::chrono::minutes(60)) << c.what;
        EXPECT_EQ(controller.config().appName, "Caldorin");
        for (const Login& login : c.logins)
            EXPECT_EQ(admits(controller, login), login.admitted)
                << c.what << ": " << login.user << "/" << login.password;
    }
}

TEST(ServerControllerTest, ConstructionErrorsAreReportedInTheExceptionLog)
{
    LabFolder lab;
    lab.init({ "--port", "8126", "--user", "ann", "--password", "pw1" });
    // Both columns are bad at once, so the first error must not keep the second from being
    // reported.
    lab.execute("update web_tbl set web1 = 'abc', web2 = 'not*Base64!';");
    testsupport::ScopedEnv registry("PELLIDOR_REGISTRY", lab.registry().c_str());
    webserver::ServerController controller;
    // Beside this test program, like beside Pellidor; other tests may write there too.
    const std::string log = testsupport::readFile(controller.exceptionLog().fileName());
    EXPECT_NE(log.find("cannot be deciphered"), std::string::npos);
    EXPECT_NE(log.find("'abc' is not a valid port number"), std::string::npos);
    EXPECT_NE(log.find("User: "), std::string::npos);
}

TEST(ServerControllerTest, DefaultsAreNotDeciphered)
{
    LabFolder lab;
    lab.registerEmptyInstallPath();
    // With no database file the password comes from this setting, which is plain text; deciphering
    // it would fail or change it.
    lab.setSetting("DefaultPassword", "plain-default");
    testsupport::ScopedEnv registry("PELLIDOR_REGISTRY", lab.registry().c_str());
    webserver::ServerController controller;
    EXPECT_TRUE(controller.settingsNotRead());
    EXPECT_EQ(controller.settings().webPassword, "plain-default");
    EXPECT_EQ(controller.settings().webDebug, "0");
}

TEST(ServerControllerTest, NewSessionGetsItsOwnDataObject)
{
    LabFolder lab;
    lab.registerEmptyInstallPath();
    testsupport::ScopedEnv registry("PELLIDOR_REGISTRY", lab.registry().c_str());
    webserver::ServerController controller;
    webframework::Session first("a"), second("b");
    controller.newSession(first);
    controller.newSession(second);
    // A null result means no data or data of another type. The test stops here, since the
    // comparison below would also pass if only the second session had data.
    ASSERT_NE(dynamic_cast<webserver::SessionData*>(first.data()), nullptr);
    EXPECT_NE(first.data(), second.data());

    webframework::Session ended("c");
    ended.terminate("gone");
    // A session that ended before the call is left without data, and the call does not throw.
    EXPECT_NO_THROW(controller.newSession(ended));
    EXPECT_EQ(ended.data(), nullptr);
}

} // namespace
