// SIGTERM while 200 sessions are in the middle of a request, and other browsers keep asking
// for pages: the server ends within the 5 seconds a service stop allows, and every response
// that reached a browser is whole.
#include "tests/robustness/RawHttp.h"
#include "tests/robustness/Sessions.h"
#include "tests/support/ServerProgress.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <functional>
#include <mutex>
#include <thread>

using namespace robustness;
using pagetest::kCredentials;
using pagetest::LabServer;
using pagetest::ServedPage;

namespace {

constexpr int kWaitingSessions = 200;
constexpr int kBrowsingSessions = 16;
// The server gives page work 4 s after SIGTERM and then ends at once. A sanitized build also
// tears everything down more slowly and checks the heap for leaks on the way out, so it gets
// more time; the 5 s bound is the real build's.
#ifdef PELLIDOR_SANITIZED
constexpr std::chrono::seconds kStopLimit { 15 };
#else
constexpr std::chrono::seconds kStopLimit { 5 };
#endif

struct Load {
    const char* what;
    // Brings the lab into the state that makes the request wait; returns what must live while
    // it waits.
    std::function<std::shared_ptr<void>(LabServer&)> prepare;
    int slot; // observer page to open first; 0 stays on the device list
    const char* control;
    const char* event;
};

TEST(StopUnderLoadTest, SigtermEndsTheServerInTimeWithOnlyWholeResponses)
{
    const Load loads[] = {
        // Each refresh of a stopped experiment waits 2000 ms before it shows "stopped".
        { "waiting on stopped experiments",
            [](LabServer& server) {
                server.execute("update xpstatus_tbl set status = 'stopped' where deviceid = '4';");
                return std::shared_ptr<void>();
            },
            4, "IWTimer1", "timer" },
        // Each rebuild of the device list waits on the lock, up to the 5000 ms busy wait.
        { "waiting on a locked database",
            [](LabServer& server) -> std::shared_ptr<void> {
                auto lock = std::make_shared<servertest::BackgroundProcess>(
                    std::vector<std::string> { servertest::labsimPath(), "lock", server.databaseDir(), "--seconds", "30" },
                    server.lab.env());
                EXPECT_TRUE(lock->waitForOutput("locked", std::chrono::seconds(20)));
                return lock;
            },
            0, "IWbtnRefresh", "click" },
    };
    for (const Load& load : loads) {
        SCOPED_TRACE(load.what);
        LabServer server;
        std::vector<ServedPage> waiting;
        for (int i = 0; i < kWaitingSessions; ++i)
            waiting.push_back(load.slot ? openObserver(server.port, load.slot) : ServedPage(server.port));
        const ServedPage browsing(server.port);
        const auto holder = load.prepare(server);
        const std::string authorization = authorizationLine(kCredentials);

        std::mutex mutex; // guards answers
        std::vector<Exchange> answers;
        std::atomic<bool> stopping { false };
        std::vector<std::thread> clients;
        for (const ServedPage& page : waiting) {
            const std::string bytes = formPost(page.url(), eventBody(page, load.control, load.event), authorization);
            clients.emplace_back([&, bytes] {
                Exchange answer;
                try {
                    answer = sendRaw(server.port, bytes);
                } catch (const std::exception& error) {
                    // On a loaded machine a client may come only after the stop, to a server no
                    // longer listening: it has no answer to check. Before the stop, that is a fault.
                    if (!stopping)
                        ADD_FAILURE() << error.what();
                    return;
                }
                std::lock_guard lock(mutex);
                answers.push_back(std::move(answer));
            });
        }
        // Browsers that keep loading a page until the server is gone: their answers are the
        // ones a stop may cut.
        const std::string pageRequest
            = "GET " + browsing.url() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + authorization + "\r\n";
        for (int i = 0; i < kBrowsingSessions; ++i) {
            clients.emplace_back([&] {
                while (true) {
                    Exchange answer;
                    try {
                        answer = sendRaw(server.port, pageRequest, false, 1);
                    } catch (const std::exception&) {
                        return; // no longer listening
                    }
                    const bool closed = answer.received.empty();
                    std::lock_guard lock(mutex);
                    answers.push_back(std::move(answer));
                    if (closed && stopping)
                        return;
                }
            });
        }
        // The requests are in their waits (on the lock, a browser's page load may be among them):
        // half of them at once at least. Each designed wait lasts 2000 ms, and a loaded machine
        // may not send all of them within that time.
        EXPECT_TRUE(servertest::requestsWaiting(server.port, kCredentials, kWaitingSessions / 2));

        stopping = true;
        server.process->signal(SIGTERM);
        EXPECT_EQ(server.process->waitExit(kStopLimit), 0)
            << "still running " << kStopLimit.count() << " s after SIGTERM";
        for (auto& client : clients)
            client.join();

        int whole = 0;
        for (const Exchange& answer : answers) {
            EXPECT_FALSE(answer.timedOut);
            const Responses parsed = parseResponses(answer.received);
            EXPECT_TRUE(parsed.complete) << "a response was cut off: " << answer.received.size() << " bytes";
            whole += static_cast<int>(parsed.responses.size());
        }
        // Waits, designed or on the lock, hold no worker: the other browsers were served.
        EXPECT_GT(whole, 0);
    }
}

} // namespace
