// PellidorSettings against labsim databases: what show tells, what set stores (read back the
// way the server reads it), the port rules and checks, and the failures a user must see.
#include "tools/settings/SettingsCommands.h"

#include "store/CppSQLite3DB.h"
#include "store/DatabaseLocation.h"
#include "store/PasswordCipher.h"
#include "store/ProgramSettings.h"
#include "store/ServerSettings.h"
#include "store/StoreNotifier.h"
#include "tests/support/TestSupport.h"
#include "tools/labsim/LabDatabase.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include <sstream>

namespace {

struct Outcome {
    int exitCode;
    std::string out;
    std::string err;
};

// A labsim database registered as the outside application's, and the program's console.
class SettingsToolTest : public ::testing::Test {
protected:
    SettingsToolTest()
        : registry_(testsupport::registryWithPath(dir_.path() + "/"))
    {
        labsim::createDatabase(dir_.path());
    }

    Outcome run(const std::vector<std::string>& arguments, std::optional<std::string> typed = std::nullopt)
    {
        std::ostringstream out, err;
        settingstool::Console console { out, err, [&] { return typed; } };
        const int exitCode = settingstool::runCommand(arguments, console);
        return { exitCode, out.str(), err.str() };
    }

    // The row as the web server's start reads it: settings and the deciphered password.
    std::pair<store::ServerSettings, std::string> stored()
    {
        store::locateDatabase();
        store::ServerSettings settings;
        EXPECT_TRUE(store::loadServerSettings(settings, store::silentNotifier()));
        if (settings.defaultsUsed)
            return { settings, settings.webPassword };
        return { settings, store::plainPassword(store::cipherPassPhrase(), settings.webPassword) };
    }

    void execute(const std::string& sql)
    {
        store::CppSQLite3DB db;
        db.openDatabase(dir_.file("Tamsel.sqb"));
        db.runStatement(sql.c_str());
        db.closeDatabase();
    }

