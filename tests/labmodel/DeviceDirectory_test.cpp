// The device directory against a labsim database: the eight entries, the fill states, the
// operator warning and database failures.
#include "labpages/DeviceDirectory.h"
#include "labpages/ExperimentFields.h"
#include "platform/SystemLog.h"
#include "store/ActionConnection.h"
#include "store/CppSQLite3DB.h"
#include "store/CppSQLite3Exception.h"
#include "store/DatabaseLocation.h"
#include "tests/support/TestSupport.h"
#include "tools/labsim/ExperimentRun.h"
#include "tools/labsim/LabDatabase.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace {

using Entries = std::vector<std::string>;
using labpages::TableFill;

// Gives each test a fresh simulated lab database and collects the log. The database path and the
// log sink are set for the whole process, so tests that use them cannot run side by side in one
// process.
class DeviceDirectoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        labsim::createDatabase(dir.path());
        store::setDatabasePath(dir.file("Tamsel.sqb"));
        platform::setLogSink([this](int priority, const std::string& line) { logged.emplace_back(priority, line); });
    }
    // The sink's lambda holds this fixture's address, so it must be taken out before the fixture
    // is destroyed; a later log line would otherwise write to a dead object.
    void TearDown() override { platform::setLogSink({}); }

    // The connection lives for this call alone, so it holds no lock on the file when the directory
    // reads it.
    void run(const std::string& sql)
    {
        store::CppSQLite3DB db;
        db.openDatabase(store::databasePath());
        db.runStatement(sql.c_str());
    }

    // Declared first and so destroyed last, after the members that work with the files in it.
    testsupport::TempDir dir;
    // Must stand before the directory, which is constructed with it and fills it while reading
    // rows.
    labpages::ExperimentFields fields;
    labpages::DeviceDirectory directory { fields };
    Entries list;
    std::vector<std::pair<int, std::string>> logged;
};

const std::pair<int, std::string> kMissingFileWarning { platform::kLogWarning,
    "Database Error: Can't find the database file!" };

} // namespace

// The demo configuration makes slots 1 to 7 available and slot 8 not.
TEST_F(DeviceDirectoryTest, EntryTexts)
{
    // The status rows '01' and '05' test the match of the deviceid: it is by text, so they belong
    // to neither slot 1 nor slot 5. Slot 6 has a row full of NULLs, slot 7 the literal text
    // "(NULL)", slot 4 no row at all, and slot 8 a row although it is not available.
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
    ASSERT_TRUE(directory.buildDeviceList(list));
    // With rows in both tables the set-up part comes first, as for slot 3. A row of NULLs still
    // counts as an experiment and leaves empty parts, so slot 6 differs from slot 4.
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
    EXPECT_EQ(fields.experimentName, "(NULL)");
    // True although most slots show an experiment: slot 4 is available and has no row in either
    // table.
    EXPECT_TRUE(directory.noExperimentFound());
    EXPECT_FALSE(directory.noDeviceAvailable());
    EXPECT_TRUE(logged.empty());
}

TEST_F(DeviceDirectoryTest, EntriesOfALabsimRun)
{
    // This object hides the fixture's run() inside the test. It writes the rows itself, so the
    // entries come from data as the simulator produces them.
    labsim::ExperimentRun run(store::databasePath(), labsim::Scenario::Fixed);
    run.begin();
    // Three ticks are enough in this scenario for slot 3 to complete and slot 4 to abort, so
    // finished and running experiments appear side by side.
    for (int tick = 0; tick < 3; ++tick)
        run.tick();
    ASSERT_TRUE(directory.buildDeviceList(list));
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

TEST_F(DeviceDirectoryTest, BuildResults)
{
    // An experiment row for slot 1. It gets the build past the check for empty experiment tables,
    // so that the cases using it depend on the configuration alone.
    const char* const setupRow
        = "insert into xpsetup_tbl (deviceid, experimentid, status) values ('1', 'S1', 'running');";
    // A build fails when neither experiment table has a row with a deviceid, when the
    // configuration cannot be found or is blank, and when no slot is available. The quotes are
    // part of the configuration's stored name, so DEFAULT without them is not found.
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
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new database for each case, since the SQL changes or deletes rows. run() follows the
        // path set here, not the file that SetUp made.
        testsupport::TempDir caseDir;
        labsim::createDatabase(caseDir.path());
        store::setDatabasePath(caseDir.file("Tamsel.sqb"));
        if (!c.sql.empty())
            run(c.sql);
        // An old entry in the list: the exact comparison after a successful build shows that the
        // list is replaced and not added to.
        list = { "left from an earlier build" };
        EXPECT_EQ(directory.buildDeviceList(list), c.built);
        if (c.built) {
            EXPECT_EQ(list, c.entries);
        }
    }
    // A build that fails for lack of data is no operator warning; that is kept for a missing file.
    EXPECT_TRUE(logged.empty());
}

