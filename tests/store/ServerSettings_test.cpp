// Finding the database, and the settings row as both programs load it and the configuration
// tool stores it.
#include "platform/Utf8Path.h"
#include "store/CppSQLite3Buffer.h"
#include "store/CppSQLite3DB.h"
#include "store/DatabaseLocation.h"
#include "store/PasswordCipher.h"
#include "store/ProgramSettings.h"
#include "store/ServerSettings.h"
#include "store/StoreNotifier.h"
#include "tests/support/TestSupport.h"
#include "tools/labsim/LabDatabase.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using namespace store;

namespace {

// Loads and stores the settings row in databases that labsim creates in a temporary folder, and
// checks how registry content decides the database path, pass phrase and default password. The
// fixture points the shared database path at its own file before each test. Its helpers open a
// separate connection per call, so they see what has reached the file, not the state of a
// connection under test. Messages are collected by a recording notifier, so a test can compare
// their text and number along with the returned result.
class RecordingNotifier : public StoreNotifier {
public:
    void showWarning(const std::string& text, const std::string& caption) override
    {
        // Warnings and plain messages share one list in the order shown; the caption in front
        // tells a warning apart.
        shown.push_back(caption + ": " + text);
    }
    void showMessage(const std::string& text) override { shown.push_back(text); }
    std::vector<std::string> shown;
};

class Settings : public ::testing::Test {
protected:
    void SetUp() override
    {
        labsim::createDatabase(dir.path());
        setDatabasePath(dir.file("Tamsel.sqb"));
    }

    void run(const std::string& sql)
    {
        CppSQLite3DB db;
        db.openDatabase(databasePath());
        db.runStatement(sql.c_str());
    }

    std::string rows()
    {
        CppSQLite3DB db;
        db.openDatabase(databasePath());
        std::string text;
        // Asks for one id at a time, as a query object gives only its first row. A row with an id
        // above 20 would not appear in the text.
        for (int id = 1; id <= 20; ++id) {
            CppSQLite3Buffer sql;
            CppSQLite3Query q = db.runQuery(sql.formatSql("select * from web_tbl where webid = %d;", id));
            // Each row becomes its id and four columns, as in "1|81|(NULL)|0|admin;". A real SQL
            // NULL shows as nothing between the bars, unlike the stored text (NULL).
            if (!q.atEnd())
                text += q.textOrDefault("webid", "") + "|" + q.textOrDefault("web1", "") + "|"
                    + q.textOrDefault("web2", "") + "|" + q.textOrDefault("web3", "") + "|"
                    + q.textOrDefault("web4", "") + ";";
        }
        return text;
    }

    testsupport::TempDir dir;
    // The variable names a file that does not exist, so these tests run on the built-in defaults,
    // whatever the environment held before.
    testsupport::ScopedEnv noRegistry { "PELLIDOR_REGISTRY", "/nonexistent/registry.reg" };
    RecordingNotifier notifier;
};

} // namespace

TEST_F(Settings, EmptyTableGivesDefaultsAndTheFirstStoreInsertsRowOne)
{
    ServerSettings settings;
    ASSERT_TRUE(loadServerSettings(settings, notifier));
    EXPECT_EQ(settings.webPort, "80");
    // The default password comes back as plain text, whereas a loaded row gives the stored,
    // enciphered text. defaultsUsed tells a caller which of the two it has.
    EXPECT_EQ(settings.webPassword, "quillmax");
    EXPECT_EQ(settings.webDebug, "0");
    EXPECT_EQ(settings.webUser, "user");
    EXPECT_TRUE(settings.defaultsUsed);

    // The store writes the password field exactly as given, so enciphering it is the caller's job.
    ServerSettings saved { "8080", encipherPassword(cipherPassPhrase(), "secret"), "1", "", false };
    ASSERT_TRUE(storeServerSettings(saved, notifier));
    EXPECT_EQ(rows(), "1|8080|" + saved.webPassword + "|1|(NULL);");

    ServerSettings loaded;
    ASSERT_TRUE(loadServerSettings(loaded, notifier));
    EXPECT_FALSE(loaded.defaultsUsed);
    EXPECT_EQ(loaded.webUser, "(NULL)"); // an empty user name comes back as those six characters
    EXPECT_EQ(decipherPassword(cipherPassPhrase(), loaded.webPassword), "secret");
    // An empty table counts as a normal start, not a failure, so nothing is shown.
    EXPECT_TRUE(notifier.shown.empty());
}

