// INSTALL and UNINSTALL against a temporary root, with systemctl replaced by a script that
// records its arguments.
// Linux only: the systemd unit. On Windows, WindowsService_test registers the service with the
// Service Control Manager.
#include "tests/support/ServerFixture.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace servertest;

namespace {

// Runs the real program with its install and uninstall switches as a child process, then checks
// exit code, output, unit file and the systemctl calls it made. SetUp builds an empty root folder
// and the stub; pellidor() points the program at both through environment variables, and unit()
// and calls() find what it left there. GoogleTest makes a new fixture for each test, so no unit or
// recorded call passes from one test to the next.
class ServiceInstallTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A free port: should a switch not be taken, the program serves there, not on port 80.
        lab.init({ "--port", std::to_string(freePort()) });
        std::filesystem::create_directories(root() + "/etc/systemd/system");
        std::filesystem::create_directories(dir.file("bin"));
        // Each call appends one line, the arguments joined by spaces. The exit code is STUB_EXIT,
        // or 0 where that is unset or empty.
        testsupport::writeFile(dir.file("bin/systemctl"),
            "#!/bin/sh\necho \"$*\" >> \"" + dir.file("calls") + "\"\nexit ${STUB_EXIT:-0}\n");
        // Without the execute right the shell search through PATH would pass over the stub.
        std::filesystem::permissions(dir.file("bin/systemctl"), std::filesystem::perms::owner_all);
    }

    std::string root() const { return dir.file("root"); }
    std::string unit() const { return root() + "/etc/systemd/system/Caldorin.service"; }
    std::string calls() const { return testsupport::readFile(dir.file("calls")); }

    RunResult pellidor(const std::vector<std::string>& switches, const char* stubExit = "0")
    {
        std::vector<std::string> argv = { servertest::pellidorPath() };
        argv.insert(argv.end(), switches.begin(), switches.end());
        EnvChanges env = lab.env();
        env["PELLIDOR_SYSTEMD_ROOT"] = root();
        // The stub's folder stands first, so a plain systemctl resolves to the stub before the
        // machine's own.
        env["PATH"] = dir.file("bin") + ":" + std::getenv("PATH");
        env["STUB_EXIT"] = stubExit;
        return run(argv, env);
    }

    LabFolder lab;
    testsupport::TempDir dir;
};

TEST_F(ServiceInstallTest, InstallWritesTheUnitAndEnablesIt)
{
    const RunResult result = pellidor({ "/INSTALL" });
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "Service installed successfully\n");
    // The whole record is compared, so the order counts and a further call, such as a start, would
    // fail the test.
    EXPECT_EQ(calls(), "daemon-reload\nenable Caldorin.service\n");
    const std::string text = testsupport::readFile(unit());
    EXPECT_NE(text.find("Description=Quorvel Lab Web - Kinetra Edition:  Web server\n"), std::string::npos);
    EXPECT_NE(text.find("Type=notify\n"), std::string::npos);
    EXPECT_NE(text.find("Restart=on-failure\n"), std::string::npos);
    EXPECT_NE(text.find("StateDirectory=pellidor\n"), std::string::npos);
    EXPECT_NE(
        text.find("ExecStart=\"" + std::filesystem::canonical(servertest::pellidorPath()).string() + "\"\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("WantedBy=multi-user.target"), std::string::npos);

    // A second install over the existing unit must fail, and the silent switch holds back only the
    // success line: the error still goes to stderr.
    const RunResult again = pellidor({ "-install", "-silent" });
    EXPECT_NE(again.exitCode, 0);
    EXPECT_EQ(again.out, "");
    // rfind from position 0 can match only at the very start, so this is a prefix test.
    EXPECT_EQ(again.err.rfind("Service \"Caldorin\" failed to install with error: \"", 0), 0u) << again.err;
}

TEST_F(ServiceInstallTest, SilentInstallInAnyCasePrintsNothing)
{
    const RunResult result = pellidor({ "/install", "/Silent" });
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(std::filesystem::exists(unit()));
}

TEST_F(ServiceInstallTest, FailedSystemctlLeavesNoUnit)
{
    // With exit code 3 the first call, daemon-reload, already fails, which is why the message
    // names it and not enable.
    const RunResult result = pellidor({ "-INSTALL", "-SILENT" }, "3");
    EXPECT_NE(result.exitCode, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("failed to install with error: \"systemctl daemon-reload failed"), std::string::npos)
        << result.err;
    EXPECT_FALSE(std::filesystem::exists(unit()));
}

TEST_F(ServiceInstallTest, UninstallDisablesAndRemovesTheUnit)
{
    ASSERT_EQ(pellidor({ "-INSTALL", "-SILENT" }).exitCode, 0);
    // Drops the two lines the install recorded, so that calls() holds the uninstall's alone.
    std::filesystem::remove(dir.file("calls"));
    const RunResult result = pellidor({ "-UNINSTALL" });
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "Service uninstalled successfully\n");
    EXPECT_EQ(calls(), "disable Caldorin.service\ndaemon-reload\n");
    EXPECT_FALSE(std::filesystem::exists(unit()));

    // With the unit gone there is nothing to uninstall, which counts as an error and not as a
    // success.
    const RunResult again = pellidor({ "-UNINSTALL", "-SILENT" });
    EXPECT_NE(again.exitCode, 0);
    EXPECT_EQ(again.err.rfind("Service \"Caldorin\" failed to uninstall with error: \"", 0), 0u) << again.err;
}

} // namespace
