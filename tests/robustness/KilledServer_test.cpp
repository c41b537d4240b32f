// Pellidor killed with SIGKILL in the middle of a burst of Pause and Stop requests: the
// database stays sound, and every request that the browser saw succeed was written.
#include "tests/robustness/DatabaseProbe.h"
#include "tests/robustness/Sessions.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <mutex>
#include <thread>

using namespace robustness;
using pagetest::LabServer;
using pagetest::ServedPage;

namespace {

TEST(KilledServerTest, EveryClickSeenToSucceedIsInTheTableAfterSigkill)
{
    LabServer server;
    installWriteAudit(server.databaseDir());
    constexpr int kSessionsPerSlot = 4;
    std::vector<ServedPage> pages;
    for (int slot = 1; slot <= 6; ++slot) {
        for (int i = 0; i < kSessionsPerSlot; ++i)
            pages.push_back(openObserver(server.port, slot));
    }

    std::mutex mutex; // guards clicks
    std::vector<Click> clicks;
    std::atomic<int> answered { 0 };
    std::vector<std::thread> users;
    for (ServedPage& page : pages) {
        users.emplace_back([&] {
            for (const Click& click : pauseThenStop(page)) {
                if (click.outcome != Click::Outcome::unknown)
                    ++answered;
                std::lock_guard lock(mutex);
                clicks.push_back(click);
            }
        });
    }
    // Killed once a third of the clicks have been answered, with the rest on their way.
    while (answered < static_cast<int>(pages.size()) * 2 / 3)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    server.process->signal(SIGKILL);
    for (auto& user : users)
        user.join();

    EXPECT_EQ(integrityCheck(server.databaseDir()), "ok");
    WriteCounts seen;
    int unknown = 0;
    for (const Click& click : clicks) {
        EXPECT_NE(click.outcome, Click::Outcome::alerted) << click.alert;
        if (click.outcome == Click::Outcome::succeeded)
            ++seen[{ click.experimentId, click.word }];
        unknown += click.outcome == Click::Outcome::unknown;
    }
    EXPECT_FALSE(seen.empty());
    EXPECT_GT(unknown, 0) << "the kill came after the burst";
    const WriteCounts written = serverWrites(server.databaseDir());
    for (const auto& [request, count] : seen) {
        const auto it = written.find(request);
        EXPECT_GE(it == written.end() ? 0 : it->second, count) << request.first << " " << request.second;
    }
}

} // namespace
