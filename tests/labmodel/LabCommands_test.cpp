// Pause and Stop as the API and the overview ask for them, on a labsim file without a server or
// a poller: every outcome, what each writes (or leaves as it was), what the listeners hear, the
// lab's lock waited out, and a Stop's take-up seen by its own look after its designed wait.
#include "labmodel/LabCommands.h"
#include "labmodel/Rights.h"
#include "labpages/ExperimentFields.h"
#include "labpages/ExperimentStatusModel.h"
#include "platform/SystemLog.h"
#include "store/CppSQLite3DB.h"
#include "store/DatabaseLocation.h"
#include "tests/support/LabSql.h"
#include "tests/support/TestSupport.h"
#include "tools/labsim/ExperimentRun.h"
#include "tools/labsim/LabDatabase.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

using labmodel::Command;
using labmodel::CommandOutcome;
using labmodel::CommandStage;
using labmodel::Role;
using Result = CommandOutcome::Result;

namespace {

// Fixed scenario: slot 1 runs K1-0001, slot 7 has no experiment, slot 8 is not available.
class Commands : public ::testing::Test {
protected:
    void SetUp() override
    {
        labsim::createDatabase(dir.path());
        store::setDatabasePath(dir.file("Tamsel.sqb"));
        labsim::ExperimentRun(store::databasePath(), labsim::Scenario::Fixed).begin();
        platform::setLogSink([](int, const std::string&) {});
        commands.addListener([this](const labmodel::CommandRecord& record, CommandStage stage) {
            heard.push_back(std::string(stage == CommandStage::written ? "written " : "ended ")
                + std::to_string(static_cast<int>(record.outcome.result)));
        });
    }
    void TearDown() override { platform::setLogSink({}); }

    std::string status(int slot)
    {
        return testsupport::cell(
            store::databasePath(), "select status from xpstatus_tbl where deviceid = '" + std::to_string(slot) + "';");
    }
    CommandOutcome request(int slot, Command command, const std::string& seen, Role role = Role::operator_)
    {
        return commands.request(
            slot, command, seen, labmodel::accountRequester(7, "otto", role), [this](std::chrono::milliseconds wait) {
                waits.push_back(wait.count());
                if (duringWait)
                    duringWait();
            });
    }

    testsupport::TempDir dir;
    labmodel::LabCommands commands;
    std::vector<std::string> heard;
    std::vector<long> waits;
    std::function<void()> duringWait;
};

} // namespace

TEST_F(Commands, RefusalsWriteNothingAndAreHeardOnce)
{
    testsupport::runSql(store::databasePath(), "update xpstatus_tbl set status = 'paused' where deviceid = '3';");
    const std::string before
        = testsupport::cell(store::databasePath(), "select group_concat(status) from xpstatus_tbl;");
    const struct {
        int slot;
        Command command;
        const char* seen;
        Role role;
        Result result;
        const char* reason; // a part of it
    } rows[] = {
        { 1, Command::stop, "K1-0001", Role::viewer, Result::forbidden, "" },
        { 8, Command::pause, "K8-0001", Role::operator_, Result::refused, "not available" },
        { 7, Command::stop, "", Role::operator_, Result::refused, "has no experiment" },
        { 1, Command::stop, "K1-0000", Role::operator_, Result::otherExperiment, "now holds experiment K1-0001" },
        { 3, Command::pause, "K3-0001", Role::operator_, Result::refused, "" }, // already paused
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.slot) + " " + row.seen);
        heard.clear();
        const CommandOutcome outcome = request(row.slot, row.command, row.seen, row.role);
        EXPECT_EQ(outcome.result, row.result) << outcome.reason;
        EXPECT_FALSE(outcome.reason.empty());
        EXPECT_NE(outcome.reason.find(row.reason), std::string::npos) << outcome.reason;
        EXPECT_EQ(heard, std::vector<std::string> { "ended " + std::to_string(static_cast<int>(row.result)) });
    }
    EXPECT_EQ(testsupport::cell(store::databasePath(), "select group_concat(status) from xpstatus_tbl;"), before);
    EXPECT_TRUE(waits.empty());
}

