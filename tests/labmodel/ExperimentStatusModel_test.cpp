// The experiment status model on its own, as any caller without a page uses it: a view in,
// the view and the fields out, the requests' outcomes, and failures that are absorbed but
// not lost.
#include "labpages/ExperimentFields.h"
#include "labpages/ExperimentStatusModel.h"
#include "platform/SystemLog.h"
#include "store/DatabaseLocation.h"
#include "tests/support/LabSql.h"
#include "tests/support/TestSupport.h"
#include "tools/labsim/ExperimentRun.h"
#include "tools/labsim/LabDatabase.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using labpages::ObserverView;

// A labsim database in the fixed scenario's opening state: slot 1 runs K1-0001 and is
// measuring, slot 2 runs a secure experiment, slot 7 has none.
class StatusModel : public ::testing::Test {
protected:
    void SetUp() override
    {
        freshDatabase();
        platform::setLogSink([this](int priority, const std::string& line) { logged.emplace_back(priority, line); });
    }
    void TearDown() override { platform::setLogSink({}); }

    void freshDatabase()
    {
        dir = std::make_unique<testsupport::TempDir>();
        labsim::createDatabase(dir->path());
        store::setDatabasePath(dir->file("Tamsel.sqb"));
        labsim::ExperimentRun(store::databasePath(), labsim::Scenario::Fixed).begin();
    }

    void run(const std::string& sql) { testsupport::runSql(store::databasePath(), sql); }
    std::string cell(const std::string& sql) { return testsupport::cell(store::databasePath(), sql); }
    // What a freshly opened observer page shows, with its timer on as the page starts it.
    ObserverView opened(int16_t slot)
    {
        ObserverView view;
        view.timerOn = true;
        EXPECT_TRUE(model.openExperimentStatus(slot, view));
        model.refreshExperimentStatus(slot, view);
        return view;
    }

    std::unique_ptr<testsupport::TempDir> dir;
    labpages::ExperimentFields fields;
    std::vector<long> waits; // milliseconds of each wait the model asked for
    labpages::ExperimentStatusModel model { fields,
        [this](std::chrono::milliseconds wait) { waits.push_back(wait.count()); } };
    std::vector<std::pair<int, std::string>> logged;
};

} // namespace

TEST_F(StatusModel, OpenAndRefreshFillTheViewAndTheFields)
{
    run("update xpstatus_tbl set timestart = '39800,5' where deviceid = '1';");
    const ObserverView view = opened(1);
    EXPECT_EQ(view.experimentId, "K1-0001");
    EXPECT_EQ(view.experimentName, "Growth curve E. coli K-12");
    EXPECT_EQ(view.statusWord, "running");
    EXPECT_EQ(view.started, "12/18/08 12:00:00");
    EXPECT_EQ(view.percent, 20);
    EXPECT_EQ(view.completed, "20% Completed");
    EXPECT_TRUE(view.pauseEnabled);
    EXPECT_TRUE(view.stopEnabled);
    EXPECT_TRUE(view.timerOn);
    EXPECT_FALSE(view.padlock);
    EXPECT_EQ(fields.deviceNumber, 1);
    EXPECT_EQ(fields.deviceId, "1");
    EXPECT_FALSE(fields.isSecure);

    ObserverView secure;
    ASSERT_TRUE(model.openExperimentStatus(2, secure));
    EXPECT_TRUE(secure.padlock);
    EXPECT_TRUE(fields.isSecure);

    ObserverView none;
    EXPECT_FALSE(model.openExperimentStatus(7, none));
    EXPECT_EQ(none.cassette, "37.0"); // the open's temperatures, and nothing else
    EXPECT_EQ(none.experimentId, "");
    EXPECT_TRUE(logged.empty());
}

TEST_F(StatusModel, RequestOutcomes)
{
    const struct {
        const char* what;
        const char* request; // "pause" or "stop"
        std::string fault; // SQL run after the open, or "remove" for the database file
        bool passedOn;
        const char* alert;
        const char* stored; // slot 1's status afterwards ("" when the file is gone)
        const char* shown; // the view's status word
        bool timerOn;
    } cases[] = {
        { "pause", "pause", "", true, "", "paused", "paused", true },
        { "stop", "stop", "", true, "", "stopped", "stopped", false },
        { "pause without the database file", "pause", "remove", false,
            "Can't find the database file! The request was not passed on.", "", "paused", false },
        { "stop without the status table", "stop", "drop table xpstatus_tbl;", false,
            "The database reported an error; the request was not passed on.\nSQLITE_ERROR[1]: ", "", "stopped", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        freshDatabase();
        ObserverView view = opened(1);
        if (c.fault == "remove")
            std::filesystem::remove(store::databasePath());
        else if (!c.fault.empty())
            run(c.fault);
        const labmodel::RequestOutcome outcome
            = std::string(c.request) == "pause" ? model.requestPause(view) : model.requestStop(1, view);
        EXPECT_EQ(outcome.passedOn, c.passedOn);
        EXPECT_EQ(outcome.alert, c.alert);
        if (*c.stored) {
            EXPECT_EQ(cell("select status from xpstatus_tbl where deviceid = '1';"), c.stored);
        }
        EXPECT_EQ(view.statusWord, c.shown);
        EXPECT_EQ(view.timerOn, c.timerOn);
        EXPECT_FALSE(view.pauseEnabled);
        // A request that went nowhere leaves the status word as it was read.
        EXPECT_EQ(fields.status, c.passedOn ? c.shown : "running");
    }
}

// The refresh absorbs every failure, but the operator hears of it.
TEST_F(StatusModel, AbsorbedRefreshFailureIsLogged)
{
    ObserverView view = opened(1);
    run("update xpstatus_tbl set progress = 'most' where deviceid = '1';");
    model.refreshExperimentStatus(1, view);
    EXPECT_FALSE(view.timerOn);
    EXPECT_EQ(view.completed, "20% Completed"); // what was shown before the failure stays
    EXPECT_EQ(logged,
        (std::vector<std::pair<int, std::string>> {
            { platform::kLogWarning, "Experiment refresh: slot 1: 'most' is not a valid integer value" } }));
}

TEST(WithTimerOff, RestoresOnlyATimerThatWasOn)
{
    for (const bool before : { true, false }) {
        bool timerOn = before;
        labpages::withTimerOff(timerOn, [&] {
            EXPECT_FALSE(timerOn);
            timerOn = false;
        });
        EXPECT_EQ(timerOn, before);
    }
}
