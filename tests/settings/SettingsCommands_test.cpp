// PellidorSettings against labsim databases: what show tells, what set stores (read back the
// way the server reads it), the port rules and checks, and the failures a user must see; the
// accounts and tokens, which go to the server's own state database and leave the lab's file
// as it was; the directory's settings, in the registry, as the server reads them.
#include "tools/settings/SettingsCommands.h"

#include "history/StateDatabase.h"
#include "people/AccountStore.h"
#include "people/DirectoryLogin.h"
#include "platform/Registry.h"
#include "platform/Utf8Path.h"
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

#include <filesystem>
#include <sstream>

namespace {

// The two streams are kept apart because the tests check where a text appears: answers on out,
// refusals on err.
struct Outcome {
    int exitCode;
    std::string out;
    std::string err;
};

// A labsim database registered as the outside application's, and the program's console.
class SettingsToolTest : public ::testing::Test {
protected:
    // Points the registry at the temporary directory and then creates the database in that same
    // place, so the commands find it the way they would find an installed one.
    SettingsToolTest()
        : registry_(testsupport::registryWithPath(dir_.path() + "/"))
    {
        // A new database has no saved web settings: until a set succeeds, stored() reports
        // defaultsUsed, which the tests use to show that nothing was written.
        labsim::createDatabase(dir_.path());
    }

    // Runs the command inside the test process, without starting a program. `typed` is what the
    // person enters when asked for a password.
    Outcome run(const std::vector<std::string>& arguments, std::optional<std::string> typed = std::nullopt)
    {
        std::ostringstream out, err;
        // nullopt stands for an input that has ended. The same text is given however often the
        // command asks, so a command that asked for two passwords would get the same one twice.
        settingstool::Console console { out, err, [&] { return typed; } };
        const int exitCode = settingstool::runCommand(arguments, console);
        return { exitCode, out.str(), err.str() };
    }

    // The row as the web server's start reads it: settings and the deciphered password.
    std::pair<store::ServerSettings, std::string> stored()
    {
        // The location is looked up again on each call, from the registry in force at that moment,
        // and has to be known before the settings are loaded.
        store::locateDatabase();
        store::ServerSettings settings;
        // EXPECT and not ASSERT, because the ASSERT macros cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(store::loadServerSettings(settings, store::silentNotifier()));
        // The default password is plain text that was never enciphered, so it is returned as it is
        // and not put through the cipher.
        if (settings.defaultsUsed)
            return { settings, settings.webPassword };
        return { settings, store::plainPassword(store::cipherPassPhrase(), settings.webPassword) };
    }

    void execute(const std::string& sql)
    {
        // Writes to the lab's file directly, past the tool, to produce a row the tool itself would
        // not store.
        store::CppSQLite3DB db;
        db.openDatabase(dir_.file("Tamsel.sqb"));
        db.runStatement(sql.c_str());
        db.closeDatabase();
    }