    testsupport::TempDir dir_;
    testsupport::ScopedRegistry registry_;
};

TEST_F(SettingsToolTest, SetStoresWhatTheServerReadsAndKeepsWhatIsNotNamed)
{
    const Outcome first = run({ "show" });
    EXPECT_EQ(first.exitCode, 0) << first.err;
    EXPECT_NE(first.out.find("Port: 80\nUser: user\nPassword: set\n"), std::string::npos) << first.out;
    EXPECT_NE(first.out.find("defaults"), std::string::npos);

    const Outcome saved = run({ "set", "--port", "8081", "--user", "ann", "--password" }, "s3cret pass");
    EXPECT_EQ(saved.exitCode, 0) << saved.err;
    EXPECT_NE(
        saved.out.find("You need to restart the Web Server for the new settings to take effect!"), std::string::npos);
    EXPECT_EQ(saved.out.find("s3cret"), std::string::npos); // never echoed
    auto [settings, password] = stored();
    EXPECT_EQ(settings.webPort, "8081");
    EXPECT_EQ(settings.webUser, "ann");
    EXPECT_EQ(password, "s3cret pass");
    EXPECT_EQ(settings.webDebug, "0");

    // Only the port: user and password stay as they are.
    ASSERT_EQ(run({ "set", "--port", "9000" }).exitCode, 0);
    std::tie(settings, password) = stored();
    EXPECT_EQ(settings.webPort, "9000");
    EXPECT_EQ(settings.webUser, "ann");
    EXPECT_EQ(password, "s3cret pass");

    // An empty password is stored as no password, as the tool stores it.
    ASSERT_EQ(run({ "set", "--password" }, "").exitCode, 0);
    std::tie(settings, password) = stored();
    EXPECT_EQ(settings.webPassword, "(NULL)");
    EXPECT_EQ(password, "");
    const Outcome shown = run({ "show" });
    EXPECT_NE(shown.out.find("Port: 9000\nUser: ann\nPassword: none\n"), std::string::npos) << shown.out;
}

TEST_F(SettingsToolTest, RefusesWhatTheToolWouldNotSave)
{
    struct Case {
        std::vector<std::string> arguments;
        std::optional<std::string> typed;
        int exitCode;
        const char* message;
    };
    const Case cases[] = {
        { { "set", "--port", "79" }, std::nullopt, 2, "the port must be a number from 80 to 65535: 79" },
        { { "set", "--port", "65536" }, std::nullopt, 2, "from 80 to 65535" },
        { { "set", "--port", "80x" }, std::nullopt, 2, "from 80 to 65535" },
        { { "set", "--port", "" }, std::nullopt, 2, "from 80 to 65535" },
        { { "set" }, std::nullopt, 2, "nothing to set" },
        { { "set", "--user" }, std::nullopt, 2, "unknown or incomplete option: --user" },
        { { "set", "--password" }, std::nullopt, 1, "No password was given: nothing saved" },
        { { "check-port", "1" }, std::nullopt, 2, "from 80 to 65535" },
        { { "frobnicate" }, std::nullopt, 2, "unknown command: frobnicate" },
        { { "--help", "show" }, std::nullopt, 2, "--help takes nothing more" },
    };
    for (const Case& c : cases) {
        const Outcome outcome = run(c.arguments, c.typed);
        EXPECT_EQ(outcome.exitCode, c.exitCode) << c.arguments[0] << " " << outcome.err;
        EXPECT_NE(outcome.err.find(c.message), std::string::npos) << outcome.err;
    }
    EXPECT_TRUE(stored().first.defaultsUsed); // nothing was written
}

TEST_F(SettingsToolTest, AnUndecipherablePasswordCanOnlyBeReplaced)
{
    ASSERT_EQ(run({ "set", "--user", "ann", "--password" }, "pw").exitCode, 0);
    execute("update web_tbl set web2 = 'x*y';");
    const Outcome shown = run({ "show" });
    EXPECT_NE(
        shown.out.find("Password: stored, but it does not decipher (Invalid Base64 Character)"), std::string::npos)
        << shown.out;
    const Outcome kept = run({ "set", "--port", "8082" });
    EXPECT_EQ(kept.exitCode, 1);
    EXPECT_NE(kept.err.find("set a new one with --password"), std::string::npos) << kept.err;

    ASSERT_EQ(run({ "set", "--port", "8082", "--password" }, "new").exitCode, 0);
    const auto [settings, password] = stored();
    EXPECT_EQ(settings.webPort, "8082");
    EXPECT_EQ(settings.webUser, "ann");
    EXPECT_EQ(password, "new");
}

TEST_F(SettingsToolTest, MissingDatabaseIsReported)
{
    const testsupport::ScopedRegistry elsewhere(testsupport::registryWithPath(dir_.file("nowhere") + "/"));
    const Outcome shown = run({ "show" });
    EXPECT_EQ(shown.exitCode, 1);
    EXPECT_NE(shown.err.find("Database Error: Can't find the database file!"), std::string::npos) << shown.err;
    const Outcome saved = run({ "set", "--port", "8080" });
    EXPECT_EQ(saved.exitCode, 1);
    const Outcome versions = run({ "versions" });
    EXPECT_EQ(versions.exitCode, 0);
    EXPECT_NE(versions.out.find("SQLite\t-\n"), std::string::npos) << versions.out;
}

TEST_F(SettingsToolTest, CheckPortTellsAllocatedFromFree)
{
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor listener(
        io, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
    const unsigned short port = listener.local_endpoint().port();
    if (port < 80)
        GTEST_SKIP() << "the system picked a port below the field's range";
    const std::string text = std::to_string(port);
    // Scripts read the answer from the exit status: 1 taken, 0 free.
    const Outcome taken = run({ "check-port", text });
    EXPECT_EQ(taken.exitCode, 1) << taken.err;
    EXPECT_NE(
        taken.out.find("Port:  " + text + "  is already allocated.  Please select another port!\n"), std::string::npos)
        << taken.out;
    listener.close();
    const Outcome free = run({ "check-port", text });
    EXPECT_EQ(free.exitCode, 0) << free.err;
    EXPECT_NE(free.out.find("Port:  " + text + "  is free.\n"), std::string::npos) << free.out;
}

TEST_F(SettingsToolTest, HelpIsAnAnswerNotAnError)
{
    for (const char* asked : { "help", "--help", "-h" }) {
        const Outcome help = run({ asked });
        EXPECT_EQ(help.exitCode, 0) << asked;
        EXPECT_NE(help.out.find("usage: PellidorSettings show"), std::string::npos) << help.out;
        EXPECT_NE(help.out.find("Exit status"), std::string::npos) << help.out;
        EXPECT_EQ(help.err, "") << asked;
    }
}

} // namespace