TEST_F(DeviceDirectoryTest, TableFillState)
{
    // The state counts rows that have a deviceid. One without it leaves the table at noRows, while
    // '9' is enough for rows although there is no such slot.
    EXPECT_EQ(directory.tableFillState("xpsetup_tbl"), TableFill::noRows);
    run("insert into xpsetup_tbl (experimentid) values ('no slot');");
    EXPECT_EQ(directory.tableFillState("xpsetup_tbl"), TableFill::noRows);
    run("insert into xpsetup_tbl (deviceid) values ('9');");
    EXPECT_EQ(directory.tableFillState("xpsetup_tbl"), TableFill::rows);
    EXPECT_EQ(directory.tableFillState("xpstatus_tbl"), TableFill::noRows);

    std::filesystem::remove(store::databasePath());
    EXPECT_EQ(directory.tableFillState("xpsetup_tbl"), TableFill::databaseMissing);
    // One warning for the one call made after the file was removed.
    EXPECT_EQ(logged, (std::vector { kMissingFileWarning }));
}

TEST_F(DeviceDirectoryTest, MissingDatabaseFileWarnsOncePerBuildAndCreatesNothing)
{
    // With this row the build would succeed, so the missing file is the sole reason for its
    // failure.
    run("insert into xpsetup_tbl (deviceid, experimentid, status) values ('1', 'S1', 'running');");
    std::filesystem::remove(store::databasePath());

    list = { "kept" };
    EXPECT_FALSE(directory.buildDeviceList(list));
    // The build stops at its first operation, so the warning comes once and not again for each
    // table and slot.
    EXPECT_EQ(logged, (std::vector { kMissingFileWarning }));

    logged.clear();
    // Reading the configuration fails without a word, unlike the read of an experiment below,
    // which warns.
    EXPECT_FALSE(directory.readDeviceConfiguration("\"DEFAULT\"", list));
    EXPECT_TRUE(logged.empty());
    EXPECT_FALSE(directory.readDeviceExperiment("xpsetup_tbl", "1"));
    EXPECT_EQ(logged, (std::vector { kMissingFileWarning }));
    // SQLite creates a missing file when it opens it in its usual mode, so the test for the file
    // has to come before any opening.
    EXPECT_FALSE(std::filesystem::exists(store::databasePath()));
}