    // Must stay declared before registry_, which is built from its path; in the reverse order of
    // destruction the directory also outlives the registry that names it.
    testsupport::TempDir dir_;
    testsupport::ScopedRegistry registry_;
};

TEST_F(SettingsToolTest, SetStoresWhatTheServerReadsAndKeepsWhatIsNotNamed)
{
    // Nothing has been saved yet, so show tells the defaults and says that they are defaults.
    const Outcome first = run({ "show" });
    EXPECT_EQ(first.exitCode, 0) << first.err;
    EXPECT_NE(first.out.find("Port: 80\nUser: user\nPassword: set\n"), std::string::npos) << first.out;
    EXPECT_NE(first.out.find("defaults"), std::string::npos);

    // --password takes no value on the command line; the text comes through the console, here from
    // the second argument of run().
    const Outcome saved = run({ "set", "--port", "8081", "--user", "ann", "--password" }, "s3cret pass");
    EXPECT_EQ(saved.exitCode, 0) << saved.err;
    EXPECT_NE(
        saved.out.find("You need to restart the Web Server for the new settings to take effect!"), std::string::npos);
    EXPECT_EQ(saved.out.find("s3cret"), std::string::npos); // never echoed
    auto [settings, password] = stored();
    EXPECT_EQ(settings.webPort, "8081");
    EXPECT_EQ(settings.webUser, "ann");
    EXPECT_EQ(password, "s3cret pass");
    // A column with no option among the arguments still gets its value when the row is first
    // written.
    EXPECT_EQ(settings.webDebug, "0");

    // Only the port: user and password stay as they are.
    ASSERT_EQ(run({ "set", "--port", "9000" }).exitCode, 0);
    // Assigns to the names bound above, so the checks that follow see the row as it is now and not
    // the earlier copy.
    std::tie(settings, password) = stored();
    EXPECT_EQ(settings.webPort, "9000");
    EXPECT_EQ(settings.webUser, "ann");
    EXPECT_EQ(password, "s3cret pass");

    // An empty password is stored as no password, as the tool stores it.
    ASSERT_EQ(run({ "set", "--password" }, "").exitCode, 0);
    std::tie(settings, password) = stored();
    // The row holds the literal text (NULL) for no password, and reading it the server's way gives
    // an empty one. An empty typed text is therefore an answer, unlike an input that ended, which
    // saves nothing.
    EXPECT_EQ(settings.webPassword, "(NULL)");
    EXPECT_EQ(password, "");
    const Outcome shown = run({ "show" });
    EXPECT_NE(shown.out.find("Port: 9000\nUser: ann\nPassword: none\n"), std::string::npos) << shown.out;
}

TEST_F(SettingsToolTest, RefusesWhatTheToolWouldNotSave)
{
    // Exit status 2 is for a command line that is wrong in itself, 1 for a sound one that could
    // not be carried out, here because no password came.
    struct Case {
        std::vector<std::string> arguments;
        std::optional<std::string> typed;
        int exitCode;
        const char* message;
    };
    // 79 and 65536 lie just outside the range on either side, and 80x begins with a valid number
    // but must be refused as a whole.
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
    // Checked once after all the cases: a single one that had written the row would show here.
    EXPECT_TRUE(stored().first.defaultsUsed); // nothing was written
}

TEST_F(SettingsToolTest, AnUndecipherablePasswordCanOnlyBeReplaced)
{
    ASSERT_EQ(run({ "set", "--user", "ann", "--password" }, "pw").exitCode, 0);
    // The asterisk is no Base64 character, so the stored password can no longer be deciphered,
    // while the rest of the row stays good.
    execute("update web_tbl set web2 = 'x*y';");
    const Outcome shown = run({ "show" });
    EXPECT_NE(
        shown.out.find("Password: stored, but it does not decipher (Invalid Base64 Character)"), std::string::npos)
        << shown.out;
    // A set that names only the port has to keep the password, and this one cannot be read. The
    // command refuses and points to the option that replaces it.
    const Outcome kept = run({ "set", "--port", "8082" });
    EXPECT_EQ(kept.exitCode, 1);
    EXPECT_NE(kept.err.find("set a new one with --password"), std::string::npos) << kept.err;

    // With a new password nothing has to be deciphered, so the save goes through, and the user
    // name, which was not named, is still kept.
    ASSERT_EQ(run({ "set", "--port", "8082", "--password" }, "new").exitCode, 0);
    const auto [settings, password] = stored();
    EXPECT_EQ(settings.webPort, "8082");
    EXPECT_EQ(settings.webUser, "ann");
    EXPECT_EQ(password, "new");
}

TEST_F(SettingsToolTest, MissingDatabaseIsReported)
{
    // Hides the fixture's registry until the end of the test. The database still exists in dir_,
    // but the commands now look in a directory that has none.
    const testsupport::ScopedRegistry elsewhere(testsupport::registryWithPath(dir_.file("nowhere") + "/"));
    const Outcome shown = run({ "show" });
    EXPECT_EQ(shown.exitCode, 1);
    EXPECT_NE(shown.err.find("Database Error: Can't find the database file!"), std::string::npos) << shown.err;
    const Outcome saved = run({ "set", "--port", "8080" });
    EXPECT_EQ(saved.exitCode, 1);
    // versions still succeeds without a database and shows a dash in place of the SQLite version.
    const Outcome versions = run({ "versions" });
    EXPECT_EQ(versions.exitCode, 0);
    EXPECT_NE(versions.out.find("SQLite\t-\n"), std::string::npos) << versions.out;
}

TEST_F(SettingsToolTest, CheckPortTellsAllocatedFromFree)
{
    // A port of the field's range (80 to 65535) held on 127.0.0.1, below the ports the system
    // hands out for clients' own ends (from 32768 on Linux, 49152 on Windows): the check after
    // the close cannot meet a connection of its own there.
    namespace asio = boost::asio;
    asio::io_context io;
    asio::ip::tcp::acceptor listener(io);
    unsigned short port = 0;
    // Takes the first port that can be opened, bound and listened on. If 20000 is in use, the bind
    // fails, the acceptor is closed and 20001 is tried; the loop ends as soon as port is set.
    for (unsigned short candidate = 20000; port == 0 && candidate < 30000; ++candidate) {
        // The overloads that take an error code report a failure here instead of throwing, so a
        // port that is in use just leads to the next candidate. Each step runs only if the one
        // before it succeeded.
        boost::system::error_code ec;
        listener.open(asio::ip::tcp::v4(), ec);
        if (!ec)
            listener.bind(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), candidate), ec);
        if (!ec)
            listener.listen(asio::socket_base::max_listen_connections, ec);
        // After a failure the acceptor has to be closed, because open() on one that is still open
        // fails and no later candidate could succeed.
        if (!ec)
            port = candidate;
        else
            listener.close(ec);
    }
    ASSERT_NE(port, 0) << "no port from 20000 to 29999 could be held on 127.0.0.1";
    const std::string text = std::to_string(port);
    // Scripts read the answer from the exit status: 1 taken, 0 free.
    const Outcome taken = run({ "check-port", text });
    EXPECT_EQ(taken.exitCode, 1) << taken.err;
    EXPECT_NE(
        taken.out.find("Port:  " + text + "  is already allocated.  Please select another port!\n"), std::string::npos)
        << taken.out;
    // Gives the port back, so that the same number is asked about twice and only its state
    // differs.
    listener.close();
    const Outcome free = run({ "check-port", text });
    EXPECT_EQ(free.exitCode, 0) << free.err;
    EXPECT_NE(free.out.find("Port:  " + text + "  is free.\n"), std::string::npos) << free.out;
}