TEST_F(Settings, StoreUpdatesRowOneAndKeepsEmptyPasswordAsNull)
{
    // With webid left out SQLite numbers the row itself, which gives 1 in an empty table.
    run("insert into web_tbl (web1, web2, web3, web4) values ('80', 'x', '0', 'user');");
    ServerSettings saved { "81", "", "0", "admin", false };
    ASSERT_TRUE(storeServerSettings(saved, notifier));
    // A single row in the result shows that row 1 was updated and no second row was added.
    EXPECT_EQ(rows(), "1|81|(NULL)|0|admin;");

    ServerSettings loaded;
    ASSERT_TRUE(loadServerSettings(loaded, notifier));
    // A password stored empty does not load as an empty string, so testing the loaded field with
    // empty() would not detect it.
    EXPECT_EQ(loaded.webPassword, "(NULL)");
}

TEST_F(Settings, RowsWithoutRowOne)
{
    run("insert into web_tbl (webid, web1, web2, web3, web4) values (7, '90', 'x', '0', 'seven');");
    // The fields start out filled, so finding them empty afterwards proves that the load overwrote
    // them.
    ServerSettings loaded { "a", "b", "c", "d", false };
    ASSERT_TRUE(loadServerSettings(loaded, notifier));
    EXPECT_EQ(loaded.webPort + loaded.webPassword + loaded.webDebug + loaded.webUser, "");
    // Defaults depend on the table having no rows at all. Here row 7 exists, so a missing row 1
    // gives empty fields instead.
    EXPECT_FALSE(loaded.defaultsUsed);

    ServerSettings saved { "8081", "pw", "0", "u", false };
    ASSERT_TRUE(storeServerSettings(saved, notifier));
    // With no row 1 to update, the store inserts a row and leaves row 7 alone. The new id is 8,
    // one above the highest present.
    EXPECT_EQ(rows(), "7|90|x|0|seven;8|8081|pw|0|u;");
}

TEST_F(Settings, SqlNullColumnsReadAsEmpty)
{
    // The columns left out hold real SQL NULLs, which load as empty strings, unlike the text
    // (NULL) that a store writes for an empty field.
    run("insert into web_tbl (web1) values ('80');");
    ServerSettings loaded;
    ASSERT_TRUE(loadServerSettings(loaded, notifier));
    EXPECT_EQ(loaded.webPort, "80");
    EXPECT_EQ(loaded.webUser, "");
}

TEST_F(Settings, FailuresGiveFalseWithTheirMessage)
{
    ServerSettings settings;
    run("drop table web_tbl;");
    EXPECT_FALSE(loadServerSettings(settings, notifier));
    EXPECT_FALSE(storeServerSettings(settings, notifier));
    // Each call reports exactly once. Nothing follows the colon because a failed query carries no
    // detail.
    EXPECT_EQ(notifier.shown, (std::vector<std::string> { "SQLITE_ERROR[1]: ", "SQLITE_ERROR[1]: " }));

    notifier.shown.clear();
    // A missing file is reported as a captioned warning with its own text, not as an SQLite error.
    setDatabasePath(dir.file("absent.sqb"));
    EXPECT_FALSE(loadServerSettings(settings, notifier));
    EXPECT_FALSE(storeServerSettings(settings, notifier));
    EXPECT_EQ(notifier.shown,
        (std::vector<std::string> {
            "Database Error: Can't find the database file!", "Database Error: Can't find the database file!" }));
    // Neither loading nor storing may leave a new, empty database behind at the wrong path.
    EXPECT_FALSE(std::filesystem::exists(dir.file("absent.sqb")));
}

TEST_F(Settings, StoreWhileLockedChangesNothing)
{
    run("insert into web_tbl (web1, web2, web3, web4) values ('80', 'x', '0', 'user');");
    CppSQLite3DB holder;
    // The lock is held on a connection of its own, as another program would hold it.
    holder.openDatabase(databasePath());
    holder.runStatement("begin exclusive transaction;");
    ServerSettings saved { "81", "y", "1", "admin", false };
    EXPECT_FALSE(storeServerSettings(saved, notifier));
    ASSERT_EQ(notifier.shown.size(), 1u);
    // The first statement, the count, already fails to compile against the held lock.
    EXPECT_EQ(notifier.shown[0], "SQLITE_BUSY[5]: ");
    // The lock has to go before rows() reads, or that read would fail as busy too.
    holder.runStatement("commit transaction;");
    EXPECT_EQ(rows(), "1|80|x|0|user;");
}

