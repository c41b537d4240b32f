// labsim's experiments: the fixed scenario's rows tick by tick, the pause and stop requests
// written with the web server's own statements, and the live scenario's turns on a clock the
// test moves.
#include "labfile/DeviceTables.h"
#include "store/CppSQLite3Buffer.h"
#include "store/CppSQLite3DB.h"
#include "tests/support/TestSupport.h"
#include "tools/labsim/ExperimentRun.h"
#include "tools/labsim/LabDatabase.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace {

// Runs labsim's experiments on a SQLite file in a temporary folder and reads back the rows they
// leave there. The run writes rows on begin() and again on tick(); the helpers reach them through
// the file, on a connection opened per call. request() writes a word into the status table, and
// the next tick() acts on it, so a test sends, ticks and then looks. In the fixed scenario a tick
// is worth one minute; in the live one time is the clock member, which tickAt() sets. The last
// test needs no database and checks how day numbers are written.
class Experiments : public ::testing::Test {
protected:
    // The run keeps a function that reads clock through this, not a copy of the time, so a later
    // change of clock shows at the next call.
    explicit Experiments(labsim::Scenario scenario = labsim::Scenario::Fixed)
        : run(path, scenario, labsim::kEndedHoldSeconds, [this] { return clock; })
    {
    }

    void SetUp() override
    {
        // The tables must exist before begin() writes the first rows into them; the run itself was
        // constructed while there was no database yet.
        labsim::createDatabase(dir.path());
        run.begin();
    }

    void sql(const std::string& text)
    {
        store::CppSQLite3DB db;
        db.openDatabase(path);
        db.runStatement(text.c_str());
    }

    // A column of the slot's first row; "<none>" when the table has no row for the slot.
    std::string value(const char* table, int slot, const char* column)
    {
        // Declared before the query so that the query is destroyed first, while its connection is
        // still open.
        store::CppSQLite3DB db;
        db.openDatabase(path);
        store::CppSQLite3Buffer text;
        store::CppSQLite3Query query
            = db.runQuery(text.formatSql("select * from '%q' where deviceid = '%q';", table, std::to_string(slot)));
        // Two different marks keep a missing row apart from a row whose column holds SQL NULL.
        return query.atEnd() ? "<none>" : query.textOrDefault(column, "<SQL NULL>");
    }

    // value() looks at the first row alone, so a second row for a slot would show only in this
    // count.
    int rows(const char* table, int slot)
    {
        store::CppSQLite3DB db;
        db.openDatabase(path);
        store::CppSQLite3Buffer text;
        return db.runScalarQuery(text.formatSql(labfile::kCountDeviceRows, table, std::to_string(slot)));
    }

    // The web server's write of a request: its update, or its insert with the values a
    // session that has read no status row holds.
    void request(int slot, const std::string& word, bool insert)
    {
        // The id comes from the run, not from the table, so a request can be built even when the
        // slot's status row has been deleted.
        const std::string id = run.experimentId(slot);
        store::CppSQLite3Buffer text;
        if (insert)
            text.formatSql(labfile::kInsertStatus, std::to_string(slot), id, "Web session", word, "", "", "", "",
                "Waiting for Service", "-", "", "-", "-", "0", "0");
        else
            text.formatSql(labfile::kUpdateStatus, word, id);
        // The exclusive transaction makes the write one unit, with no other connection writing in
        // between.
        sql(std::string("begin exclusive transaction;") + text.text() + "commit transaction;");
    }

    void ticks(int count)
    {
        for (int i = 0; i < count; ++i)
            run.tick();
    }

    // The order of these members matters: path is built from dir, and run is constructed from
    // path, so each must be declared after the one it needs. Destruction goes the other way, and
    // run is gone before dir.
    testsupport::TempDir dir;
    std::string path = dir.file("Tamsel.sqb");
    std::chrono::steady_clock::time_point clock; // what the live scenario takes for now
    labsim::ExperimentRun run;
};

// Here a tick alone moves no time: ticks at an unchanged clock all fall on the same moment, so
// these tests use tickAt() instead of ticks().
class LiveExperiments : public Experiments {
protected:
    LiveExperiments()
        : Experiments(labsim::Scenario::Live)
    {
    }

    // A tick at the given minutes after begin.
    void tickAt(double minutes)
    {
        // SetUp() calls begin() while clock is still the default time point, so counting from that
        // point gives the minutes since begin. Whole minutes convert exactly, which lets a step
        // sit right on a boundary.
        clock = std::chrono::steady_clock::time_point()
            + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                std::chrono::duration<double>(minutes * 60));
        run.tick();
    }
};

} // namespace

