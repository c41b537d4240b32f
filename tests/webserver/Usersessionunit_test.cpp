// The device directory of a session against a labsim database: the eight entries, the state
// codes, the operator warning, database failures, and the decimal converter.
#include "CppSQLite3DB.h"
#include "CppSQLite3Exception.h"
#include "DatabaseLocation.h"
#include "ExperimentRun.h"
#include "LabDatabase.h"
#include "SystemLog.h"
#include "TestSupport.h"
#include "Usersessionunit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <syslog.h>
#include <utility>
#include <vector>

namespace {

using Entries = std::vector<std::string>;

// Runs a TIWUserSession against a database file made anew for each test and compares the device
// entries, return values, log lines and exceptions. SetUp creates the file, points the shared
// database path at it and diverts log lines into logged. Tests then change the tables through run,
// or remove or lock the file, before they call the session, which finds the database through that
// same path.
class DeviceDirectory : public ::testing::Test {
protected:
    void SetUp() override
    {
        labsim::createDatabase(dir.path());
        store::setDatabasePath(dir.file("Tamsel.sqb"));
        platform::setLogSink([this](int priority, const std::string& line) { logged.emplace_back(priority, line); });
    }
    // The sink captures this, so it must be removed before the fixture is destroyed; a later log
    // line would otherwise write into a dead vector.
    void TearDown() override { platform::setLogSink({}); }

    // Uses a connection local to the call and accepts several statements in one string.
    void run(const std::string& sql)
    {
        store::CppSQLite3DB db;
        db.openDatabase(store::databasePath());
        db.runStatement(sql.c_str());
    }

    // Declared first and so destroyed last: the directory object outlives the session that works
    // on files in it.
    testsupport::TempDir dir;
    TIWUserSession session;
    Entries list;
    std::vector<std::pair<int, std::string>> logged;
};

// Has the element type of logged, so a one-element vector of it compares directly and also proves
// that the warning came exactly once.
const std::pair<int, std::string> kMissingFileWarning { LOG_WARNING, "Database Error: Can't find the database file!" };

} // namespace

// The demo configuration makes slots 1 to 7 available and slot 8 not.
TEST_F(DeviceDirectory, EntryTexts)
{
    // Slot ids match as text: the rows '01' and '05' do not count for slots 1 and 5, whose entries
    // show the set-up row alone. A row of NULLs still counts as an experiment, so slot 6 gets
    // empty fields and not "No Experiment", while '(NULL)' in slot 7 is ordinary text.
    run("insert into xpsetup_tbl (deviceid, experimentid, experimentname, status) values"
        " ('1', 'S1', 'Set-up only', 'running'),"
        " ('3', 'S3', 'In both', 'running'),"
        " ('5', 'Z', 'Slot 05', 'running'),"
        " ('6', NULL, NULL, NULL),"
        " ('8', 'S8', 'Unavailable slot', 'running');"
        "insert into xpstatus_tbl (deviceid, experimentid, experimentname, status) values"
        " ('01', 'X', 'Slot 01', 'stopped'),"
        " ('2', 'T2', 'Status only', 'paused'),"
        " ('3', 'T3', 'In both', 'stopped'),"
        " ('5', NULL, NULL, NULL),"
        " ('7', '(NULL)', '(NULL)', '(NULL)');"
        "update xpstatus_tbl set deviceid = '05' where deviceid = '5';");
    ASSERT_TRUE(session.buildDeviceList(list));
    // Where both tables have a row, as for slot 3, the set-up values come before the status
    // values. Slot 8 has a row too, but being unavailable it is not read; otherwise "Unavailable
    // slot" would be the name left in the session below.
    EXPECT_EQ(list,
        (Entries {
            "Kinetra Device 1 - S1 - running",
            "Kinetra Device 2 - T2 - paused",
            "Kinetra Device 3 - S3 - running - T3 - stopped",
            "Kinetra Device 4 - No Experiment",
            "Kinetra Device 5 - Z - running",
            "Kinetra Device 6 -  - ",
            "Kinetra Device 7 - (NULL) - (NULL)",
            "Kinetra Device 8 - not available",
        }));
    // The fields keep the row read last.
    EXPECT_EQ(session.ExperimentName, "(NULL)");
    EXPECT_TRUE(session.NoExperimentFound);
    EXPECT_FALSE(session.NoDeviceAvailable);
    EXPECT_TRUE(logged.empty());
}

