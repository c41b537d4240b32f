// The server's own database in trouble: a state directory that is read-only, a file where the
// directory should be, a damaged state.sqlite, a disk that fills. The lab comes first: the
// pages, Pause, Stop and the API's live reads go on; history and trail answer 503 with the
// reason; a refused file is left byte for byte as it was; and once the fault is mended the
// server takes up its history by itself, with every request of the outage in the trail and
// every notification of the outage sent, once.
// Linux only (tests/robustness/CMakeLists.txt): the read-only case runs the server as another
// user through setpriv, and the full disk is a small tmpfs in a mount namespace of the test's.
#include "tests/robustness/Sessions.h"
#include "tests/support/LabSql.h"
#include "tests/support/ServerProgress.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WebhookReceiver.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sched.h>
#include <sys/mount.h>

using namespace robustness;
using pagetest::LabServer;
using pagetest::ServedPage;
namespace fs = std::filesystem;
namespace http = servertest::http;

namespace {

servertest::Response get(const LabServer& server, const std::string& target)
{
    return servertest::request(server.port, http::verb::get, target, pagetest::kCredentials);
}

servertest::Response post(const LabServer& server, const std::string& target, const std::string& experimentId)
{
    return servertest::requestWith(server.port, http::verb::post, target, pagetest::kCredentials,
        { { "Content-Type", "application/json" } }, "{\"experimentId\":\"" + experimentId + "\"}");
}


// The lab's own pages and requests with the state store down.
void expectTheLabServed(const LabServer& server, const std::string& why)
{
    SCOPED_TRACE(why);
    ServedPage list(server.port);
    ASSERT_FALSE(list.url().empty());
    EXPECT_EQ(list.options("IWDevicebox1").size(), 8u);
    ServedPage observer = openObserver(server.port, 1);
    EXPECT_EQ(observer.text("ExperimentLabel1"), "K1-0001");
    const auto devices = get(server, "/api/v1/devices");
    EXPECT_EQ(devices.result_int(), 200u);
    // What the overview's banner says.
    EXPECT_NE(devices.body().find("\"stateFailure\":\""), std::string::npos) << devices.body().substr(0, 300);
    EXPECT_EQ(post(server, "/api/v1/devices/1/pause", "K1-0001").result_int(), 200u);
    EXPECT_EQ(testsupport::cell(server.databaseDir() + "/Tamsel.sqb",
                  "select status from xpstatus_tbl where deviceid = '1';"),
        "paused");
    for (const char* what : { "history", "trail" }) {
        const auto answer = get(server, std::string("/api/v1/devices/1/") + what);
        EXPECT_EQ(answer.result_int(), 503u) << what;
        EXPECT_NE(answer.body().find(std::string(what) + " unavailable"), std::string::npos) << answer.body();
    }
}

struct Fault {
    const char* what;
    std::function<void(const std::string& stateDir)> apply;
    std::function<void(const std::string& stateDir)> mend;
    bool unprivileged; // read-only means nothing to root
};

} // namespace

TEST(StateStoreFaultTest, TheLabIsServedWithoutTheStateStoreWhichComesBackByItself)
{
    const Fault faults[] = {
        { "a read-only state directory",
            [](const std::string& dir) {
                fs::create_directories(dir);
                fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read
                        | fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
            },
            [](const std::string& dir) { fs::permissions(dir, fs::perms::all); }, true },
        { "a file where the directory should be", [](const std::string& dir) { testsupport::writeFile(dir, "notes\n"); },
            [](const std::string& dir) { fs::remove(dir); }, false },
        { "a damaged state.sqlite",
            [](const std::string& dir) {
                fs::create_directories(dir);
                testsupport::writeFile(dir + "/state.sqlite", "This was the state database.\n" + std::string(8192, 'x'));
            },
            [](const std::string& dir) { fs::rename(dir + "/state.sqlite", dir + "/state.damaged"); }, false },
    };
    for (const Fault& fault : faults) {
        SCOPED_TRACE(fault.what);
        std::string stateDir;
        std::string before;
        LabServer server(fault.unprivileged ? unprivilegedLauncher() : std::vector<std::string> {},
            [&](servertest::LabFolder& lab) {
                stateDir = lab.dir().file("state");
                fault.apply(stateDir);
                if (fs::exists(stateDir + "/state.sqlite"))
                    before = testsupport::readFile(stateDir + "/state.sqlite");
            });
        expectTheLabServed(server, "with the fault");
        if (!before.empty()) {
            EXPECT_TRUE(testsupport::readFile(stateDir + "/state.sqlite") == before) << "the refused file was changed";
        }

        fault.mend(stateDir);
        ASSERT_TRUE(testsupport::eventually([&] { return get(server, "/api/v1/devices/1/trail").result_int() == 200; }));
        // The Pause of the outage waited for the store, and stands in the trail.
        ASSERT_TRUE(testsupport::eventually([&] {
            return get(server, "/api/v1/devices/1/trail").body().find("\"word\":\"paused\",\"experimentId\":\"K1-0001\"")
                != std::string::npos;
        })) << get(server, "/api/v1/devices/1/trail").body();
        EXPECT_TRUE(testsupport::eventually([&] { return get(server, "/api/v1/devices/1/history").result_int() == 200; }));
        EXPECT_NE(get(server, "/api/v1/devices").body().find("\"stateFailure\":null"), std::string::npos);
        testsupport::runSql(server.databaseDir() + "/Tamsel.sqb",
            "update xpstatus_tbl set status = 'running' where deviceid = '1';");
    }
}