TEST(DatabaseLocation, RegistryFallbacks)
{
    const std::string key
        = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Tessaran.exe]\n";
    const std::string header = "Windows Registry Editor Version 5.00\n\n";
    struct Case {
        const char* name;
        std::string content; // empty: no registry file at all
        std::string expected;
    };
    // A missing key, a missing or empty value, a wrong type and an unreadable file all fall back
    // to the folder passed in. A usable Path is joined to the file name as it stands, with no
    // separator added: "/lab/" gives "/lab/Tamsel.sqb" but "/lab" gives "/labTamsel.sqb". Key and
    // value names match in any case.
    const Case cases[] = {
        { "no file", "", "/prog/Tamsel.sqb" },
        { "no key", header + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\n\"Path\"=\"/x/\"\n", "/prog/Tamsel.sqb" },
        { "no Path", header + key + "\"Other\"=\"/x/\"\n", "/prog/Tamsel.sqb" },
        { "empty Path", header + key + "\"Path\"=\"\"\n", "/prog/Tamsel.sqb" },
        { "dword Path", header + key + "\"Path\"=dword:00000001\n", "/prog/Tamsel.sqb" },
        { "malformed", "not a registry file\n", "/prog/Tamsel.sqb" },
        { "trailing slash", testsupport::registryWithPath("/lab/"), "/lab/Tamsel.sqb" },
        { "no trailing slash", testsupport::registryWithPath("/lab"), "/labTamsel.sqb" },
        { "any case",
            header
                + "[hkey_local_machine\\software\\microsoft\\windows\\currentversion\\app "
                  "paths\\tessaran.exe]\n\"path\"=\"/lab/\"\n",
            "/lab/Tamsel.sqb" },
    };
    for (const Case& c : cases) {
        // Made anew in each pass, so no case sees the registry content of the one before.
        const testsupport::ScopedRegistry registry(c.content);
        EXPECT_EQ(locatedDatabasePath("/prog/"), c.expected) << c.name;
    }
}

TEST(ProgramSettingsTest, DefaultsAndOverrides)
{
    {
        // The inner scope ends this registry before the next is set up, so the two never overlap.
        const testsupport::ScopedRegistry none("");
        EXPECT_EQ(defaultPassword(), "quillmax");
        EXPECT_EQ(cipherPassPhrase().size(), 91u);
    }
    const testsupport::ScopedRegistry registry("Windows Registry Editor Version 5.00\n\n"
                                               "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorvel\\Lab Web]\n"
                                               "\"CipherPassPhrase\"=\"phrase\"\n\"DefaultPassword\"=\"other\"\n");
    // The same calls returned the defaults a moment ago, so the values follow the current registry
    // and are not kept from the first call.
    EXPECT_EQ(defaultPassword(), "other");
    EXPECT_EQ(cipherPassPhrase(), "phrase");
}

TEST(DatabaseLocation, AFolderNamedInAnyLanguageIsFoundAndRead)
{
    // UTF-8 throughout: in the registry, in the path the store tests and opens (on Windows the
    // programs' code page is UTF-8, so the C++ library's narrow paths are too).
    testsupport::TempDir dir;
    // The name mixes a space, umlauts and Japanese characters, which no single legacy Windows code
    // page for western Europe can hold.
    const std::string folder = dir.file("Labor Müller-Øster 実験");
    std::filesystem::create_directories(platform::utf8Path(folder));
    labsim::createDatabase(folder);
    // The slash is added here because the path from the registry is joined to the file name
    // without one. The registry must be in place before locateDatabase reads it.
    const testsupport::ScopedRegistry registry(testsupport::registryWithPath(folder + "/"));
    // Sets the shared database path from the registry, so this test needs no setDatabasePath call.
    locateDatabase();
    EXPECT_EQ(databasePath(), folder + "/Tamsel.sqb");
    ASSERT_TRUE(databaseFileExists());
    ServerSettings settings;
    RecordingNotifier notifier;
    EXPECT_TRUE(loadServerSettings(settings, notifier));
    EXPECT_TRUE(notifier.shown.empty());
    // Defaults after a successful load show that the table was really opened and found empty, not
    // merely that the file exists.
    EXPECT_TRUE(settings.defaultsUsed);
}
