// Notifications against real receivers on 127.0.0.1: a webhook receiver of the test's own and
// an SMTP server (aiosmtpd). A delivery is signed, sent once, retried while the receiver fails,
// kept across a restart, given up after a day, only for the chosen events, and kept in memory
// while the store cannot take it; a password never goes to a mail server without TLS; HTTPS,
// SMTPS and STARTTLS to receivers with a throw-away CA's certificate.
//
// Under Wine every test here runs but those over TLS (see there); aiosmtpd, a Linux program
// that a Windows program cannot start or stop, is started for each mail test by
// with-smtp-sink.sh on the build machine, which names its port and mailbox in
// PELLIDOR_TEST_SMTP_PORT and PELLIDOR_TEST_MAILBOX.
#include "notifier/Notifier.h"
#include "platform/SystemLog.h"
#include "tests/support/ServerFixture.h"
#include "tests/support/TestCertificates.h"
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

// The sample event behind every delivery here. Its fixed slot, texts and time are what the
// expected bodies and mails are written from, so a change here means changing those strings too.
// It is returned by value, so a test may alter its own copy.
LabEvent finished()
{
    SlotSnapshot slot;
    slot.slot = 3;
    slot.available = true;
    slot.experimentId = "K3-0001";
    // The escape ends at the g, which is no hex digit. The single byte B5 has to come out as the
    // UTF-8 pair C2 B5 in both the webhook body and the mail.
    slot.name = std::string("Antibiotic MIC screen \xB5g"); // Windows-1252, as the lab writes it
    slot.status = "finished";
    slot.state = SlotState::finished;
    slot.progress = { "100", 100 };
    slot.cover = { "37.5", 37.5 };
    slot.activity = "Experiment completed";
    // 1,800,000,000 seconds after the Unix epoch is Friday, 15 January 2027, 08:00:00 UTC. The
    // empty last value says that nobody asked for this event: null in the webhook body, no line in
    // the mail.
    return { "finished", slot, Clock::time_point(std::chrono::seconds(1'800'000'000)), std::nullopt };
}

NotificationSettings webhookTo(const std::string& url)
{
    NotificationSettings settings;
    settings.webhookUrl = url;
    settings.webhookSecret = "lab secret";
    // Short, so that a retry comes while a test is still waiting for it.
    settings.firstRetry = 100ms;
    return settings;
}

// Separates accepted posts from refused ones: after two answers of 503 and one of 200, the count
// for 200 is 1. The cast makes the signed result of count_if comparable with unsigned numbers.
std::size_t answeredWith(const std::vector<ReceivedPost>& posts, int status)
{
    return static_cast<std::size_t>(
        std::count_if(posts.begin(), posts.end(), [status](const ReceivedPost& post) { return post.answered == status; }));
}

// Polls every 20 ms on the test's own thread. The condition is checked before the deadline, so it
// runs at least once and once more after the last sleep. A timeout only returns false; the caller
// has to assert the result. The steady clock keeps a change of the system time from stretching or
// cutting the wait.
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

// The posts of a test's own experiment: a receiver's port may have been another test's
// unreachable receiver a moment before, whose retries then reach it.
std::vector<ReceivedPost> postsOf(const WebhookReceiver& receiver, const std::string& experimentId)
{
    std::vector<ReceivedPost> mine;
    for (const ReceivedPost& post : receiver.posts()) {
        if (post.body.find("\"experimentId\":\"" + experimentId + "\"") != std::string::npos)
            mine.push_back(post);
    }
    return mine;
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

TEST(Notifier, OnlyTheChosenEventsGoOut)
{
    testsupport::TempDir dir;
    StateDatabase database(dir.file("state.sqlite"));
    WebhookReceiver receiver;
    history::StateStore store = history::StateStore::holding(database);
    NotificationSettings settings = webhookTo(receiver.url());
    settings.events = { "failed", "stale" };
    Notifier notifier(store, settings);
    notifier.start();
    LabEvent finish = finished();
    finish.slot.experimentId = "K3-0101";
    LabEvent failed = finish;
    failed.event = "failed";
    failed.slot.state = SlotState::failed;
    notifier.notify(finish);
    notifier.notify(failed);
    ASSERT_TRUE(eventually([&] { return !postsOf(receiver, "K3-0101").empty(); }));
    ASSERT_TRUE(anotherRound(notifier));
    const auto posts = postsOf(receiver, "K3-0101");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_NE(posts[0].body.find("\"event\":\"failed\""), std::string::npos) << posts[0].body;
    EXPECT_TRUE(database.due(Clock::now() + 48h).empty()) << "the finish was never queued";
}

TEST(Notifier, ThePauseAfterAFailureDoublesUpToAnHour)
{
    const struct {
        std::chrono::milliseconds first;
        int attempts;
        std::chrono::milliseconds pause;
    } rows[] = {
        { 15s, 1, 15s },
        { 15s, 2, 30s },
        { 15s, 3, 60s },
        { 15s, 8, 1920s },
        { 15s, 9, 1h }, // 3840 s
        { 15s, 40, 1h },
        { 100ms, 13, 409600ms },
        { 100ms, 14, 409600ms }, // the doubling ends after twelve
        { 2h, 1, 1h },
    };
    for (const auto& row : rows)
        EXPECT_EQ(Notifier::retryPause(row.first, row.attempts), row.pause) << row.first.count() << " ms, " << row.attempts;

    // As the sender applies it: a delivery that failed five times fails once more and waits an
    // hour, not 32 first pauses.
    testsupport::TempDir dir;
    StateDatabase database(dir.file("state.sqlite"));
    const std::string nobody = "http://127.0.0.1:" + std::to_string(servertest::freePort()) + "/hook";
    const auto now = Clock::now();
    database.failed(database.enqueue({ 0, "webhook", "failed", "{}", now, 0, now }), 5, now, "the receiver was down");
    history::StateStore store = history::StateStore::holding(database);
    NotificationSettings settings = webhookTo(nobody);
    settings.firstRetry = 10min;
    Notifier notifier(store, settings);
    const auto before = Clock::now();
    notifier.start();
    std::vector<history::Delivery> waiting;
    ASSERT_TRUE(eventually([&] {
        waiting = database.due(Clock::now() + 48h);
        return waiting.size() == 1 && waiting[0].attempts == 6;
    }));
    const auto after = Clock::now();
    EXPECT_GE(waiting[0].nextAttempt, before + 1h - 1ms);
    EXPECT_LE(waiting[0].nextAttempt, after + 1h + 1ms);
}

// TLS as a client: libcurl's Schannel under Wine 8 does not finish a handshake with a local
// receiver or mail server (each send runs into the transfer's time-out), so these run on
// Linux only, with OpenSSL.
#ifndef _WIN32
// A receiver over HTTPS with a certificate of a throw-away CA that the settings name.
TEST(Notifier, AWebhookGoesOverHttpsToAReceiverTheCaVouchesFor)
{
    testsupport::TempDir dir;
    const testsupport::TestCertificateAuthority authority(dir.path());
    WebhookReceiver receiver(authority.issue("receiver"));
    ASSERT_TRUE(receiver.url().starts_with("https://127.0.0.1:"));
    StateDatabase database(dir.file("state.sqlite"));
    history::StateStore store = history::StateStore::holding(database);

    // Without the CA the receiver is no one the notifier trusts: nothing is taken.
    {
        Notifier untrusting(store, webhookTo(receiver.url()));
        untrusting.start();
        untrusting.notify(finished());
        ASSERT_TRUE(eventually([&] {
            const auto waiting = database.due(Clock::now() + 48h);
            return waiting.size() == 1 && waiting[0].attempts >= 1;
        }));
    }
    EXPECT_TRUE(receiver.posts().empty());

    NotificationSettings settings = webhookTo(receiver.url());
    settings.caFile = authority.certificateFile();
    Notifier notifier(store, settings);
    notifier.start();
    ASSERT_TRUE(receiver.waitFor([](const auto& posts) { return !posts.empty(); }));
    ASSERT_TRUE(anotherRound(notifier));
    const auto posts = receiver.posts();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].signature, notifier::signatureOf("lab secret", posts[0].body));
    EXPECT_TRUE(database.due(Clock::now() + 48h).empty());
}
#endif

// What the state database cannot take waits in memory, and goes out once it takes it again.
TEST(Notifier, NotificationsWaitForAStoreThatCannotTakeThem)
{
    testsupport::TempDir dir;
    const std::string path = dir.file("state.sqlite");
    WebhookReceiver receiver;
    bool open = false;
    std::mutex openMutex;
    history::StateStore store(
        [&]() -> std::shared_ptr<StateDatabase> {
            std::lock_guard lock(openMutex);
            if (!open)
                throw history::StateDatabaseError("the disk is full");
            return std::make_shared<StateDatabase>(path);
        },
        path, 10ms);
    Notifier notifier(store, webhookTo(receiver.url()));
    notifier.start();
    for (int slot : { 1, 2, 3 }) {
        LabEvent event = finished();
        event.slot.slot = slot;
        event.slot.experimentId = "K3-0102";
        notifier.notify(event);
    }
    EXPECT_EQ(notifier.waitingDeliveries(), 3u);
    ASSERT_TRUE(anotherRound(notifier));
    EXPECT_TRUE(postsOf(receiver, "K3-0102").empty());

    {
        std::lock_guard lock(openMutex);
        open = true;
    }
    ASSERT_TRUE(eventually([&] { return postsOf(receiver, "K3-0102").size() >= 3; }));
    ASSERT_TRUE(anotherRound(notifier));
    const auto posts = postsOf(receiver, "K3-0102");
    ASSERT_EQ(posts.size(), 3u);
    for (std::size_t i = 0; i < posts.size(); ++i) // in the order they were raised
        EXPECT_NE(posts[i].body.find("\"slot\":" + std::to_string(i + 1) + ","), std::string::npos) << posts[i].body;
    EXPECT_EQ(notifier.waitingDeliveries(), 0u);
}

TEST(Notifier, AtMostSoManyWaitAndTheOneDroppedIsLoggedWhole)
{
    testsupport::TempDir dir;
    history::StateStore store(
        []() -> std::shared_ptr<StateDatabase> { throw history::StateDatabaseError("the disk is full"); },
        dir.file("state.sqlite"), 1h);
    Notifier notifier(store, webhookTo("http://127.0.0.1:9/hook")); // never started: nothing is sent
    std::string log;
    platform::setLogSink([&log](int, const std::string& line) { log += line + "\n"; });
    for (std::size_t i = 0; i <= Notifier::kWaitingDeliveries; ++i) {
        LabEvent event = finished();
        event.slot.experimentId = "K3-" + std::to_string(10000 + i);
        notifier.notify(event);
    }
    platform::setLogSink({});
    EXPECT_EQ(notifier.waitingDeliveries(), Notifier::kWaitingDeliveries);
    const auto lost = log.find("a webhook notification of \"finished\" made at ");
    ASSERT_NE(lost, std::string::npos) << log.substr(log.size() > 3000 ? log.size() - 3000 : 0);
    const std::string line = log.substr(lost, log.find('\n', lost) - lost);
    EXPECT_NE(line.find(" is lost, the state database being unavailable for too long: {\"id\":"), std::string::npos)
        << line;
    EXPECT_NE(line.find(R"("experimentId":"K3-10000")"), std::string::npos) << line; // the oldest, whole
    EXPECT_NE(line.find(R"("requestedBy":null})"), std::string::npos) << line;
    EXPECT_EQ(log.find("K3-10001\",\"name"), log.rfind("K3-10001\",\"name")) << "only the oldest is lost";
}

class MailNotifier : public ::testing::Test {
protected:
    // Finds or starts the mail server and sets port and mailbox_ for the tests. A skip or a failed
    // assertion in here keeps the test body from running.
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
        // Built only now because the command line needs the port and the mailbox path. Waiting
        // until the port listens keeps the first delivery from failing merely because Python is
        // still starting.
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

    // The sink speaking TLS, with a certificate of a throw-away CA, and the settings that trust
    // it: TLS from the start (SMTPS) or after STARTTLS, which the sink then requires before a
    // mail. Linux only (see above); nothing when the sink did not start.
#ifndef _WIN32
    std::optional<NotificationSettings> overTls(bool fromTheStart)
    {
        NotificationSettings tls = settings();
        authority.emplace(dir.path());
        const testsupport::CertificateFiles files = authority->issue("sink");
        server.reset();
        port = servertest::freePort();
        const std::vector<std::string> tlsOptions = fromTheStart
            ? std::vector<std::string> { "--smtpscert", files.certificate, "--smtpskey", files.privateKey }
            : std::vector<std::string> { "--tlscert", files.certificate, "--tlskey", files.privateKey };
        std::vector<std::string> command { "/usr/bin/python3", "-m", "aiosmtpd", "-n", "-l",
            "127.0.0.1:" + std::to_string(port), "-c", "aiosmtpd.handlers.Mailbox" };
        command.insert(command.end(), tlsOptions.begin(), tlsOptions.end());
        command.push_back(mailbox());
        server.emplace(command);
        if (!server->waitListening(port))
            return std::nullopt;
        tls.caFile = authority->certificateFile();
        tls.smtpUrl = std::string(fromTheStart ? "smtps" : "smtp") + "://127.0.0.1:" + std::to_string(port);
        return tls;
    }
#endif

    // Sends one mail with the settings and waits for it.
    void expectOneMailWith(const NotificationSettings& with)
    {
        StateDatabase database(dir.file("state.sqlite"));
        history::StateStore store = history::StateStore::holding(database);
        Notifier notifier(store, with);
        notifier.start();
        notifier.notify(finished());
        ASSERT_TRUE(eventually([&] { return !mails().empty(); }))
            << (database.due(Clock::now() + 48h).empty() ? "" : "not sent");
        ASSERT_TRUE(anotherRound(notifier));
        const auto received = mails();
        ASSERT_EQ(received.size(), 1u);
        EXPECT_NE(received[0].find("Subject: Kinetra Device 3: experiment K3-0001 finished"), std::string::npos);
        EXPECT_TRUE(database.due(Clock::now() + 48h).empty());
    }

    testsupport::TempDir dir;
    unsigned short port = 0;
    std::string mailbox_;
    std::optional<servertest::BackgroundProcess> server;
    std::optional<testsupport::TestCertificateAuthority> authority;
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

#ifndef _WIN32
TEST_F(MailNotifier, AMailGoesOverSmtps)
{
    const auto tls = overTls(true);
    ASSERT_TRUE(tls) << server->errorOutput();
    expectOneMailWith(*tls);
}

TEST_F(MailNotifier, AMailGoesOverStartTlsWhichTheSinkRequires)
{
    const auto tls = overTls(false);
    ASSERT_TRUE(tls) << server->errorOutput();
    // Without the CA the sink is no one the notifier trusts, and its mail is not sent in the clear.
    {
        NotificationSettings untrusting = *tls;
        untrusting.caFile.clear();
        StateDatabase database(dir.file("untrusting.sqlite"));
        history::StateStore store = history::StateStore::holding(database);
        Notifier notifier(store, untrusting);
        notifier.start();
        notifier.notify(finished());
        ASSERT_TRUE(eventually([&] {
            const auto waiting = database.due(Clock::now() + 48h);
            return waiting.size() == 1 && waiting[0].attempts >= 1;
        }));
        EXPECT_TRUE(mails().empty());
    }
    expectOneMailWith(*tls);
}
#endif