TEST_F(SettingsToolTest, HelpIsAnAnswerNotAnError)
{
    // The three spellings must behave alike: usage on standard output, nothing on standard error,
    // and status 0.
    for (const char* asked : { "help", "--help", "-h" }) {
        const Outcome help = run({ asked });
        EXPECT_EQ(help.exitCode, 0) << asked;
        EXPECT_NE(help.out.find("usage: PellidorSettings show"), std::string::npos) << help.out;
        EXPECT_NE(help.out.find("Exit status"), std::string::npos) << help.out;
        EXPECT_EQ(help.err, "") << asked;
    }
}

TEST_F(SettingsToolTest, DirectorySettingsAreStoredAsTheServerReadsThemAndShownWithoutThePassword)
{
    const std::string caFile = dir_.file("lab-ca.pem");
    // The file has to exist, since set refuses a path where there is none. Its one line is no
    // usable certificate, and set accepts it all the same.
    testsupport::writeFile(caFile, "-----BEGIN CERTIFICATE-----\n");
    const Outcome saved
        = run({ "set", "--port", "8081", "--directory-url", "ldaps://dc1.lab.example:636", "--directory-ca-file",
                  caFile, "--directory-base-dn", "dc=lab,dc=example", "--directory-user-filter",
                  "(&(objectClass=person)(sAMAccountName={user}))", "--directory-service-dn",
                  "cn=pellidor,ou=Services,dc=lab,dc=example", "--directory-service-password",
                  "--directory-viewer-group", "cn=Lab Viewers,ou=Groups,dc=lab,dc=example",
                  "--directory-operator-group", "cn=Lab Operators,ou=Groups,dc=lab,dc=example",
                  "--directory-admin-group", "cn=Lab Admins,ou=Groups,dc=lab,dc=example", "--directory-kind", "AD",
                  "--directory-timeout-seconds", "8", "--directory-recheck-seconds", "300" },
            "service secret");
    // One command carries a setting of the lab's row and the directory's settings together. Only
    // the service password is asked for, so the typed text goes there.
    ASSERT_EQ(saved.exitCode, 0) << saved.err;
    EXPECT_NE(saved.out.find("The directory settings are saved.\n"), std::string::npos) << saved.out;
    EXPECT_EQ(saved.out.find("cannot be used"), std::string::npos) << saved.out;
    EXPECT_NE(saved.out.find("restart the Web Server"), std::string::npos) << saved.out;
    EXPECT_EQ(stored().first.webPort, "8081"); // the row's option beside them

    std::string problem;
    // Takes the same pass phrase as the row's password, since the service password is stored
    // enciphered. The reader leaves `problem` empty when it has nothing to report.
    people::DirectorySettings settings = people::readDirectorySettings(store::cipherPassPhrase(), &problem);
    EXPECT_EQ(problem, "");
    EXPECT_EQ(settings.url, "ldaps://dc1.lab.example:636");
    EXPECT_EQ(settings.caFile, caFile);
    EXPECT_EQ(settings.baseDn, "dc=lab,dc=example");
    EXPECT_EQ(settings.userFilter, "(&(objectClass=person)(sAMAccountName={user}))");
    EXPECT_EQ(settings.serviceDn, "cn=pellidor,ou=Services,dc=lab,dc=example");
    EXPECT_EQ(settings.servicePassword, "service secret");
    EXPECT_EQ(settings.viewerGroup, "cn=Lab Viewers,ou=Groups,dc=lab,dc=example");
    EXPECT_EQ(settings.operatorGroup, "cn=Lab Operators,ou=Groups,dc=lab,dc=example");
    EXPECT_EQ(settings.adminGroup, "cn=Lab Admins,ou=Groups,dc=lab,dc=example");
    // Given as AD in capitals and stored under the name ActiveDirectory, as the raw registry value
    // further down shows.
    EXPECT_TRUE(settings.activeDirectory);
    EXPECT_EQ(settings.timeout, std::chrono::seconds(8));
    EXPECT_EQ(settings.recheck, std::chrono::seconds(300));
    // Kept enciphered, as the settings row's password is.
    const auto kept = platform::readRegistryText(people::directoryKey(), "ServicePassword");
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->find("service secret"), std::string::npos);
    EXPECT_EQ(platform::readRegistryText(people::directoryKey(), "Kind"), "ActiveDirectory");

    const Outcome shown = run({ "show" });
    EXPECT_EQ(shown.exitCode, 0) << shown.err;
    // The column widths are part of the expected text, so a new or longer label that moves the
    // values breaks these lines.
    for (const char* line :
        { "  URL:              ldaps://dc1.lab.example:636\n", "  BaseDN:           dc=lab,dc=example\n",
            "  ServicePassword:  set\n", "  AdminGroup:       cn=Lab Admins,ou=Groups,dc=lab,dc=example\n",
            "  Kind:             Active Directory\n", "  TimeoutSeconds:   8\n", "  RecheckSeconds:   300\n",
            "Directory logins: can be used\n" })
        EXPECT_NE(shown.out.find(line), std::string::npos) << line << shown.out;
    EXPECT_EQ(shown.out.find("service secret"), std::string::npos) << shown.out;
    EXPECT_EQ(shown.out.find(*kept), std::string::npos) << shown.out;

    // Empty values clear; the defaults then show, and what the server would refuse is said.
    const Outcome cleared
        = run({ "set", "--directory-user-filter", "", "--directory-base-dn", "", "--directory-recheck-seconds", "",
                  "--directory-kind", "ldap", "--directory-service-password" },
            "");
    // Saving succeeds although the result cannot be used for logins: settings may be entered in
    // several steps, and the output says what is still lacking.
    ASSERT_EQ(cleared.exitCode, 0) << cleared.err;
    EXPECT_NE(cleared.out.find("Directory logins cannot be used yet: the directory has no BaseDN"), std::string::npos)
        << cleared.out;
    const Outcome after = run({ "show" });
    // With the kind changed to LDAP, the cleared filter falls back to that kind's default, and the
    // cleared recheck time shows 120 as a default and not as a stored value.
    for (const char* line : { "  BaseDN:           none\n", "  UserFilter:       (uid={user}) (the default for LDAP)\n",
             "  ServicePassword:  not set\n", "  RecheckSeconds:   120 (the default)\n",
             "Directory logins: cannot be used: the directory has no BaseDN" })
        EXPECT_NE(after.out.find(line), std::string::npos) << line << after.out;
    // Read again without asking for a problem, since the missing BaseDN is expected here.
    settings = people::readDirectorySettings(store::cipherPassPhrase());
    EXPECT_FALSE(settings.activeDirectory);
    EXPECT_EQ(settings.servicePassword, "");
    EXPECT_EQ(settings.url, "ldaps://dc1.lab.example:636"); // not named: kept

    // The directory's settings need no lab database; show tells them when it cannot read the row.
    const testsupport::ScopedRegistry elsewhere(testsupport::registryWithPath(dir_.file("nowhere") + "/"));
    // Succeeds with no database in place, because the directory's options go to the registry and
    // this command names none of the row's.
    EXPECT_EQ(run({ "set", "--directory-url", "ldap://ldap.lab.example" }).exitCode, 0);
    const Outcome withoutRow = run({ "show" });
    // The status tells that the row could not be read, yet the directory's part is still printed
    // on standard output.
    EXPECT_EQ(withoutRow.exitCode, 1);
    EXPECT_NE(withoutRow.out.find("  URL:              ldap://ldap.lab.example\n"), std::string::npos)
        << withoutRow.out;
    EXPECT_NE(withoutRow.out.find("Directory logins: cannot be used"), std::string::npos) << withoutRow.out;
}

