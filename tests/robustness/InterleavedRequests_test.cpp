// A thousand Pause and Stop clicks from many sessions while labsim writes the same rows
// several times a second: each click ends in the table or in an alert its user saw, and the
// web server writes nothing that nobody saw succeed. labsim starts afresh each round, since
// a stopped experiment offers no more clicks.
#include "DatabaseProbe.h"
#include "Sessions.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

using namespace robustness;
using pagetest::LabServer;
using pagetest::ServedPage;

namespace {

TEST(InterleavedRequestsTest, EveryClickEndsInTheTableOrInAnAlert)
{
    constexpr int kClicks = 1000;
    constexpr int kSessions = 96; // sixteen on each running slot
    LabServer server;
    installWriteAudit(server.databaseDir());
    std::vector<ServedPage> sessions;
    for (int i = 0; i < kSessions; ++i)
        sessions.emplace_back(server.port);

    std::vector<Click> clicks;
    int rounds = 0;
    while (static_cast<int>(clicks.size()) < kClicks && rounds < 40) {
        ++rounds;
        // labsim begins the slots anew, then writes every 50 ms.
        servertest::BackgroundProcess labsim(
            { LABSIM_PATH, "run", server.databaseDir(), "--scenario", "fixed", "--pace", "0.05" }, server.lab.env());
        ASSERT_TRUE(labsim.waitForOutput("running experiments", std::chrono::seconds(20))) << labsim.errorOutput();

        std::mutex mutex; // guards clicks
        std::vector<std::thread> users;
        for (int i = 0; i < kSessions; ++i) {
            users.emplace_back([&, i] {
                ServedPage& page = sessions[static_cast<std::size_t>(i)];
                std::vector<Click> mine;
                try {
                    // Opening the observer may itself meet the lock past the busy wait on a
                    // loaded machine: the user then sees an alert on the device list.
                    page.submit("IWbtnOpen", "click", { { "IWDevicebox1", std::to_string(i % 6) } });
                    if (page.exists("IWbtnClose")) {
                        mine = pauseThenStop(page);
                        if (page.exists("IWbtnClose"))
                            page.submit("IWbtnClose");
                    }
                } catch (const std::exception& error) {
                    ADD_FAILURE() << "session " << i << ": " << error.what();
                }
                std::lock_guard lock(mutex);
                clicks.insert(clicks.end(), mine.begin(), mine.end());
            });
        }
        for (auto& user : users)
            user.join();
        labsim.signal(SIGTERM);
        EXPECT_EQ(labsim.waitExit(std::chrono::seconds(20)), 0) << labsim.errorOutput();
    }

    WriteCounts succeeded;
    int alerted = 0;
    for (const Click& click : clicks) {
        ASSERT_NE(click.outcome, Click::Outcome::unknown) << "a click got no answer";
        if (click.outcome == Click::Outcome::succeeded)
            ++succeeded[{ click.experimentId, click.word }];
        else
            ++alerted;
    }
    EXPECT_GE(static_cast<int>(clicks.size()), kClicks);
    // Exactly the clicks seen to succeed were written, each once.
    EXPECT_EQ(serverWrites(server.databaseDir()), succeeded);
    EXPECT_EQ(integrityCheck(server.databaseDir()), "ok");
    std::cout << clicks.size() << " clicks in " << rounds << " rounds, " << alerted << " told of a failure\n";
}

} // namespace
