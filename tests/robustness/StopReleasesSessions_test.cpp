// A server stopped while a session has requests waiting for their turn: once the server and
// its state are gone, so is every session, with its pages and data object. A session kept
// alive by its own waiting requests would never be destroyed (and its pages never closed).
#include "tests/robustness/RawHttp.h"
#include "tests/support/ServerFixture.h"
#include "tests/support/TestSupport.h"
#include "webframework/HttpServer.h"
#include "webframework/Page.h"
#include "webframework/RequestHandler.h"
#include "webframework/ServerControllerBase.h"
#include "webframework/Session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

using namespace robustness;

namespace {

std::atomic<int> g_sessionsAlive { 0 };
std::shared_future<void> g_released; // the blocking handler's way out
std::atomic<bool> g_clicked { false }; // the blocking handler runs
std::atomic<int> g_logins { 0 }; // requests whose login the server has checked

struct CountedData : webframework::SessionDataBase {
    CountedData() { ++g_sessionsAlive; }
    ~CountedData() override { --g_sessionsAlive; }
};

class BlockingPage : public webframework::Page {
public:
    explicit BlockingPage(webframework::Session& owner)
        : Page(owner)
    {
        btnWait.onClick = [] {
            g_clicked = true;
            g_released.wait();
        };
    }
    webframework::Button btnWait { *this, "btnWait" };
};

class Controller : public webframework::ServerControllerBase {
public:
    Controller()
    {
        setMainPage<BlockingPage>();
        config().listenAddress = "127.0.0.1";
        config().port = 0;
        config().threadPoolSize = 1;
    }
    // Checked on the socket's thread as a request comes in, just before it goes to its session.
    bool authenticate(const std::string&, const std::string&) override
    {
        ++g_logins;
        return true;
    }
    void newSession(webframework::Session& session) override { session.setData(std::make_unique<CountedData>()); }
};

TEST(StopReleasesSessionsTest, SessionsWithRequestsStillQueuedAreDestroyedWithTheServer)
{
    std::promise<void> release;
    g_released = release.get_future().share();
    const std::string authorization = authorizationLine("user:pw");
    {
        Controller controller;
        auto state = std::make_unique<webframework::ServerState>(controller);
        auto server = std::make_unique<webframework::HttpServer>(*state, controller.config());
        server->start();
        const unsigned short port = server->port();

        const auto login
            = parseResponses(sendRaw(port, "GET / HTTP/1.1\r\n" + authorization + "\r\n", false, 1).received);
        ASSERT_EQ(login.responses.size(), 1u);
        const std::string url(login.responses.front()[http::field::location]);
        const std::string page = "GET " + url + " HTTP/1.1\r\n" + authorization + "\r\n";
        ASSERT_EQ(parseResponses(sendRaw(port, page, false, 1).received).responses.size(), 1u);
        ASSERT_EQ(g_sessionsAlive, 1);

        // The click holds the only worker; the page requests behind it wait in the session's queue.
        std::vector<std::thread> clients;
        clients.emplace_back(
            [&] { sendRaw(port, formPost(url, "__page=1&__control=btnWait&__event=click", authorization), false, 1); });
        EXPECT_TRUE(testsupport::eventually([] { return g_clicked.load(); })) << "the click did not run";
        // Should a client still come only after the stop, the refusal is its answer.
        const int logins = g_logins;
        for (int i = 0; i < 3; ++i)
            clients.emplace_back([&] {
                try {
                    sendRaw(port, page, false, 1);
                } catch (const std::runtime_error&) {
                }
            });
        EXPECT_TRUE(testsupport::eventually([&] { return g_logins >= logins + 3; }))
            << "the server took up " << g_logins - logins << " of the 3 page requests";

        // Stopping drops the waiting requests; the click ends once the stop is under way, its
        // port closed.
        auto stopped = std::async(std::launch::async, [&] { return server->stop(std::chrono::seconds(10)); });
        EXPECT_TRUE(testsupport::eventually([&] { return !servertest::accepts(port); }))
            << "the stop did not close the port";
        release.set_value();
        EXPECT_TRUE(stopped.get());
        server.reset();
        state.reset(); // closes the connections whose requests never ran
        for (auto& client : clients)
            client.join();
    }
    EXPECT_EQ(g_sessionsAlive, 0) << "a session outlived its server";
}

} // namespace
