// A thousand Pause and Stop clicks from many sessions while labsim writes the same rows
// several times a second: each click ends in the table or in an alert its user saw, and the
// web server writes nothing that nobody saw succeed. labsim starts afresh each round, since
// a stopped experiment offers no more clicks.
//
// One alert leaves the outcome open: an I/O error reported by the commit. SQLite may report
// it after the commit took effect (a lock it could not take back afterwards, a journal
// already gone), so such a click may or may not be in the table. Every other failure comes
// before the commit and must have written nothing.
#include "tests/robustness/DatabaseProbe.h"
#include "tests/robustness/Sessions.h"

#include <gtest/gtest.h>

#include <mutex>
#include <set>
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
    // A round gives some 25 clicks, fewer on a loaded machine, where the pages of a round see
    // less of labsim's running experiments: the rounds' bound leaves room for that.
    while (static_cast<int>(clicks.size()) < kClicks && rounds < 60) {
        ++rounds;
        // labsim begins the slots anew, then writes every 50 ms.
        servertest::BackgroundProcess labsim(
            { servertest::labsimPath(), "run", server.databaseDir(), "--scenario", "fixed", "--pace", "0.05" }, server.lab.env());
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
    WriteCounts undecided; // alerts naming an I/O error, which the commit may report after the fact
    int alerted = 0;
    for (const Click& click : clicks) {
        ASSERT_NE(click.outcome, Click::Outcome::unknown) << "a click got no answer";
        const std::pair key { click.experimentId, click.word };
        if (click.outcome == Click::Outcome::succeeded) {
            ++succeeded[key];
        } else {
            ++alerted;
            if (click.alert.find("\nSQLITE_IOERR") != std::string::npos)
                ++undecided[key];
            std::cout << click.word << " on " << click.experimentId << " alerted: " << click.alert << "\n";
        }
    }
    EXPECT_GE(static_cast<int>(clicks.size()), kClicks);
    // Every click seen to succeed was written once; beyond those, only a click whose commit
    // reported an I/O error may have been.
    WriteCounts written = serverWrites(server.databaseDir());
    std::set<WriteCounts::key_type> keys;
    for (const WriteCounts* counts : { &written, &succeeded })
        for (const auto& [key, count] : *counts)
            keys.insert(key);
    for (const auto& key : keys) {
        const std::string what = key.second + " on " + key.first;
        EXPECT_GE(written[key], succeeded[key]) << what << ": a click seen to succeed is not in the table";
        EXPECT_LE(written[key], succeeded[key] + undecided[key]) << what << ": written although its user saw it fail";
    }
    EXPECT_EQ(integrityCheck(server.databaseDir()), "ok");
    std::cout << clicks.size() << " clicks in " << rounds << " rounds, " << alerted << " told of a failure\n";
}

} // namespace