TEST_F(DeviceDirectory, EntriesOfALabsimRun)
{
    labsim::ExperimentRun run(store::databasePath(), labsim::Scenario::Fixed);
    run.begin();
    // The expected states belong to exactly three ticks, by which time slot 3 has completed and
    // slot 4 has aborted. The run fills both tables, hence each id and state appears twice.
    for (int tick = 0; tick < 3; ++tick)
        run.tick();
    ASSERT_TRUE(session.buildDeviceList(list));
    EXPECT_EQ(list,
        (Entries {
            "Kinetra Device 1 - K1-0001 - running - K1-0001 - running",
            "Kinetra Device 2 - K2-0001 - running - K2-0001 - running",
            "Kinetra Device 3 - K3-0001 - completed - K3-0001 - completed",
            "Kinetra Device 4 - K4-0001 - aborted - K4-0001 - aborted",
            "Kinetra Device 5 - K5-0001 - running - K5-0001 - running",
            "Kinetra Device 6 - K6-0001 - running - K6-0001 - running",
            "Kinetra Device 7 - No Experiment",
            "Kinetra Device 8 - not available",
        }));
}

TEST_F(DeviceDirectory, BuildResults)
{
    // Gives the configuration cases an experiment to show, so that a false result comes from
    // config_tbl and not from empty experiment tables.
    const char* const setupRow
        = "insert into xpsetup_tbl (deviceid, experimentid, status) values ('1', 'S1', 'running');";
    // devicedata is a colon-separated list of name and flag pairs, one pair per slot. In the last
    // case '"Kinetra 1":1:b:1:c' flags slots 1 and 2 as available; c has no flag, so slot 3 counts
    // as unavailable, like the slots with no item at all. The names do not reach the entries: slot
    // 2 reads "Kinetra Device 2", not "b".
    const struct {
        const char* what;
        std::string sql;
        bool built;
        Entries entries; // checked when built
    } cases[] = {
        { "both experiment tables empty", "", false, {} },
        { "experiment rows without a deviceid", "insert into xpstatus_tbl (experimentid) values ('T');", false, {} },
        { "status table alone has rows",
            "insert into xpstatus_tbl (deviceid, experimentid, status) values ('2', 'T2', 'running');", true,
            { "Kinetra Device 1 - No Experiment", "Kinetra Device 2 - T2 - running", "Kinetra Device 3 - No Experiment",
                "Kinetra Device 4 - No Experiment", "Kinetra Device 5 - No Experiment",
                "Kinetra Device 6 - No Experiment", "Kinetra Device 7 - No Experiment",
                "Kinetra Device 8 - not available" } },
        { "empty config_tbl", std::string(setupRow) + "delete from config_tbl;", false, {} },
        { "DEFAULT without its quotes", std::string(setupRow) + "update config_tbl set configname = 'DEFAULT';", false,
            {} },
        { "devicedata NULL", std::string(setupRow) + "update config_tbl set devicedata = NULL;", false, {} },
        { "devicedata only blanks", std::string(setupRow) + "update config_tbl set devicedata = '   ';", false, {} },
        { "no slot available",
            std::string(setupRow) + "update config_tbl set devicedata = 'a:0:b:0:c:0:d:0:e:0:f:0:g:0:h:0';", false,
            {} },
        { "fewer than sixteen items",
            std::string(setupRow) + "update config_tbl set devicedata = '\"Kinetra 1\":1:b:1:c';", true,
            { "Kinetra Device 1 - S1 - running", "Kinetra Device 2 - No Experiment", "Kinetra Device 3 - not available",
                "Kinetra Device 4 - not available", "Kinetra Device 5 - not available",
                "Kinetra Device 6 - not available", "Kinetra Device 7 - not available",
                "Kinetra Device 8 - not available" } },
    };
    // Each case gets its own database, so a delete or update does not carry over. The session is
    // the same throughout, so state kept from one build must not alter the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir caseDir;
        labsim::createDatabase(caseDir.path());
        store::setDatabasePath(caseDir.file("Tamsel.sqb"));
        if (!c.sql.empty())
            run(c.sql);
        // A successful build has to replace this text, as the comparison below covers the whole
        // list.
        list = { "left from an earlier build" };
        EXPECT_EQ(session.buildDeviceList(list), c.built);
        if (c.built) {
            EXPECT_EQ(list, c.entries);
        }
    }
    // An empty or unusable configuration only makes the build return false; it logs nothing.
    EXPECT_TRUE(logged.empty());
}

// The result is 1 while no row has a deviceid, 2 once one has, and 0 when the database file is
// missing. Any deviceid will do: '9' counts although the directory ends at slot 8.
TEST_F(DeviceDirectory, TableFillState)
{
    EXPECT_EQ(session.tableFillState("xpsetup_tbl"), 1);
    run("insert into xpsetup_tbl (experimentid) values ('no slot');");
    EXPECT_EQ(session.tableFillState("xpsetup_tbl"), 1);
    run("insert into xpsetup_tbl (deviceid) values ('9');");
    EXPECT_EQ(session.tableFillState("xpsetup_tbl"), 2);
    EXPECT_EQ(session.tableFillState("xpstatus_tbl"), 1);

    std::filesystem::remove(store::databasePath());
    EXPECT_EQ(session.tableFillState("xpsetup_tbl"), 0);
    EXPECT_EQ(logged, (std::vector { kMissingFileWarning }));
}