TEST_F(Experiments, FixedScenarioRows)
{
    // Read before any tick: begin() has already written rows, and slot 3 still runs, so its
    // completion below is the work of the ticks.
    EXPECT_EQ(value("xpstatus_tbl", 1, "progress"), "20");
    EXPECT_EQ(value("xpstatus_tbl", 3, "status"), "running");
    ticks(3);
    // A day has 1440 minutes, and day numbers count days, so three ticks add 3/1440.
    EXPECT_DOUBLE_EQ(run.now(), labsim::kFixedStart + 3.0 / 1440);

    // Slot 1 as an example: it started at 39800.486111, which is 11:40, and lasts 100 minutes.
    // After three ticks it is 12:03, so 23 minutes are active, progress is 23, 01:17:00 remains
    // and the target is 13:20, or 39800.555556. Slot 2 writes its day numbers with a decimal
    // comma.
    const struct {
        const char* table;
        int slot;
        const char* column;
        const char* value;
    } cases[] = {
        { "xpstatus_tbl", 1, "experimentid", "K1-0001" },
        { "xpstatus_tbl", 1, "progress", "23" },
        { "xpstatus_tbl", 1, "timestart", "39800.486111" },
        { "xpstatus_tbl", 1, "timeactive", "00:23:00" },
        { "xpstatus_tbl", 1, "timetogo", "01:17:00" },
        { "xpstatus_tbl", 1, "timetarget", "39800.555556" },
        { "xpstatus_tbl", 1, "measureat", "39800.506944" },
        { "xpstatus_tbl", 1, "variation", "(NULL)" },
        { "xpstatus_tbl", 1, "secure", "0" },
        { "xpsetup_tbl", 1, "status", "running" },
        { "xpstatus_tbl", 2, "timestart", "39800,425" },
        { "xpstatus_tbl", 2, "variationat", "39800,508333" },
        { "xpstatus_tbl", 2, "secure", "1" },
        { "xpsetup_tbl", 2, "secure", "1" },
        { "xpsetup_tbl", 2, "twofilters", "1" },
        { "xpstatus_tbl", 3, "status", "completed" },
        { "xpstatus_tbl", 3, "progress", "100" },
        { "xpstatus_tbl", 3, "activity", "Experiment completed" },
        { "xpstatus_tbl", 3, "timetogo", "-" },
        { "xpstatus_tbl", 3, "measureat", "-" },
        { "xpsetup_tbl", 3, "status", "completed" },
        { "xpstatus_tbl", 4, "status", "aborted" },
        { "xpstatus_tbl", 4, "error", "error" },
        { "xpstatus_tbl", 4, "progress", "60" },
        { "xpstatus_tbl", 4, "cassette", "--.-" },
        { "xpstatus_tbl", 4, "activity", "Instrument error" },
        { "xpstatus_tbl", 5, "shaketype", "(NULL)" },
        { "xpstatus_tbl", 7, "status", "<none>" },
        { "xpsetup_tbl", 7, "status", "<none>" },
        { "xpstatus_tbl", 8, "status", "<none>" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(value(c.table, c.slot, c.column), c.value) << c.table << " slot " << c.slot << ' ' << c.column;
    EXPECT_NE(value("xpstatus_tbl", 1, "summary").find("\r\nDuration: 01:40:00\r\n"), std::string::npos);
}

TEST_F(Experiments, TemperaturesAndActivitiesMove)
{
    std::string cassettes;
    std::string activities;
    // Each tick overwrites the row, so the values are gathered as they pass. The checks ask only
    // that each text turned up in some tick, not when; the separators keep two neighbouring values
    // from forming a match together.
    for (int i = 0; i < 10; ++i) {
        run.tick();
        cassettes += value("xpstatus_tbl", 1, "cassette") + " ";
        activities += value("xpstatus_tbl", 1, "activity") + "|";
    }
    EXPECT_NE(cassettes.find("37.2"), std::string::npos) << cassettes;
    EXPECT_NE(cassettes.find("36.8"), std::string::npos) << cassettes;
    for (const char* activity : { "Measurement cycle", "Measuring", "Shaking", "Experiment running" })
        EXPECT_NE(activities.find(activity), std::string::npos) << activities;
}

TEST_F(Experiments, RequestsWrittenByTheWebServer)
{
    // The status and activity columns hold what must stand after the tick. For the two ended
    // experiments that is their own end, not the word requested: the tick puts "completed" or
    // "aborted" back over it.
    const struct {
        const char* what;
        int slot;
        int ticksBefore; // before the request
        bool insert;
        const char* word;
        const char* status;
        const char* activity;
    } cases[] = {
        { "pause", 1, 0, false, "paused", "paused", "Experiment paused" },
        { "stop", 6, 0, false, "stopped", "stopped", "Experiment stopped" },
        { "stop of an experiment without a status row", 5, 0, true, "stopped", "stopped", "Experiment stopped" },
        { "pause of a completed experiment", 3, 2, false, "paused", "completed", "Experiment completed" },
        { "stop of a failed experiment", 4, 2, false, "stopped", "aborted", "Instrument error" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts the scenario over, so that ticksBefore counts from its beginning; slots 3 and 4
        // need two ticks to reach their end.
        run.begin();
        ticks(c.ticksBefore);
        if (c.insert)
            sql("delete from xpstatus_tbl where deviceid = '" + std::to_string(c.slot) + "';");
        request(c.slot, c.word, c.insert);
        ticks(1);
        EXPECT_EQ(value("xpstatus_tbl", c.slot, "status"), c.status);
        EXPECT_EQ(value("xpsetup_tbl", c.slot, "status"), c.status);
        EXPECT_EQ(value("xpstatus_tbl", c.slot, "activity"), c.activity);
        // An inserted row must become the slot's row, not stand beside one that the tick adds.
        EXPECT_EQ(rows("xpstatus_tbl", c.slot), 1);
        // Held: later ticks leave the experiment where the request found it.
        const std::string progress = value("xpstatus_tbl", c.slot, "progress");
        // Slot 1 would gain three percent in these ticks if the pause did not hold.
        ticks(3);
        EXPECT_EQ(value("xpstatus_tbl", c.slot, "progress"), progress);
        EXPECT_EQ(value("xpstatus_tbl", c.slot, "status"), c.status);
    }
}

TEST_F(Experiments, StopOfAPausedExperimentAndAnInsertIntoAnEmptyTable)
{
    // With the whole table empty, the request's insert is its only row at the tick, which must
    // keep that request and also write the other slots again.
    sql("delete from xpstatus_tbl;");
    request(2, "paused", true);
    ticks(1);
    EXPECT_EQ(value("xpstatus_tbl", 2, "activity"), "Experiment paused");
    EXPECT_EQ(value("xpstatus_tbl", 1, "status"), "running"); // rows of the other slots are back
    // An update this time, since slot 2 now has a row with the experiment's id.
    request(2, "stopped", false);
    ticks(1);
    EXPECT_EQ(value("xpstatus_tbl", 2, "status"), "stopped");
    EXPECT_EQ(value("xpstatus_tbl", 2, "timetogo"), "-");
}

TEST_F(Experiments, DatabaseFileGoneIsNotRecreated)
{
    std::filesystem::remove(path);
    // Opening a missing SQLite file for writing can create an empty one, hence the second check
    // that the path stays absent.
    EXPECT_THROW(run.tick(), std::runtime_error);
    EXPECT_FALSE(std::filesystem::exists(path));
}

// Slot 3 completes and slot 4 fails two minutes after begin; each stays so for the whole hold,
// while a pause and a stop on other slots are over after two minutes.
TEST_F(LiveExperiments, EndedExperimentsStayForTheHoldBeforeTheNextBegins)
{
    static_assert(labsim::kEndedHoldSeconds >= 30 * 60);
    const double hold = labsim::kEndedHoldSeconds / 60;
    // The steps share one run and must stay in order of time. A pause taken at minute 1 still
    // stands at 2.9 and ends at 3 with the same id, while a stop ends there with the next id,
    // K6-0002. With a hold of 30 minutes, slot 3 would keep K3-0001 at 31.9 and begin K3-0002 at
    // 32.
    const struct {
        double minutes; // of the tick, after begin
        const char* request; // sent before the tick; empty: none
        int slot;
        const char* id;
        const char* status;
    } steps[] = {
        { 1, "paused", 1, "K1-0001", "paused" },
        { 1, "stopped", 6, "K6-0001", "stopped" },
        { 1, "", 3, "K3-0001", "running" },
        { 2, "", 3, "K3-0001", "completed" },
        { 2, "", 4, "K4-0001", "aborted" },
        { 2.9, "", 1, "K1-0001", "paused" },
        { 3, "", 1, "K1-0001", "running" },
        { 3, "", 6, "K6-0002", "running" },
        { 2 + hold - 0.1, "", 3, "K3-0001", "completed" },
        { 2 + hold - 0.1, "", 4, "K4-0001", "aborted" },
        { 2 + hold, "", 3, "K3-0002", "running" },
        { 2 + hold, "", 4, "K4-0002", "running" },
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(testing::Message() << "minute " << step.minutes << ", slot " << step.slot);
        // An empty text has the terminating zero as its first character, which reads as false.
        if (*step.request)
            request(step.slot, step.request, false);
        tickAt(step.minutes);
        EXPECT_EQ(value("xpstatus_tbl", step.slot, "experimentid"), step.id);
        EXPECT_EQ(value("xpstatus_tbl", step.slot, "status"), step.status);
        EXPECT_EQ(value("xpsetup_tbl", step.slot, "status"), step.status);
    }
    // The new experiment in slot 4 must not inherit the error of the one that failed, nor slot 3
    // the 100 percent.
    EXPECT_EQ(value("xpstatus_tbl", 4, "error"), "(NULL)");
    EXPECT_EQ(value("xpstatus_tbl", 3, "progress"), "0");
}

TEST(DayNumberText, Forms)
{
    // At most six decimals, without trailing zeros, and no separator for a whole day; the flag
    // chooses the comma.
    EXPECT_EQ(labsim::dayNumberText(39800.5, false), "39800.5");
    EXPECT_EQ(labsim::dayNumberText(39800.5, true), "39800,5");
    EXPECT_EQ(labsim::dayNumberText(39800, false), "39800");
    EXPECT_EQ(labsim::dayNumberText(39800.0 + 1.0 / 3, true), "39800,333333");
}
