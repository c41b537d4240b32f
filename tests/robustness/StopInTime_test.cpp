// A stop within the service's 5 seconds whatever hangs: a webhook receiver that takes the
// connection and never answers, a mail server that never greets, and the lab's file locked by
// the outside application. The notifications that were being sent stay queued, neither lost
// nor counted as tried, and go out once at the next start.
#include "tests/robustness/Sessions.h"
#include "tests/support/LabSql.h"
#include "tests/support/ServerProgress.h"
#include "tests/support/WebhookReceiver.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using pagetest::LabServer;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

#ifdef PELLIDOR_SANITIZED
constexpr std::chrono::seconds kStopLimit { 15 }; // as in StopUnderLoad_test.cpp
#else
constexpr std::chrono::seconds kStopLimit { 5 };
#endif

// A port that takes connections and never answers on them.
struct HangingPeer {
    HangingPeer()
        : acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0))
    {
        acceptor.listen();
        acceptor.non_blocking(true);
    }
    unsigned short port() const { return acceptor.local_endpoint().port(); }
    // Whether a client has connected by now; its connection is kept open, unanswered.
    bool reached()
    {
        for (;;) {
            tcp::socket socket(io);
            boost::system::error_code ec;
            acceptor.accept(socket, ec);
            if (ec)
                return !held.empty();
            held.push_back(std::move(socket));
        }
    }

    asio::io_context io;
    tcp::acceptor acceptor;
    std::vector<tcp::socket> held;
};


} // namespace

TEST(StopInTimeTest, HangingReceiversAndALockedLabDoNotHoldTheStop)
{
    HangingPeer webhook;
    HangingPeer mail;
    std::string state;
    LabServer server({}, [&](servertest::LabFolder& lab) {
        lab.setSetting("PollSeconds", "1");
        lab.setSetting("WebhookURL", "http://127.0.0.1:" + std::to_string(webhook.port()) + "/hook", "Notifications");
        lab.setSetting("SmtpURL", "smtp://127.0.0.1:" + std::to_string(mail.port()), "Notifications");
        lab.setSetting("MailFrom", "pellidor@lab.example", "Notifications");
        lab.setSetting("MailTo", "team@lab.example", "Notifications");
        state = lab.dir().file("state") + "/state.sqlite";
    });
    ASSERT_TRUE(servertest::firstPollTold(server.port, pagetest::kCredentials)); // the first poll saw every slot
    server.execute("update xpstatus_tbl set error = 'error' where deviceid = '4';");
    ASSERT_TRUE(testsupport::eventually([&] { return testsupport::cell(state, "select count(*) from outbox;") == "2"; }));
    // The sender is inside one of its sends: it has connected to the webhook or the mail server.
    ASSERT_TRUE(testsupport::eventually([&] { return webhook.reached() || mail.reached(); }))
        << "the sender connected to neither receiver";

    auto lock = std::make_unique<servertest::BackgroundProcess>(
        std::vector<std::string> { servertest::labsimPath(), "lock", server.databaseDir(), "--seconds", "30" }, server.lab.env());
    ASSERT_TRUE(lock->waitForOutput("locked", 20s));
    const auto asked = std::chrono::steady_clock::now();
    server.process->signal(SIGTERM);
    EXPECT_EQ(server.process->waitExit(kStopLimit), 0) << "still running " << kStopLimit.count() << " s after SIGTERM";
    std::cout << "[ stopped in "
              << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked).count()
              << " ms ]" << std::endl;
    server.process.reset();
    lock.reset();

    // Neither sent nor tried: both wait for the next start.
    EXPECT_EQ(testsupport::cell(state, "select count(*) from outbox where sent_at is null and attempts = 0;"), "2");

    // The next start, with a receiver that answers: the webhook goes out, once.
    servertest::WebhookReceiver receiver;
    server.lab.setSetting("WebhookURL", receiver.url(), "Notifications");
    server.lab.setSetting("SmtpURL", "", "Notifications");
    servertest::PellidorProcess again(server.lab.env());
    ASSERT_TRUE(again.waitListening(server.port)) << again.errorOutput();
    ASSERT_TRUE(receiver.waitFor([](const auto& posts) { return !posts.empty(); }))
        << "the outbox: " << testsupport::cell(state, "select group_concat(channel || ' attempts ' || attempts || ' next '"
                                                      " || next_at || ' sent ' || ifnull(sent_at, '-') || ' error '"
                                                      " || ifnull(last_error, '-'), '; ') from outbox;")
        << "\nthe server said: " << again.errorOutput();
    ASSERT_TRUE(servertest::sendingRound(server.port, pagetest::kCredentials));
    const auto posts = receiver.posts();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_NE(posts[0].body.find("\"event\":\"failed\""), std::string::npos) << posts[0].body;
}