TEST_F(DeviceDirectory, MissingDatabaseFileWarnsOncePerBuildAndCreatesNothing)
{
    run("insert into xpsetup_tbl (deviceid, experimentid, status) values ('1', 'S1', 'running');");
    std::filesystem::remove(store::databasePath());

    list = { "kept" };
    EXPECT_FALSE(session.buildDeviceList(list));
    EXPECT_EQ(logged, (std::vector { kMissingFileWarning }));

    // Cleared so that the next checks see only their own lines: reading the configuration fails
    // silently, while reading an experiment logs the warning.
    logged.clear();
    // The double quotes are part of the stored name, which is why the bare DEFAULT in BuildResults
    // finds nothing.
    EXPECT_FALSE(session.readDeviceConfiguration("\"DEFAULT\"", list));
    EXPECT_TRUE(logged.empty());
    EXPECT_FALSE(session.readDeviceExperiment("xpsetup_tbl", "1"));
    EXPECT_EQ(logged, (std::vector { kMissingFileWarning }));
    // SQLite's default open mode creates a missing file, so a failed read could otherwise leave an
    // empty database behind.
    EXPECT_FALSE(std::filesystem::exists(store::databasePath()));
}

TEST_F(DeviceDirectory, MissingTableOrColumn)
{
    run("insert into xpstatus_tbl (deviceid, experimentid, status) values ('1', 'T1', 'running');");
    const struct {
        const char* what;
        const char* sql;
        bool fails;
    } cases[] = {
        { "alert is not read here", "alter table xpstatus_tbl drop column alert;", false },
        { "status column missing", "alter table xpstatus_tbl drop column status;", true },
        { "set-up table missing", "drop table xpsetup_tbl;", true },
    };
    // All cases work on one database and the drops add up, so their order matters: the first must
    // still build, and the later ones start from what it left.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        run(c.sql);
        try {
            EXPECT_TRUE(session.buildDeviceList(list));
            // Reached only when the build did not throw, so a case that expects failure is caught
            // here and one that expects success is caught in the handler.
            EXPECT_FALSE(c.fails);
        } catch (const store::CppSQLite3Exception& e) {
            EXPECT_TRUE(c.fails);
            // 1 is SQLITE_ERROR, SQLite's general code, which covers a missing table or column.
            EXPECT_EQ(e.code(), 1);
        }
    }
}

// Takes the whole busy wait of 5 s.
TEST_F(DeviceDirectory, LockHeldPastTheBusyWaitRaisesBusyAndLeavesNothingBehind)
{
    run("insert into xpsetup_tbl (deviceid, experimentid, status) values ('1', 'S1', 'running');");
    store::CppSQLite3DB holder;
    holder.openDatabase(store::databasePath());
    // An exclusive transaction keeps the session's connection from reading until the commit below.
    holder.runStatement("begin exclusive transaction;");
    try {
        session.buildDeviceList(list);
        // Records the failure without leaving the test, so the commit still runs.
        ADD_FAILURE() << "no exception";
    } catch (const store::CppSQLite3Exception& e) {
        // 5 is SQLITE_BUSY.
        EXPECT_EQ(e.code(), 5) << e.message();
    }
    holder.runStatement("commit transaction;");
    // The same session must succeed as soon as the lock is gone, which shows that the failed build
    // left it usable.
    EXPECT_TRUE(session.buildDeviceList(list));
    EXPECT_EQ(list.at(0), "Kinetra Device 1 - S1 - running");
}

TEST(ParseDecimal, Texts)
{
    // A comma and a point both serve as the decimal separator, and reading stops at the second
    // one, so "1,234,5" gives 1.234 and not 1234.5. Trailing text is dropped, and text with no
    // leading number gives 0. In the last case neighbouring doubles are 256 apart, so the half
    // after the comma cannot show in the value.
    const struct {
        const char* text;
        double value;
    } cases[] = {
        { "37,5", 37.5 }, { "37.5", 37.5 }, { "1,234,5", 1.234 }, { "1.234,5", 1.234 }, { " 12", 12 },
        { "-0,25", -0.25 }, { "39800,5", 39800.5 }, { "2e3", 2000 }, { "12abc", 12 }, { "abc", 0 }, { "", 0 },
        { "(NULL)", 0 }, { "-", 0 },
        { "1234567890123456789,5", 1234567890123456789.0 }, // the comma is the 20th character
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(parseDecimal(c.text), c.value) << '"' << c.text << '"';
}