TEST_F(SettingsToolTest, DirectoryValuesThatCannotBeUsedAreRefusedAndNothingIsWritten)
{
    // Besides bad values, the table has commands with one good option and one bad. Together with
    // the check after the loop they show that the whole command line is examined before the first
    // value is written.
    const struct {
        std::vector<std::string> arguments;
        int exitCode;
        const char* message;
    } cases[] = {
        { { "set", "--directory-url", "http://dc1.lab.example" }, 2,
            "--directory-url takes ldaps://HOST[:PORT] (TLS from the start) or ldap://HOST[:PORT]" },
        { { "set", "--directory-url", "ldaps://" }, 2, "--directory-url takes" },
        { { "set", "--directory-url", "dc1.lab.example" }, 2, "--directory-url takes" },
        { { "set", "--directory-kind", "novell" }, 2, "--directory-kind takes ad (Active Directory) or ldap: novell" },
        { { "set", "--directory-recheck-seconds", "0" }, 2, "from 1 to 99999: 0" },
        { { "set", "--directory-recheck-seconds", "100000" }, 2, "from 1 to 99999" },
        { { "set", "--directory-timeout-seconds", "5s" }, 2, "from 1 to 999: 5s" },
        { { "set", "--directory-admin-group", "Lab Admins" }, 2,
            "--directory-admin-group takes a DN, such as cn=Lab Viewers,ou=Groups,dc=example,dc=org, not a name: Lab "
            "Admins" },
        { { "set", "--directory-base-dn", "example.org" }, 2, "--directory-base-dn takes a DN" },
        { { "set", "--directory-user-filter", "uid={user}" }, 2, "in parentheses with {user}" },
        { { "set", "--directory-user-filter", "(uid=*)" }, 2, "in parentheses with {user}" },
        { { "set", "--directory-ca-file", dir_.file("missing.pem") }, 2, "there is no file" },
        { { "set", "--directory-url" }, 2, "--directory-url needs a value" },
        { { "set", "--directory-url", "ldap://a", "--directory-url", "ldap://b" }, 2,
            "repeated option: --directory-url" },
        // A later option that is wrong stops the earlier ones too.
        { { "set", "--directory-url", "ldaps://dc1", "--directory-kind", "x" }, 2, "--directory-kind takes" },
        { { "set", "--directory-url", "ldaps://dc1", "--directory-service-password" }, 1,
            "No password was given: nothing saved" },
        { { "set", "--password", "--directory-service-password" }, 1, "No password was given: nothing saved" },
        { { "directory" }, 2, "directory needs test NAME" },
        { { "directory", "test" }, 2, "directory test takes one name" },
    };
    // No text is typed for these cases, so a command that gets as far as asking for a password
    // meets an ended input and gives status 1 instead of 2.
    for (const auto& c : cases) {
        const Outcome outcome = run(c.arguments);
        EXPECT_EQ(outcome.exitCode, c.exitCode) << c.arguments[1] << " " << outcome.err;
        EXPECT_NE(outcome.err.find(c.message), std::string::npos) << outcome.err;
    }
    // Several cases named a valid URL beside something wrong, so a URL found here would mean that
    // a refused command had been carried out in part.
    EXPECT_EQ(platform::readRegistryText(people::directoryKey(), "URL"), std::nullopt);
    EXPECT_TRUE(stored().first.defaultsUsed);

    // Without settings there is nobody to ask.
    const Outcome test = run({ "directory", "test", "ann" }, "a password");
    EXPECT_EQ(test.exitCode, 2);
    EXPECT_NE(test.err.find("The directory cannot be asked: no directory is set (no URL)"), std::string::npos)
        << test.err;
    EXPECT_EQ(test.out, ""); // not even asked for the password
}

