// How a real Pellidor learns of the lab's changes: the folder of the lab's database tells it of
// each write, so a change arrives without waiting for PollSeconds and nothing is read while
// nothing is written; a folder that is replaced leaves it polling, and it says so; a stream
// hears at once when the file goes away or its lock stays, and when it is back; and an answer
// never waits for the lab application's lock.
#include "labmodel/Times.h"
#include "tests/support/EventReader.h"
#include "tests/support/ServerFixture.h"
#include "tests/support/ServerProgress.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <string>

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

constexpr const char* kLogin = "user:pw"; // the server's own login, as the fixture sets it
constexpr const char* kHour = "3600"; // a PollSeconds no test waits for

class LabWatch : public ::testing::Test {
protected:
    void start(const std::string& pollSeconds)
    {
        lab.init({ "--port", std::to_string(port), "--user", "user", "--password", "pw" });
        const auto filled = servertest::run(
            { servertest::labsimPath(), "run", lab.databaseDir(), "--scenario", "fixed", "--ticks", "0" }, lab.env());
        ASSERT_EQ(filled.exitCode, 0) << filled.err;
        lab.setSetting("PollSeconds", pollSeconds);
        server.emplace(lab.env());
        ASSERT_TRUE(server->waitListening(port)) << server->errorOutput();
        ASSERT_TRUE(servertest::firstPollTold(port, kLogin));
    }

    std::string database() const { return lab.databaseDir() + "/Tamsel.sqb"; }
    std::string get(const std::string& target) const
    {
        return servertest::request(port, servertest::http::verb::get, target, kLogin).body();
    }
    std::string monitor() const { return get("/api/v1/monitor"); }
    bool devicesHold(const std::string& text) const
    {
        return get("/api/v1/devices").find(text) != std::string::npos;
    }

    // GET devices answers from the snapshot while the lab application holds its lock: the
    // locker still runs when the answer is in.
    void answersWhileTheLockIsHeld(bool pollUnderWay)
    {
        servertest::BackgroundProcess lock(
            { servertest::labsimPath(), "lock", lab.databaseDir(), "--seconds", "20" }, lab.env());
        ASSERT_TRUE(lock.waitForOutput("locked", 10s));
        if (pollUnderWay) {
            // A poll waits on the lock: the last read is older than two intervals.
            ASSERT_TRUE(testsupport::eventually([&] {
                std::smatch read;
                const std::string state = monitor();
                if (!std::regex_search(state, read, std::regex(R"x("readAt":"([^"]+)")x")))
                    return false;
                const auto at = labmodel::parseIsoTime(read[1].str());
                return at && std::chrono::system_clock::now() - *at > 2s;
            })) << monitor();
        }
        const servertest::Response devices
            = servertest::request(port, servertest::http::verb::get, "/api/v1/devices", kLogin);
        EXPECT_FALSE(lock.waitExit(0ms)) << "the answer came only after the lock was given up";
        EXPECT_EQ(devices.result_int(), 200u) << devices.body();
        EXPECT_NE(devices.body().find("\"readAt\":\""), std::string::npos) << devices.body();
    }

    servertest::LabFolder lab;
    unsigned short port = servertest::freePort();
    std::optional<servertest::PellidorProcess> server;
};

} // namespace

TEST_F(LabWatch, AChangeIsSeenWithoutWaitingForThePoll)
{
    start(kHour);
    EXPECT_NE(monitor().find("\"watching\":true,\"watchFailure\":null"), std::string::npos) << monitor();
    lab.execute("update xpstatus_tbl set progress = '61' where deviceid = '1';");
    EXPECT_TRUE(testsupport::eventually([&] { return devicesHold("\"progress\":61,"); })) << get("/api/v1/devices");
    answersWhileTheLockIsHeld(false);
}

TEST_F(LabWatch, NothingIsReadWhileNothingIsWritten)
{
    start("1");
    const servertest::Progress before = servertest::progressOf(port, kLogin);
    // A touch and a write that leaves every byte as it was: told, looked into, not read.
    fs::last_write_time(database(), fs::file_time_type::clock::now());
    ASSERT_TRUE(servertest::pollTold(port, kLogin, database()));
    // Rounds of PollSeconds go by, each told to the history as a poll that found nothing new.
    ASSERT_TRUE(servertest::progressed(port, kLogin, "three more polls",
        [&](const servertest::Progress& now) { return now.polls >= before.polls + 3; }));
    const servertest::Progress after = servertest::progressOf(port, kLogin);
    EXPECT_GT(after.notices, before.notices) << after.answer;
    EXPECT_EQ(after.reads, before.reads) << after.answer;
}

TEST_F(LabWatch, AStreamIsToldWhenTheFileGoesAwayAndWhenItIsBack)
{
    start(kHour);
    servertest::EventReader reader(port, kLogin);
    ASSERT_TRUE(reader.waitFor(servertest::isSnapshot));
    const auto labEvent = [](bool failing) {
        return [failing](const servertest::Event& event) {
            return event.name == "lab" && (event.data.find("\"failure\":null") == std::string::npos) == failing;
        };
    };
    fs::rename(database(), database() + ".away");
    EXPECT_TRUE(reader.waitFor(labEvent(true))) << "no lab event when the file went away";
    EXPECT_NE(get("/api/v1/devices").find("\"failure\":\""), std::string::npos) << "the API tells no failure";
    fs::rename(database() + ".away", database());
    EXPECT_TRUE(reader.waitFor(labEvent(false))) << "no lab event when the file was back";
}

// A lock that stays: no commit tells of it, the look at the lock does.
TEST_F(LabWatch, AStreamIsToldWhenTheLockStaysAndWhenItIsGone)
{
    start("1");
    servertest::EventReader reader(port, kLogin);
    ASSERT_TRUE(reader.waitFor(servertest::isSnapshot));
    servertest::BackgroundProcess lock(
        { servertest::labsimPath(), "lock", lab.databaseDir(), "--seconds", "8" }, lab.env());
    ASSERT_TRUE(lock.waitForOutput("locked", 10s));
    EXPECT_TRUE(reader.waitFor([](const servertest::Event& event) {
        return event.name == "lab" && event.data.find("SQLITE_BUSY") != std::string::npos;
    })) << "no lab event while the lock stayed";
    EXPECT_TRUE(reader.waitFor([](const servertest::Event& event) {
        return event.name == "lab" && event.data.find("\"failure\":null") != std::string::npos;
    })) << "no lab event when the lock was gone";
}

TEST_F(LabWatch, AReplacedFolderFallsBackToPollingAndSaysSo)
{
    start("1");
    const std::string folder = lab.databaseDir();
    fs::rename(folder, folder + ".old");
    fs::create_directory(folder);
    fs::copy_file(folder + ".old/Tamsel.sqb", database());
    ASSERT_TRUE(testsupport::eventually([&] {
        return std::regex_search(monitor(), std::regex(R"x("watching":false,"watchFailure":"the folder [^"]* removed)x"));
    })) << monitor();
    // Read every PollSeconds: the new file's change is seen.
    lab.execute("update xpstatus_tbl set progress = '62' where deviceid = '2';");
    EXPECT_TRUE(testsupport::eventually([&] { return devicesHold("\"progress\":62,"); })) << get("/api/v1/devices");
    answersWhileTheLockIsHeld(true);
}