// A build is one action on one connection, yet each of its operations tests the file first:
// a file deleted in the middle of a build is missed from that operation on, with the warnings
// and entries of operations that each open the file themselves.
// Linux only: Windows refuses to delete a file that a program holds open, as the build's
// connection does here.
#ifndef _WIN32
TEST_F(DeviceDirectoryTest, FileDeletedDuringABuildIsMissedFromTheNextOperationOn)
{
    // One experiment in each table: slot 1 is read from the set-up table, slot 2 from the status
    // table. Which of them appears tells how far the build came.
    run("insert into xpsetup_tbl (deviceid, experimentid, status) values ('1', 'S1', 'running');"
        "insert into xpstatus_tbl (deviceid, experimentid, status) values ('2', 'T2', 'paused');");
    const Entries noExperiments { "Kinetra Device 1 - No Experiment", "Kinetra Device 2 - No Experiment",
        "Kinetra Device 3 - No Experiment", "Kinetra Device 4 - No Experiment", "Kinetra Device 5 - No Experiment",
        "Kinetra Device 6 - No Experiment", "Kinetra Device 7 - No Experiment", "Kinetra Device 8 - not available" };
    // For a deletion before operation 5: the set-up row of slot 1, operation 4, was still read;
    // the status row of slot 2 comes later and is lost.
    Entries slot1Read = noExperiments;
    slot1Read[0] = "Kinetra Device 1 - S1 - running";
    // Operations: the two fill states, the configuration, then for slots 1 to 7 the set-up
    // row and the status row.
    const struct {
        int deletedBefore; // the operation, counted from 1
        bool built;
        // A whole build has 3 + 7 * 2 = 17 operations. From operation 4 on, each missed one warns
        // and the build carries on, so a deletion before 4 gives 14 warnings and one before 5
        // gives 13. A deletion before 2 ends the build at the second fill state, with one.
        std::size_t warnings;
        Entries entries;
    } cases[] = {
        { 2, false, 1, {} },
        { 3, false, 0, {} }, // the configuration's read gives no warning
        { 4, true, 14, noExperiments },
        { 5, true, 13, slot1Read },
    };
    // Each case deletes the database, so a copy is put back at the start of the next. In the first
    // case the file is still there, which is why the copying must allow overwriting.
    const std::string saved = dir.file("saved.sqb");
    std::filesystem::copy_file(store::databasePath(), saved);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.deletedBefore);
        std::filesystem::copy_file(saved, store::databasePath(), std::filesystem::copy_options::overwrite_existing);
        logged.clear();
        int operation = 0;
        // Runs ahead of each operation of the build. The file goes just as the count reaches the
        // case's number, so operations before it find the file and later ones do not.
        store::setOperationHook([&] {
            if (++operation == c.deletedBefore)
                std::filesystem::remove(store::databasePath());
        });
        list.clear();
        EXPECT_EQ(directory.buildDeviceList(list), c.built);
        // The hook refers to variables of this loop round and must be removed before they go out
        // of scope.
        store::setOperationHook({});
        EXPECT_EQ(logged.size(), c.warnings);
        for (const auto& line : logged)
            EXPECT_EQ(line, kMissingFileWarning);
        if (c.built) {
            EXPECT_EQ(list, c.entries);
        }
    }
}
#endif

TEST_F(DeviceDirectoryTest, MissingTableOrColumn)
{
    // A row in the status table, so that the build gets beyond the fill states and reads the
    // experiments' columns.
    run("insert into xpstatus_tbl (deviceid, experimentid, status) values ('1', 'T1', 'running');");
    // The cases work on one database and their changes add up, so the order counts: the harmless
    // one comes first, because after the second each build fails.
    const struct {
        const char* what;
        const char* sql;
        bool fails;
    } cases[] = {
        { "alert is not read here", "alter table xpstatus_tbl drop column alert;", false },
        { "status column missing", "alter table xpstatus_tbl drop column status;", true },
        { "set-up table missing", "drop table xpsetup_tbl;", true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        run(c.sql);
        try {
            EXPECT_TRUE(directory.buildDeviceList(list));
            // Reached when the build returns; a case that should fail must have thrown before. The
            // catch below checks the opposite.
            EXPECT_FALSE(c.fails);
        } catch (const store::CppSQLite3Exception& e) {
            EXPECT_TRUE(c.fails);
            // 1 is SQLITE_ERROR, which SQLite gives for SQL that names a missing table or column.
            EXPECT_EQ(e.code(), 1);
        }
    }
}

// Takes the whole busy wait of 5 s.
TEST_F(DeviceDirectoryTest, LockHeldPastTheBusyWaitRaisesBusyAndLeavesNothingBehind)
{
    run("insert into xpsetup_tbl (deviceid, experimentid, status) values ('1', 'S1', 'running');");
    store::CppSQLite3DB holder;
    holder.openDatabase(store::databasePath());
    // An exclusive lock keeps other connections from reading too, so the build cannot even get its
    // first answer.
    holder.runStatement("begin exclusive transaction;");
    try {
        directory.buildDeviceList(list);
        ADD_FAILURE() << "no exception";
    } catch (const store::CppSQLite3Exception& e) {
        // 5 is SQLITE_BUSY, raised when the wait runs out. It reaches the caller as an exception,
        // not as a build that returned false.
        EXPECT_EQ(e.code(), 5) << e.what();
    }
    holder.runStatement("commit transaction;");
    // The same directory object builds at once after the lock is released, so the failed build
    // left neither a lock nor a state that stands in the way.
    EXPECT_TRUE(directory.buildDeviceList(list));
    EXPECT_EQ(list.at(0), "Kinetra Device 1 - S1 - running");
}