// A disk that fills under a running server: a Stop is passed on and taken up while the trail
// cannot be written; its entry waits, and is in the trail, with its take-up, once there is room.
TEST(StateStoreFaultTest, NoTrailEntryIsLostAcrossAFullDisk)
{
    // The small file system is a tmpfs mounted in a mount namespace of the test's own.
    if (::geteuid() != 0)
        GTEST_SKIP() << "not root (effective user id " << ::geteuid() << "): mounting the small tmpfs needs root";
    if (::unshare(CLONE_NEWNS) != 0)
        GTEST_SKIP() << "no mount namespace: unshare(CLONE_NEWNS) failed: " << std::strerror(errno);
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        GTEST_SKIP() << "the mount namespace cannot keep its mounts to itself: making / private failed: "
                     << std::strerror(errno);
    std::string stateDir;
    LabServer server({}, [&](servertest::LabFolder& lab) {
        stateDir = lab.dir().file("state");
        fs::create_directories(stateDir);
        ASSERT_EQ(::mount("none", stateDir.c_str(), "tmpfs", 0, "size=512k"), 0);
    });
    ASSERT_TRUE(testsupport::eventually([&] { return get(server, "/api/v1/devices/1/trail").result_int() == 200; }));

    // Fill the disk to the last byte.
    {
        std::ofstream filler(stateDir + "/filler", std::ios::binary);
        const std::string block(4096, 'f');
        while (filler.write(block.data(), static_cast<std::streamsize>(block.size())))
            ;
    }
    ASSERT_EQ(post(server, "/api/v1/devices/1/stop", "K1-0001").result_int(), 200u);
    const auto labsim = servertest::run(
        { servertest::labsimPath(), "run", server.databaseDir(), "--scenario", "fixed", "--pace", "1", "--ticks", "2" },
        server.lab.env());
    ASSERT_EQ(labsim.exitCode, 0) << labsim.err;
    // A poll that sees the take-up, while nothing can be written.
    ASSERT_TRUE(servertest::pollTold(server.port, pagetest::kCredentials, server.databaseDir() + "/Tamsel.sqb"));
    expectTheLabServed(server, "with the disk full");

    fs::remove(stateDir + "/filler");
    ASSERT_TRUE(testsupport::eventually([&] {
        const std::string trail = get(server, "/api/v1/devices/1/trail").body();
        return trail.find("\"word\":\"stopped\",\"experimentId\":\"K1-0001\"") != std::string::npos
            && trail.find("\"takenUpAt\":\"") != std::string::npos;
    })) << get(server, "/api/v1/devices/1/trail").body();
    server.process.reset();
    ::umount(stateDir.c_str());
}

// A disk that fills under a running server while three slots pause: the three notifications
// cannot be queued; they wait in memory and are each sent once when there is room again.
TEST(StateStoreFaultTest, NoNotificationIsLostAcrossAFullDisk)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "not root (effective user id " << ::geteuid() << "): mounting the small tmpfs needs root";
    if (::unshare(CLONE_NEWNS) != 0)
        GTEST_SKIP() << "no mount namespace: unshare(CLONE_NEWNS) failed: " << std::strerror(errno);
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        GTEST_SKIP() << "the mount namespace cannot keep its mounts to itself: making / private failed: "
                     << std::strerror(errno);
    servertest::WebhookReceiver receiver;
    std::string stateDir;
    LabServer server({}, [&](servertest::LabFolder& lab) {
        stateDir = lab.dir().file("state");
        fs::create_directories(stateDir);
        ASSERT_EQ(::mount("none", stateDir.c_str(), "tmpfs", 0, "size=512k"), 0);
        lab.setSetting("PollSeconds", "1");
        lab.setSetting("WebhookURL", receiver.url(), "Notifications");
    });
    ASSERT_TRUE(testsupport::eventually([&] { return get(server, "/api/v1/devices/1/trail").result_int() == 200; }));
    ASSERT_TRUE(servertest::pollTold(server.port, pagetest::kCredentials, server.databaseDir() + "/Tamsel.sqb"));

    {
        std::ofstream filler(stateDir + "/filler", std::ios::binary);
        const std::string block(4096, 'f');
        while (filler.write(block.data(), static_cast<std::streamsize>(block.size())))
            ;
    }
    // The lab application pauses three experiments.
    testsupport::runSql(server.databaseDir() + "/Tamsel.sqb",
        "update xpstatus_tbl set status = 'paused' where deviceid in ('1', '5', '6');");
    ASSERT_TRUE(testsupport::eventually([&] {
        return server.process->errorOutput().find("waits in memory for the state database") != std::string::npos;
    })) << server.process->errorOutput();
    ASSERT_TRUE(servertest::sendingRound(server.port, pagetest::kCredentials));
    EXPECT_TRUE(receiver.posts().empty()) << "nothing was queued, so nothing was sent";

    fs::remove(stateDir + "/filler");
    ASSERT_TRUE(receiver.waitFor([](const auto& posts) { return posts.size() >= 3; })) << server.process->errorOutput();
    ASSERT_TRUE(servertest::sendingRound(server.port, pagetest::kCredentials));
    ASSERT_TRUE(servertest::sendingRound(server.port, pagetest::kCredentials));
    const auto posts = receiver.posts();
    ASSERT_EQ(posts.size(), 3u);
    std::set<std::string> slots;
    for (const auto& post : posts) {
        EXPECT_NE(post.body.find("\"event\":\"paused\""), std::string::npos) << post.body;
        const auto at = post.body.find("\"slot\":");
        slots.insert(post.body.substr(at + 7, 1));
    }
    EXPECT_EQ(slots, (std::set<std::string> { "1", "5", "6" }));
    EXPECT_EQ(server.process->errorOutput().find("is lost"), std::string::npos) << server.process->errorOutput();
    server.process.reset();
    ::umount(stateDir.c_str());
}