TEST_F(Commands, APauseIsWrittenAndHeardAtItsWriteAndAtItsEnd)
{
    const CommandOutcome outcome = request(1, Command::pause, "K1-0001");
    ASSERT_EQ(outcome.result, Result::passedOn) << outcome.reason;
    EXPECT_EQ(status(1), "paused");
    EXPECT_EQ(outcome.experimentNow, "K1-0001");
    EXPECT_FALSE(outcome.seenBefore.empty());
    EXPECT_FALSE(outcome.leftAs.empty());
    EXPECT_NE(outcome.seenBefore, outcome.leftAs);
    EXPECT_FALSE(outcome.takenUpAt);
    EXPECT_EQ(heard, (std::vector<std::string> { "written 0", "ended 0" }));
}

TEST_F(Commands, AStopSeesTheLabTakeItUpDuringItsWait)
{
    // The lab application acts on the Stop while the request waits by design, as it does.
    duringWait = [] {
        testsupport::runSql(
            store::databasePath(), "update xpstatus_tbl set activity = 'Stopped by the user' where deviceid = '1';");
    };
    const CommandOutcome taken = request(1, Command::stop, "K1-0001");
    ASSERT_EQ(taken.result, Result::passedOn) << taken.reason;
    EXPECT_EQ(status(1), "stopped");
    EXPECT_FALSE(waits.empty());
    EXPECT_TRUE(taken.takenUpAt);

    // A lab that does nothing meanwhile: no take-up.
    duringWait = nullptr;
    testsupport::runSql(store::databasePath(), "update xpstatus_tbl set status = 'running' where deviceid = '1';");
    const CommandOutcome untaken = request(1, Command::stop, "K1-0001");
    ASSERT_EQ(untaken.result, Result::passedOn) << untaken.reason;
    EXPECT_FALSE(untaken.takenUpAt);
}

TEST_F(Commands, TheLabsLockIsWaitedOutAndAFileGoneFails)
{
    // The lab application holds its lock for a moment: the request waits and is written.
    std::promise<void> locked;
    std::thread lab([&] {
        store::CppSQLite3DB db;
        db.openDatabase(store::databasePath());
        db.runStatement("begin exclusive transaction;");
        locked.set_value();
        std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the lab's own transaction
        db.runStatement("commit transaction;");
    });
    locked.get_future().wait();
    const CommandOutcome waited = request(1, Command::pause, "K1-0001");
    lab.join();
    EXPECT_EQ(waited.result, Result::passedOn) << waited.reason;
    EXPECT_EQ(status(1), "paused");

    // The file gone: nothing can be read or written, and the reason says so.
    std::filesystem::remove(store::databasePath());
    const CommandOutcome gone = request(1, Command::stop, "K1-0001");
    EXPECT_NE(gone.result, Result::passedOn);
    EXPECT_FALSE(gone.reason.empty());
    EXPECT_FALSE(std::filesystem::exists(store::databasePath())); // and not made anew
}

TEST_F(Commands, TheApiInsertsTheRowTheObserverPageInserts)
{
    // Slot 1 has lost its status row: a Stop inserts one, from the set-up row.
    const auto inserted = [this](const std::function<CommandOutcome()>& stop) {
        testsupport::runSql(store::databasePath(), "delete from xpstatus_tbl where deviceid = '1';");
        const CommandOutcome outcome = stop();
        EXPECT_EQ(outcome.result, Result::passedOn) << outcome.reason;
        return testsupport::cell(store::databasePath(),
            "select deviceid||'|'||experimentid||'|'||experimentname||'|'||status||'|'||timestart||'|'||progress||'|'"
            "||cassette||'|'||cover||'|'||activity||'|'||timetogo||'|'||summary||'|'||timetarget||'|'||timeactive"
            "||'|'||twofilters||'|'||secure from xpstatus_tbl where deviceid = '1';");
    };
    const std::string fromApi = inserted([this] { return request(1, Command::stop, "K1-0001"); });
    const std::string fromPage = inserted([this] {
        labpages::ExperimentFields fields;
        labpages::ExperimentStatusModel model(fields, [](std::chrono::milliseconds) {});
        labpages::ObserverView view;
        EXPECT_TRUE(model.openExperimentStatus(1, view));
        labpages::ObserverRequest page(model, view);
        return commands.requestFromPage(
            page, Command::stop, "K1-0001", labmodel::accountRequester(7, "otto", Role::operator_));
    });
    EXPECT_EQ(fromApi, fromPage);
    EXPECT_NE(fromApi.find("|K1-0001|Growth curve E. coli K-12|stopped|"), std::string::npos) << fromApi;
    EXPECT_NE(fromApi.find("|Waiting for Service|-|"), std::string::npos) << fromApi;
}
