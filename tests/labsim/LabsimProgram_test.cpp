// The labsim program's run command as run-demo and the server tests start it: it ends after
// its ticks, or when asked to stop (SIGTERM on Linux, its stop event on Windows).
#include "platform/Utf8Path.h"
#include "store/CppSQLite3Buffer.h"
#include "store/CppSQLite3DB.h"
#include "tests/support/ServerFixture.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using servertest::BackgroundProcess;

namespace {

// A labsim process; BackgroundProcess keeps its output and stops it when the test is done.
class Labsim : public BackgroundProcess {
public:
    explicit Labsim(std::vector<std::string> args)
        : BackgroundProcess(withProgram(std::move(args)))
    {
    }

    // The exit status; nothing while it still runs after a minute.
    std::optional<int> wait() { return waitExit(60s); }

private:
    // Static because it runs before the base class is constructed. It puts the program's path
    // ahead of the arguments, so a test lists only what follows the program name.
    static std::vector<std::string> withProgram(std::vector<std::string> args)
    {
        args.insert(args.begin(), servertest::labsimPath());
        return args;
    }
};

// Gives each test its own folder, filled by the program's init command, so the run command meets a
// database made the way a user makes it.
class LabsimProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        Labsim init({ "init", dir.path(), "--registry", dir.file("registry.reg") });
        // A failed assertion here keeps the test body from running. A process still running after
        // the minute yields no value, which also differs from 0.
        ASSERT_EQ(init.wait(), std::optional<int>(0)) << init.errorOutput();
    }

    std::string status(int slot, const char* column)
    {
        store::CppSQLite3DB db;
        db.openDatabase(dir.file("Tamsel.sqb"));
        store::CppSQLite3Buffer sql;
        store::CppSQLite3Query query
            = db.runQuery(sql.formatSql("select * from xpstatus_tbl where deviceid = '%q';", std::to_string(slot)));
        return query.atEnd() ? "<none>" : query.textOrDefault(column, "");
    }

    testsupport::TempDir dir;
};

} // namespace

TEST_F(LabsimProgram, FixedScenarioForAFewTicks)
{
    // Three ticks take slot 1 from 20 to 23 percent, the same rows as when the run is driven
    // directly. They are read after the process has ended, from the file it left.
    Labsim run({ "run", dir.path(), "--scenario", "fixed", "--pace", "0.01", "--ticks", "3" });
    ASSERT_EQ(run.wait(), std::optional<int>(0)) << run.errorOutput();
    // Finding the text at position 0, searching no further, means that the output starts with it.
    EXPECT_EQ(run.output().rfind("running experiments on ", 0), 0u);
    EXPECT_EQ(status(1, "progress"), "23");
    EXPECT_EQ(status(1, "timeactive"), "00:23:00");
    EXPECT_EQ(status(3, "status"), "completed");
    EXPECT_EQ(status(4, "error"), "error");
    EXPECT_EQ(status(7, "status"), "<none>");
}

TEST_F(LabsimProgram, LiveRunEndsOnSigterm)
{
    Labsim run({ "run", dir.path(), "--pace", "0.05" });
    // Without --ticks the run goes on until it is told to stop. Waiting for its first line makes
    // sure the signal meets a run that has begun, not one still starting up.
    ASSERT_TRUE(run.waitForOutput("running experiments on ", 60s)) << run.errorOutput();
    EXPECT_EQ(status(1, "status"), "running");
    run.signal(SIGTERM);
    EXPECT_EQ(run.wait(), std::optional<int>(0));
}

TEST_F(LabsimProgram, RefusesAFolderWithoutDatabaseAndBadOptions)
{
    const std::string empty = dir.file("empty");
    std::filesystem::create_directory(platform::utf8Path(empty));
    // Only the first case lacks a database; the others use the folder that init filled, so the bad
    // option alone can be the cause of the refusal. None has --ticks, so a case accepted by
    // mistake would run on until wait() gives up and returns no value.
    const std::vector<std::string> cases[] = {
        { "run", empty },
        { "run", dir.path(), "--scenario", "slow" },
        { "run", dir.path(), "--pace", "-1" },
        { "run", dir.path(), "--hold", "-1" },
    };
    for (const auto& args : cases) {
        Labsim run(args);
        EXPECT_EQ(run.wait(), std::optional<int>(1)) << args.back();
        EXPECT_EQ(run.errorOutput().rfind("labsim: ", 0), 0u) << args.back();
    }
    // The refusal must not leave a new database behind in the folder.
    EXPECT_FALSE(std::filesystem::exists(platform::utf8Path(empty + "/Tamsel.sqb")));
}
