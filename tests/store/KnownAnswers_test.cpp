// What the lab application's own files hold, as fixed bytes: the stored password under the
// default pass phrase, and the exact statements on web_tbl. The expected values are literals,
// worked out apart from this code (Blowfish from another library, the statement texts as the
// lab application's files have them), so that a change that our own round trips would not
// notice (another key, a blank less) fails here.
#include "store/CppSQLite3DB.h"
#include "store/DatabaseLocation.h"
#include "store/PasswordCipher.h"
#include "store/ProgramSettings.h"
#include "store/ServerSettings.h"
#include "store/StoreNotifier.h"
#include "tests/support/SqlTrace.h"
#include "tests/support/TestSupport.h"
#include "tools/labsim/LabDatabase.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace store;

namespace {

constexpr const char* kDefaultPhrase
    = "MarbleFrosty30517RuneCove8402TundraQuayPebble5139Garnet604KLFern318520Opal740381Comet295074";

class SilentNotifier : public StoreNotifier {
public:
    void showWarning(const std::string& text, const std::string&) override { shown.push_back(text); }
    void showMessage(const std::string& text) override { shown.push_back(text); }
    std::vector<std::string> shown;
};

} // namespace

TEST(KnownAnswers, StoredPasswordsUnderTheDefaultPassPhrase)
{
    ASSERT_EQ(cipherPassPhrase(), kDefaultPhrase);
    const struct {
        std::string password;
        const char* stored;
    } rows[] = {
        { "q", "b5TvVYV1us4=" },
        { "quillmax", "u8N0btlcPf4tg2tTWRvgPQ==" }, // the second block: eight zero bytes
        { "quillmaxquillma", "u8N0btlcPf4KHjJOXGFgDQ==" },
        { "Lab\xe9Pass", "9zlLX3UraHctg2tTWRvgPQ==" }, // a Windows-1252 byte, stored as it is
    };
    for (const auto& row : rows) {
        EXPECT_EQ(encipherPassword(kDefaultPhrase, row.password), row.stored) << row.password;
        EXPECT_EQ(decipherPassword(kDefaultPhrase, row.stored), row.password) << row.stored;
    }
}

TEST(KnownAnswers, TheSettingsRowsStatements)
{
    testsupport::TempDir dir;
    testsupport::ScopedEnv noRegistry { "PELLIDOR_REGISTRY", "/nonexistent/registry.reg" };
    labsim::createDatabase(dir.path());
    setDatabasePath(dir.file("Tamsel.sqb"));
    SilentNotifier notifier;
    testsupport::SqlTrace trace;
    using Texts = std::vector<std::string>;

    // An empty table: the defaults, then the insert with ten blanks before "values"; empty
    // texts go in as (NULL).
    ServerSettings settings;
    ASSERT_TRUE(loadServerSettings(settings, notifier));
    EXPECT_EQ(trace.take(), Texts { "select count(webid) from 'web_tbl';" });
    ASSERT_TRUE(storeServerSettings({ "8080", "u8N0btlcPf4tg2tTWRvgPQ==", "0", "", false }, notifier));
    EXPECT_EQ(trace.take(),
        (Texts { "select count(webid) from 'web_tbl';", "begin exclusive transaction;",
            "insert into 'web_tbl' (web1,web2,web3,web4)          values "
            "('8080','u8N0btlcPf4tg2tTWRvgPQ==','0','(NULL)');",
            "commit transaction;" }));

    // Row 1 there: read by its key, written by the update; a quote doubled.
    ASSERT_TRUE(loadServerSettings(settings, notifier));
    EXPECT_EQ(trace.take(),
        (Texts { "select count(webid) from 'web_tbl';", "select web1,web2,web3,web4 from 'web_tbl' where webid = '1';" }));
    ASSERT_TRUE(storeServerSettings({ "81", "", "1", "o'neil", false }, notifier));
    EXPECT_EQ(trace.take(),
        (Texts { "select count(webid) from 'web_tbl';", "select webid from 'web_tbl' where webid = '1';",
            "begin exclusive transaction;",
            "update 'web_tbl' set web1 = '81',web2 = '(NULL)',web3 = '1',web4 = 'o''neil' where webid = '1';",
            "commit transaction;" }));

    // Rows, but none with webid 1: the insert with eleven blanks.
    {
        CppSQLite3DB db;
        db.openDatabase(databasePath());
        db.runStatement("update web_tbl set webid = 7;");
    }
    trace.take(); // the test's own
    ASSERT_TRUE(storeServerSettings({ "90", "b5TvVYV1us4=", "0", "user", false }, notifier));
    EXPECT_EQ(trace.take(),
        (Texts { "select count(webid) from 'web_tbl';", "select webid from 'web_tbl' where webid = '1';",
            "begin exclusive transaction;",
            "insert into 'web_tbl' (web1,web2,web3,web4)           values ('90','b5TvVYV1us4=','0','user');",
            "commit transaction;" }));
    EXPECT_TRUE(notifier.shown.empty());
}
