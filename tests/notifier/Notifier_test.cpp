// Notifications against real receivers on 127.0.0.1: a webhook receiver of the test's own and
// an SMTP server (aiosmtpd). A delivery is signed, sent once, retried while the receiver fails,
// kept across a restart, given up after a day, and a password never goes to a mail server
// without TLS.
//
// Under Wine every test here runs; aiosmtpd, a Linux program that a Windows program cannot
// start or stop, is started for each mail test by with-smtp-sink.sh on the build machine, which
// names its port and mailbox in PELLIDOR_TEST_SMTP_PORT and PELLIDOR_TEST_MAILBOX.
#include "notifier/Notifier.h"
#include "tests/support/ServerFixture.h"
#include "tests/support/WebhookReceiver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using history::LabEvent;
using history::StateDatabase;
using labmodel::SlotState;
using notifier::NotificationSettings;
using notifier::Notifier;
using poller::SlotSnapshot;
using servertest::ReceivedPost;
using servertest::WebhookReceiver;
using Clock = std::chrono::system_clock;

namespace {

LabEvent finished()
{
    SlotSnapshot slot;
    slot.slot = 3;
    slot.available = true;
    slot.experimentId = "K3-0001";
    slot.name = std::string("Antibiotic MIC screen \xB5g"); // Windows-1252, as the lab writes it
    slot.status = "finished";
    slot.state = SlotState::finished;
    slot.progress = { "100", 100 };
    slot.cover = { "37.5", 37.5 };
    slot.activity = "Experiment completed";
    return { "finished", slot, Clock::time_point(std::chrono::seconds(1'800'000'000)), std::nullopt };
}

NotificationSettings webhookTo(const std::string& url)
{
    NotificationSettings settings;
    settings.webhookUrl = url;
    settings.webhookSecret = "lab secret";
    settings.firstRetry = 100ms;
    return settings;
}

std::size_t answeredWith(const std::vector<ReceivedPost>& posts, int status)
{
    return static_cast<std::size_t>(
        std::count_if(posts.begin(), posts.end(), [status](const ReceivedPost& post) { return post.answered == status; }));
}

bool eventually(const std::function<bool()>& condition, std::chrono::seconds limit = 30s)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// A sending round begun after the call has ended: the one under way may have looked for due
// deliveries before, the next one did not.
::testing::AssertionResult anotherRound(const Notifier& notifier)
{
    const std::uint64_t rounds = notifier.rounds() + 2;
    if (eventually([&] { return notifier.rounds() >= rounds; }))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the sender ended " << notifier.rounds() << " rounds in 30 s, not "
                                         << rounds;
}

} // namespace

TEST(NotificationTexts, SignatureBodyAndMail)
{
    // RFC 4231, test case 2.
    EXPECT_EQ(notifier::signatureOf("Jefe", "what do ya want for nothing?"),
        "sha256=5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");

    const std::string body = notifier::webhookBody("abc", finished());
    EXPECT_EQ(body,
        "{\"id\":\"abc\",\"event\":\"finished\",\"slot\":3,\"experimentId\":\"K3-0001\","
        "\"name\":\"Antibiotic MIC screen \xC2\xB5g\",\"state\":\"finished\",\"status\":\"finished\",\"time\":\"2027-01-15T08:00:00.000Z\","
        "\"detail\":\"The experiment is finished.\",\"requestedBy\":null}");

    NotificationSettings settings;
    settings.mailFrom = "pellidor@lab.example";
    settings.mailTo = { "a@lab.example", "b@lab.example\r\nBcc: evil@example.com" };
    LabEvent event = finished();
    event.slot.experimentId = "K3-\xE9t\xE9"; // non-ASCII in the subject
    const std::string mail = notifier::mailMessage("abc", event, settings);
    EXPECT_NE(mail.find("\r\nTo: a@lab.example, b@lab.example  Bcc: evil@example.com\r\n"), std::string::npos) << mail;
    EXPECT_NE(mail.find("\r\nSubject: =?utf-8?B?"), std::string::npos) << mail;
    EXPECT_NE(mail.find("\r\nMessage-ID: <abc@pellidor>\r\n"), std::string::npos) << mail;
    EXPECT_NE(mail.find("\r\nDate: Fri, 15 Jan 2027 08:00:00 +0000\r\n"), std::string::npos) << mail;
    EXPECT_NE(mail.find("\r\nExperiment: K3-\xC3\xA9t\xC3\xA9\r\n"), std::string::npos) << mail;
    EXPECT_NE(mail.find("\r\nCover: 37.5 \xC2\xB0" "C\r\n"), std::string::npos) << mail;
    EXPECT_EQ(mail.find("Requested by"), std::string::npos) << "nobody asked for a finish";

    // A Stop names the person who asked, in both.
    event.event = "stopped";
    event.requestedBy = "otto";
    EXPECT_NE(notifier::mailMessage("abc", event, settings).find("\r\nRequested by: otto\r\n"), std::string::npos);
    const notifier::TrailAnchor anchor { { 12, std::string(64, 'a') }, "SHA256:abcd" };
    EXPECT_NE(notifier::mailMessage("abc", event, settings, anchor)
                  .find("\r\nTrail head: 12:" + std::string(64, 'a') + " (key SHA256:abcd)\r\n"),
        std::string::npos);
    EXPECT_NE(notifier::webhookBody("abc", event).find("\"requestedBy\":\"otto\"}"), std::string::npos);
}

TEST(Notifier, WebhookIsSignedRetriedWhileTheReceiverFailsAndSentOnce)
{
    testsupport::TempDir dir;
    StateDatabase database(dir.file("state.sqlite"));
    WebhookReceiver receiver;
    receiver.answerWith(503);
    history::StateStore store = history::StateStore::holding(database);
    Notifier notifier(store, webhookTo(receiver.url()));
    notifier.start();
    notifier.notify(finished());

    ASSERT_TRUE(receiver.waitFor([](const auto& posts) { return posts.size() >= 2; }));
    receiver.answerWith(200);
    ASSERT_TRUE(receiver.waitFor([](const auto& posts) { return answeredWith(posts, 200) == 1; }));
    ASSERT_TRUE(anotherRound(notifier)); // a second sending round finds nothing due
    const auto posts = receiver.posts();
    EXPECT_EQ(answeredWith(posts, 200), 1u);
    for (const ReceivedPost& post : posts) {
        EXPECT_EQ(post.body, posts[0].body); // the same notification, with the same id
        EXPECT_EQ(post.signature, notifier::signatureOf("lab secret", post.body));
        EXPECT_EQ(post.contentType, "application/json; charset=utf-8");
        EXPECT_EQ(post.target, "/hook");
    }
    EXPECT_NE(posts[0].body.find("\"event\":\"finished\""), std::string::npos);
    EXPECT_TRUE(database.due(Clock::now() + 48h).empty());
}

TEST(Notifier, EachNotificationCarriesTheTrailsHeadAndACheckpointGoesOutOnItsOwn)
{
    testsupport::TempDir dir;
    StateDatabase database(dir.file("state.sqlite"));
    database.recordEntry("server started", {});
    const history::ChainHead head = database.chainHead();
    const std::string key = history::fingerprintOf(database.publicKey());
    const std::string anchor
        = R"("trail":{"seq":)" + std::to_string(head.seq) + R"(,"hash":")" + head.hash + R"(","key":")" + key + "\"}";
    WebhookReceiver receiver;
    history::StateStore store = history::StateStore::holding(database);
    const auto checkpoints = [](const std::vector<ReceivedPost>& posts) {
        return std::count_if(posts.begin(), posts.end(),
            [](const ReceivedPost& post) { return post.body.find(R"("event":"checkpoint")") != std::string::npos; });
    };
    {
        NotificationSettings settings = webhookTo(receiver.url());
        settings.checkpointEvery = 300ms;
        Notifier notifier(store, settings);
        notifier.start();
        notifier.notify(finished());
        ASSERT_TRUE(receiver.waitFor([&](const auto& posts) { return checkpoints(posts) >= 1 && posts.size() >= 2; }));
    }
    const auto posts = receiver.posts();
    const auto event = std::find_if(posts.begin(), posts.end(),
        [](const ReceivedPost& post) { return post.body.find(R"("event":"finished")") != std::string::npos; });
    ASSERT_NE(event, posts.end());
    EXPECT_NE(event->body.find(anchor), std::string::npos) << event->body;
    const auto checkpoint = std::find_if(posts.begin(), posts.end(),
        [](const ReceivedPost& post) { return post.body.find(R"("event":"checkpoint")") != std::string::npos; });
    EXPECT_NE(checkpoint->body.find(R"("detail":"trail checkpoint")"), std::string::npos) << checkpoint->body;
    EXPECT_NE(checkpoint->body.find(anchor), std::string::npos) << checkpoint->body;

    // After a restart the next one is due a period after the last one queued, not at once.
    const auto lastQueued = database.lastQueued("checkpoint");
    ASSERT_TRUE(lastQueued);
    Notifier restarted(store, webhookTo(receiver.url()));
    restarted.start();
    ASSERT_TRUE(anotherRound(restarted));
    EXPECT_EQ(database.lastQueued("checkpoint"), lastQueued);
}

TEST(Notifier, ADeliveryOutlivesARestartAndIsGivenUpAfterADay)
{
    testsupport::TempDir dir;
    const std::string path = dir.file("state.sqlite");
    const std::string nobody = "http://127.0.0.1:" + std::to_string(servertest::freePort()) + "/hook";
    {
        StateDatabase database(path);
        // One from yesterday that never reached anyone.
        const auto yesterday = Clock::now() - 25h;
        database.enqueue({ 0, "webhook", "stale", "{\"old\":true}", yesterday, 40, yesterday });
        history::StateStore store = history::StateStore::holding(database);
        Notifier notifier(store, webhookTo(nobody));
        notifier.start();
        notifier.notify(finished());
        ASSERT_TRUE(eventually([&] {
            const auto waiting = database.due(Clock::now() + 48h);
            return waiting.size() == 1 && waiting[0].attempts >= 1;
        }));
    } // the server stops with the receiver still down

    WebhookReceiver receiver;
    StateDatabase database(path);
    history::StateStore store = history::StateStore::holding(database);
    Notifier notifier(store, webhookTo(receiver.url()));
    notifier.start();
    ASSERT_TRUE(receiver.waitFor([](const auto& posts) { return !posts.empty(); }));
    ASSERT_TRUE(anotherRound(notifier));
    const auto posts = receiver.posts();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_NE(posts[0].body.find("\"experimentId\":\"K3-0001\""), std::string::npos);
    EXPECT_TRUE(database.due(Clock::now() + 48h).empty());
}

class MailNotifier : public ::testing::Test {
protected:
    void SetUp() override
    {
#ifdef _WIN32
        const char* sinkPort = std::getenv("PELLIDOR_TEST_SMTP_PORT");
        const char* sinkMailbox = std::getenv("PELLIDOR_TEST_MAILBOX");
        if (!sinkPort || !sinkMailbox)
            GTEST_SKIP() << "no SMTP sink: ctest runs this program through with-smtp-sink.sh";
        port = static_cast<unsigned short>(std::stoi(sinkPort));
        mailbox_ = sinkMailbox;
#else
        if (std::system("/usr/bin/python3 -c 'import aiosmtpd' 2>/dev/null") != 0)
            GTEST_SKIP() << "python3-aiosmtpd is not installed (scripts/install-deps installs it)";
        port = servertest::freePort();
        mailbox_ = dir.file("mailbox");
        server.emplace(std::vector<std::string> { "/usr/bin/python3", "-m", "aiosmtpd", "-n", "-l",
            "127.0.0.1:" + std::to_string(port), "-c", "aiosmtpd.handlers.Mailbox", mailbox() });
        ASSERT_TRUE(server->waitListening(port)) << server->errorOutput();
#endif
    }

    const std::string& mailbox() const
    {
        return mailbox_;
    }
    std::vector<std::string> mails() const
    {
        std::vector<std::string> found;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(mailbox() + "/new", ec))
            found.push_back(testsupport::readFile(entry.path().string()));
        return found;
    }
    NotificationSettings settings() const
    {
        NotificationSettings settings;
        settings.smtpUrl = "smtp://127.0.0.1:" + std::to_string(port);
        settings.mailFrom = "pellidor@lab.example";
        settings.mailTo = { "staff@lab.example" };
        settings.firstRetry = 100ms;
        return settings;
    }

    testsupport::TempDir dir;
    unsigned short port = 0;
    std::string mailbox_;
    std::optional<servertest::BackgroundProcess> server;
};

TEST_F(MailNotifier, SendsTheMailOnce)
{
    StateDatabase database(dir.file("state.sqlite"));
    history::StateStore store = history::StateStore::holding(database);
    Notifier notifier(store, settings());
    notifier.start();
    notifier.notify(finished());
    ASSERT_TRUE(eventually([&] { return !mails().empty(); }));
    ASSERT_TRUE(anotherRound(notifier));
    const auto received = mails();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_NE(received[0].find("Subject: Kinetra Device 3: experiment K3-0001 finished"), std::string::npos)
        << received[0];
    EXPECT_NE(received[0].find("Progress: 100 %"), std::string::npos) << received[0];
    EXPECT_NE(received[0].find("Name: Antibiotic MIC screen \xC2\xB5g"), std::string::npos) << received[0];
}

TEST_F(MailNotifier, APasswordIsNeverSentWithoutTls)
{
    StateDatabase database(dir.file("state.sqlite"));
    NotificationSettings withLogin = settings();
    withLogin.smtpUser = "pellidor";
    withLogin.smtpPassword = "secret";
    history::StateStore store = history::StateStore::holding(database);
    Notifier notifier(store, withLogin);
    notifier.start();
    notifier.notify(finished());
    // The server offers no STARTTLS: the delivery fails and waits, and no mail arrives.
    ASSERT_TRUE(eventually([&] {
        const auto waiting = database.due(Clock::now() + 48h);
        return waiting.size() == 1 && waiting[0].attempts >= 1;
    }));
    EXPECT_TRUE(mails().empty());
}
