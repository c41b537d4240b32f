// The labsim program's run command as run-demo and the server tests start it.
// Linux only (tests/labsim/CMakeLists.txt): the run command is ended with SIGINT and SIGTERM,
// which Windows has no way to send to another program.
#include "store/CppSQLite3Buffer.h"
#include "store/CppSQLite3DB.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

// A labsim process whose standard output (and error) the test reads.
class Labsim {
public:
    explicit Labsim(std::vector<std::string> args)
    {
        args.insert(args.begin(), LABSIM_PROGRAM);
        std::vector<char*> argv;
        for (auto& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        int fds[2];
        if (::pipe(fds) != 0)
            throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        ::posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
        ::posix_spawn_file_actions_addclose(&actions, fds[0]);
        const int failed = ::posix_spawn(&pid_, LABSIM_PROGRAM, &actions, nullptr, argv.data(), environ);
        ::posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        if (failed)
            throw std::runtime_error("posix_spawn");
        output_ = ::fdopen(fds[0], "r");
    }
    Labsim(const Labsim&) = delete;
    Labsim& operator=(const Labsim&) = delete;
    ~Labsim()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            wait();
        }
        std::fclose(output_);
    }

    std::string readLine()
    {
        char line[4096];
        return std::fgets(line, sizeof line, output_) ? line : "";
    }
    void signal(int number) { ::kill(pid_, number); }
    // The exit status, or -1 when a signal ended the process.
    int wait()
    {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    FILE* output_ = nullptr;
};

class LabsimProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        Labsim init({ "init", dir.path(), "--registry", dir.file("registry.reg") });
        ASSERT_EQ(init.wait(), 0);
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
    Labsim run({ "run", dir.path(), "--scenario", "fixed", "--pace", "0.01", "--ticks", "3" });
    EXPECT_EQ(run.readLine().rfind("running experiments on ", 0), 0u);
    ASSERT_EQ(run.wait(), 0);
    EXPECT_EQ(status(1, "progress"), "23");
    EXPECT_EQ(status(1, "timeactive"), "00:23:00");
    EXPECT_EQ(status(3, "status"), "completed");
    EXPECT_EQ(status(4, "error"), "error");
    EXPECT_EQ(status(7, "status"), "<none>");
}

TEST_F(LabsimProgram, LiveRunEndsOnSigterm)
{
    Labsim run({ "run", dir.path(), "--pace", "0.05" });
    ASSERT_EQ(run.readLine().rfind("running experiments on ", 0), 0u);
    EXPECT_EQ(status(1, "status"), "running");
    run.signal(SIGTERM);
    EXPECT_EQ(run.wait(), 0);
}

TEST_F(LabsimProgram, RefusesAFolderWithoutDatabaseAndBadOptions)
{
    const std::string empty = dir.file("empty");
    std::filesystem::create_directory(empty);
    const std::vector<std::string> cases[] = {
        { "run", empty },
        { "run", dir.path(), "--scenario", "slow" },
        { "run", dir.path(), "--pace", "-1" },
    };
    for (const auto& args : cases) {
        Labsim run(args);
        EXPECT_EQ(run.readLine().rfind("labsim: ", 0), 0u) << args.back();
        EXPECT_EQ(run.wait(), 1) << args.back();
    }
    EXPECT_FALSE(std::filesystem::exists(empty + "/Tamsel.sqb"));
}