TEST_F(SettingsToolTest, RequireReasonAndSignStopAreShownSetAsTheServerReadsThemAndRefusedWhenNeitherOnNorOff)
{
    // Switches that were never set count as off.
    const Outcome before = run({ "show" });
    EXPECT_NE(before.out.find("RequireReason: off\nSignStop: off\n"), std::string::npos) << before.out;

    // yes is taken as on, so both spellings are covered by one command.
    const Outcome set = run({ "set", "--require-reason", "on", "--sign-stop", "yes" });
    ASSERT_EQ(set.exitCode, 0) << set.err;
    EXPECT_TRUE(store::switchOn(store::kRequireReason));
    EXPECT_TRUE(store::switchOn(store::kSignStop));
    // The two switches are kept outside the lab's database, so setting them must not create the
    // row.
    EXPECT_TRUE(stored().first.defaultsUsed) << "the settings row is not written for them";
    EXPECT_NE(run({ "show" }).out.find("RequireReason: on (every Pause and Stop needs a reason)\n"
                                       "SignStop: on (every Stop is signed with the person's password)\n"),
        std::string::npos);

    // The last case turns a switch off beside a port that is out of range. The switch must stay
    // on, which is checked after the loop.
    const struct {
        std::vector<std::string> arguments;
        const char* message;
    } refused[] = {
        { { "set", "--sign-stop", "maybe" }, "--sign-stop takes on or off: maybe" },
        { { "set", "--sign-stop", "" }, "--sign-stop takes on or off" },
        { { "set", "--require-reason" }, "--require-reason takes on or off" },
        { { "set", "--sign-stop", "off", "--sign-stop", "off" }, "repeated option: --sign-stop" },
        { { "set", "--require-reason", "off", "--port", "12" }, "the port must be a number" },
    };
    for (const auto& c : refused) {
        const Outcome outcome = run(c.arguments);
        EXPECT_EQ(outcome.exitCode, 2) << outcome.err;
        EXPECT_NE(outcome.err.find(c.message), std::string::npos) << outcome.err;
    }
    EXPECT_TRUE(store::switchOn(store::kRequireReason)) << "a refused set writes nothing";
    EXPECT_TRUE(store::switchOn(store::kSignStop));

    // A text written by hand that is neither counts as off, and show says so.
    platform::writeRegistryText(store::kLabWebKey, store::kSignStop, "sometimes");
    EXPECT_FALSE(store::switchOn(store::kSignStop));
    EXPECT_NE(run({ "show" }).out.find("SignStop: off ('sometimes' is neither on nor off)\n"), std::string::npos);
    // Setting the switch again replaces the odd text with the plain word off, so the remark in
    // show has nothing left to quote.
    ASSERT_EQ(run({ "set", "--sign-stop", "off" }).exitCode, 0);
    EXPECT_EQ(platform::readRegistryText(store::kLabWebKey, store::kSignStop), "off");
}

// The registry of the fixture with a StateDirectory of the test's own.
std::string registryWithState(const std::string& labPath, const std::string& stateDirectory)
{
    // In registry file text a backslash or a quote inside a quoted value needs a backslash before
    // it: C:\state becomes C:\\state. Without this a Windows path would be read back wrongly.
    std::string escaped;
    for (char c : stateDirectory) {
        if (c == '\\' || c == '"')
            escaped += '\\';
        escaped += c;
    }
    // Adds a second section after the one that names the lab, so the commands find both the lab's
    // database and the state directory.
    return testsupport::registryWithPath(labPath) + "\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorvel\\Lab Web]\r\n"
        + "\"StateDirectory\"=\"" + escaped + "\"\r\n";
}

TEST_F(SettingsToolTest, AccountsAndTokensGoToTheStateDatabaseAndLeaveTheLabFileAsItWas)
{
    const std::string stateDirectory = dir_.file("state");
    // Replaces the fixture's registry for this test, with the same lab path in it, so that the
    // lab's file is within reach of the commands and could be changed by them.
    const testsupport::ScopedRegistry withState(registryWithState(dir_.path() + "/", stateDirectory));
    const std::string labFile = dir_.file("Tamsel.sqb");
    // Taken before the first command; the last lines compare with it, so every command in between
    // is covered.
    const std::string labBefore = people::sha256Hex(testsupport::readFile(labFile));
    // Built from path parts, which gives the platform's own separator, as the message below prints
    // it.
    const std::string statePath = platform::utf8Text(platform::utf8Path(stateDirectory) / "state.sqlite");

    // Nothing to list yet, and nothing made for it.
    const Outcome none = run({ "account", "list" });
    EXPECT_EQ(none.exitCode, 0) << none.err;
    EXPECT_EQ(none.out, "No accounts: there is no state database at " + statePath + " yet.\n");
    // Listing only looks: it creates neither the database nor its directory. The first add does
    // that.
    EXPECT_FALSE(std::filesystem::exists(stateDirectory));

    const Outcome added = run({ "account", "add", "ann", "--role", "operator" }, "first password");
    ASSERT_EQ(added.exitCode, 0) << added.err;
    EXPECT_EQ(added.out.find("first password"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(statePath));

    // The order matters: bob is refused for his short password first, and the later cases that
    // find no account named bob show that nothing of him was kept.
    const struct {
        std::vector<std::string> arguments;
        int exitCode;
        const char* message;
    } refused[] = {
        { { "account", "add", "ann", "--role", "viewer" }, 1, "There is already an account named 'ann'." },
        { { "account", "add", "bob", "--role", "boss" }, 2,
            "the role must be \"viewer\", \"operator\" or \"admin\": boss" },
        // The administration page's rule: given "pw", refused, and nothing kept.
        { { "account", "add", "bob", "--role", "viewer" }, 1, "A password has at least 8 characters." },
        { { "account", "password", "ann" }, 1, "A password has at least 8 characters." },
        { { "token", "add", "wall", "--role", "viewer", "--owner", "bob" }, 1, "There is no account named 'bob'." },
        { { "account", "add", "bob lee", "--role", "viewer" }, 1, "'bob lee' cannot name an account" },
        { { "account", "add", "bob" }, 2, "account add takes a name and --role" },
        { { "account", "disable", "bob" }, 1, "There is no account named 'bob'." },
        { { "account", "frobnicate" }, 2, "unknown account command: frobnicate" },
        { { "token", "add", "wall", "--role", "viewer", "--days", "0" }, 2,
            "the days must be a number from 1 to 3650" },
        { { "token", "add", "wall", "--role", "viewer", "--days", "3651" }, 2, "from 1 to 3650" },
        { { "token", "add", "wall" }, 2, "token add needs --role" },
        { { "token", "revoke", "wall" }, 1, "There is no token named 'wall'." },
    };
    for (const auto& c : refused) {
        // Every case has "pw" on offer, which is too short; cases that are refused for another
        // reason must name that reason and not the password.
        const Outcome outcome = run(c.arguments, "pw");
        EXPECT_EQ(outcome.exitCode, c.exitCode) << c.arguments[1] << " " << outcome.err;
        EXPECT_NE(outcome.err.find(c.message), std::string::npos) << outcome.err;
    }

    // Three separate changes to one account. Neither the new role nor the new password may enable
    // it again, so the list must still show it as disabled.
    ASSERT_EQ(run({ "account", "disable", "ann" }).exitCode, 0);
    ASSERT_EQ(run({ "account", "role", "ann", "admin" }).exitCode, 0);
    ASSERT_EQ(run({ "account", "password", "ann" }, "second password").exitCode, 0);
    const Outcome listed = run({ "account", "list" });
    EXPECT_EQ(listed.exitCode, 0);
    EXPECT_NE(listed.out.find("NAME"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("ann   admin  disabled"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("never"), std::string::npos) << listed.out;

    const Outcome token = run({ "token", "add", "wall", "--role", "viewer", "--days", "30" });
    ASSERT_EQ(token.exitCode, 0) << token.err;
    EXPECT_NE(token.out.find("shown only this once"), std::string::npos) << token.out;
    ASSERT_FALSE(token.out.empty());
    // The output ends with a newline, so the search starts one character before it and finds the
    // end of the line above. For "a\nplt_x\n", 8 characters, it starts at 6, finds the newline at
    // 1, and the last line is "plt_x\n"; the next statement drops its newline.
    const std::string lastLine = token.out.substr(token.out.rfind('\n', token.out.size() - 2) + 1);
    const std::string secret = lastLine.substr(0, lastLine.size() - 1);
    EXPECT_TRUE(secret.starts_with("plt_")) << token.out;
    const Outcome tokens = run({ "token", "list" });
    EXPECT_NE(tokens.out.find("wall"), std::string::npos) << tokens.out;
    EXPECT_NE(tokens.out.find("active"), std::string::npos) << tokens.out;
    EXPECT_EQ(tokens.out.find(secret), std::string::npos) << "the token is shown again";
    ASSERT_EQ(run({ "token", "revoke", "wall" }).exitCode, 0);

    {
        // Opened in a block of its own, so that this connection is closed before the next command
        // opens the same file.
        history::StateDatabase database(statePath);
        people::AccountStore store(database);
        // A revoked token is still found by its secret, with a mark on it, so it is up to the
        // caller to look at `revoked`.
        const auto found = store.tokenOf(secret);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->name, "wall");
        EXPECT_TRUE(found->revoked);
        // Made for 30 days; comparing with 29 leaves room for the time that has passed since.
        EXPECT_GT(*found->expires, std::chrono::system_clock::now() + std::chrono::days(29));
        const auto ann = store.account("ann");
        ASSERT_TRUE(ann);
        EXPECT_EQ(ann->role, labmodel::Role::admin);
        EXPECT_TRUE(ann->disabled);
        const auto changes = store.changes();
        // Account added, disabled, given a role, given a password, then token added and revoked:
        // six. The refused commands have left no change behind.
        ASSERT_EQ(changes.size(), 6u);
        for (const auto& change : changes) {
            EXPECT_TRUE(change.actor.name.starts_with("PellidorSettings (")) << change.actor.name;
            EXPECT_EQ(change.actor.kind, "program");
        }
    }
    ASSERT_EQ(run({ "account", "enable", "ann" }).exitCode, 0);
    {
        history::StateDatabase database(statePath);
        // The second password was set while the account was disabled, and it must still be the one
        // that counts after enabling.
        EXPECT_TRUE(people::passwordMatches("second password", people::AccountStore(database).loginOf("ann").value().second));
    }
    ASSERT_EQ(run({ "account", "remove", "ann" }).exitCode, 0);
    // A different answer from the one at the start, because the state database exists now and is
    // merely empty of accounts.
    EXPECT_EQ(run({ "account", "list" }).out, "No accounts.\n");

    // Compares the file as a whole through its hash, so any write would show, even one that left
    // the tables the same.
    EXPECT_EQ(people::sha256Hex(testsupport::readFile(labFile)), labBefore);
    EXPECT_FALSE(std::filesystem::exists(labFile + "-wal"));
    EXPECT_FALSE(std::filesystem::exists(labFile + "-journal"));
}

TEST_F(SettingsToolTest, AStateDatabaseThatCannotBeOpenedIsNamed)
{
    const std::string stateDirectory = dir_.file("state");
    const testsupport::ScopedRegistry withState(registryWithState(dir_.path() + "/", stateDirectory));
    std::filesystem::create_directories(stateDirectory);
    // The file has a plausible size but no SQLite header, so opening it has to fail and must not
    // replace it with a new database.
    testsupport::writeFile(stateDirectory + "/state.sqlite", std::string(8192, 'x'));
    const Outcome outcome = run({ "account", "add", "ann", "--role", "viewer" }, "a password");
    EXPECT_EQ(outcome.exitCode, 1);
    // The match stops at the directory, so it does not depend on the separator before the file
    // name.
    EXPECT_NE(outcome.err.find("The state database " + stateDirectory), std::string::npos) << outcome.err;
    EXPECT_NE(outcome.err.find("not a database"), std::string::npos) << outcome.err;
}

} // namespace

TEST_F(SettingsToolTest, ASettingsChangeIsInTheTrailAndShowTellsTheTrailsKey)
{
    const std::string stateDirectory = dir_.file("state");
    const testsupport::ScopedRegistry withState(registryWithState(dir_.path() + "/", stateDirectory));
    // The first account makes the state database, so the trail exists before the settings are
    // changed.
    ASSERT_EQ(run({ "account", "add", "ann", "--role", "admin" }, "first password").exitCode, 0);
    ASSERT_EQ(run({ "set", "--port", "8083", "--password" }, "a new secret").exitCode, 0);

    const std::string statePath = platform::utf8Text(platform::utf8Path(stateDirectory) / "state.sqlite");
    history::StateDatabase database(statePath);
    const auto entries = database.chainEntries(std::nullopt, std::nullopt, 0, 100);
    // Guards the calls of back() below, which an empty list would make undefined.
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.back().kind, "settings changed");
    // The entry gives the names of the changed settings, and the next check makes sure that the
    // password itself is not written with them.
    EXPECT_NE(entries.back().body.find(R"("changed":"port, password")"), std::string::npos) << entries.back().body;
    EXPECT_EQ(entries.back().body.find("a new secret"), std::string::npos) << entries.back().body;

    const Outcome shown = run({ "show" });
    // The fingerprint is worked out here from the database's own public key, so show is compared
    // with the key that is really in use.
    EXPECT_NE(shown.out.find("Trail key fingerprint: " + history::fingerprintOf(database.publicKey())), std::string::npos)
        << shown.out;
    const Outcome verified = run({ "trail", "verify" });
    EXPECT_EQ(verified.exitCode, 0) << verified.out << verified.err;
    // The entries were counted before show and verify ran, so the equal number also means that
    // neither command added an entry.
    EXPECT_NE(verified.out.find("The trail is whole: " + std::to_string(entries.size()) + " entries"), std::string::npos)
        << verified.out;
}
