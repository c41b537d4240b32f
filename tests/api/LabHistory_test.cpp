// What a real Pellidor keeps of a labsim run: the events a person must act on reach a webhook
// once each, each slot's history reads back as JSON and CSV, a Pause or Stop stands in the
// trail with who asked, when it was written and when the lab application took it up (and only
// then), a change's event is named alike in the notifications, the event stream and the
// history, and a server that restarts tells of nothing that did not change.
#include "history/StateDatabase.h"
#include "labmodel/Times.h"
#include "store/CppSQLite3DB.h"
#include "store/PasswordCipher.h"
#include "tests/support/EventReader.h"
#include "tests/support/ServerFixture.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ServerProgress.h"
#include "tests/support/WebhookReceiver.h"

#include <boost/asio/buffers_iterator.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
namespace http = boost::beast::http;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using servertest::ReceivedPost;

namespace {

using testsupport::holds;

std::size_t countOf(const std::vector<ReceivedPost>& posts, const std::string& event, int slot)
{
    return static_cast<std::size_t>(std::count_if(posts.begin(), posts.end(), [&](const ReceivedPost& post) {
        return holds(post.body, "\"event\":\"" + event + "\"") && holds(post.body, "\"slot\":" + std::to_string(slot) + ",");
    }));
}

constexpr const char* kLogin = "user:pw";

class LabHistory : public ::testing::Test {
protected:
    void SetUp() override
    {
        lab.init({ "--port", std::to_string(port), "--user", "user", "--password", "pw" });
        const auto filled = servertest::run(
            { servertest::labsimPath(), "run", lab.databaseDir(), "--scenario", "fixed", "--ticks", "0" }, lab.env());
        ASSERT_EQ(filled.exitCode, 0) << filled.err;
        lab.setSetting("PollSeconds", "1");
        lab.setSetting("WebhookURL", receiver.url(), "Notifications");
        lab.setSetting("WebhookSecret", "lab secret", "Notifications");
        server.emplace(lab.env());
        ASSERT_TRUE(server->waitListening(port)) << server->errorOutput();
    }

    // Stops the server and starts it again, on the same lab and state.
    void restart()
    {
        server.reset();
        server.emplace(lab.env());
        ASSERT_TRUE(server->waitListening(port)) << server->errorOutput();
    }

    servertest::Response post(const std::string& target, const std::string& experimentId)
    {
        return servertest::requestWith(port, http::verb::post, target, "user:pw",
            { { "Content-Type", "application/json" } }, "{\"experimentId\":\"" + experimentId + "\"}");
    }

    // The slot's trail, newest first, once it holds count requests.
    std::string trailWith(int slot, std::size_t count)
    {
        std::string body;
        for (int i = 0; i < 100; ++i) {
            body = get("/api/v1/devices/" + std::to_string(slot) + "/trail").body();
            std::size_t found = 0;
            for (auto at = body.find("\"word\":"); at != std::string::npos; at = body.find("\"word\":", at + 1))
                ++found;
            if (found >= count)
                break;
            std::this_thread::sleep_for(100ms);
        }
        return body;
    }

    // labsim moves the lab on: one minute of lab time every two seconds.
    void runLab(int ticks)
    {
        const auto result = servertest::run(
            { servertest::labsimPath(), "run", lab.databaseDir(), "--scenario", "fixed", "--pace", "2", "--ticks", std::to_string(ticks) },
            lab.env());
        ASSERT_EQ(result.exitCode, 0) << result.err;
    }

    servertest::Response get(const std::string& target, const std::string& accept = "application/json")
    {
        return servertest::requestWith(port, http::verb::get, target, "user:pw", { { "Accept", accept } });
    }

    // The slots the device list shows running, each with whether it is stale.
    std::map<int, bool> runningSlots()
    {
        const std::string body = get("/api/v1/devices").body();
        std::map<int, bool> running;
        for (auto at = body.find("{\"slot\":"); at != std::string::npos;) {
            const auto next = body.find("{\"slot\":", at + 1);
            const std::string device = body.substr(at, next == std::string::npos ? std::string::npos : next - at);
            if (holds(device, "\"state\":\"running\""))
                running[std::stoi(device.substr(8))] = holds(device, "\"stale\":true");
            at = next;
        }
        return running;
    }

    servertest::WebhookReceiver receiver;
    servertest::LabFolder lab;
    unsigned short port = servertest::freePort();
    std::optional<servertest::PellidorProcess> server;
};

} // namespace

TEST_F(LabHistory, EventsAreNotifiedOnceAndTheHistoryReadsBack)
{
    ASSERT_TRUE(servertest::firstPollTold(port, kLogin)); // the server has seen every slot running
    runLab(4); // slot 3 comes to its end, slot 4 ends in an error

    ASSERT_TRUE(receiver.waitFor(
        [](const auto& posts) { return countOf(posts, "finished", 3) >= 1 && countOf(posts, "failed", 4) >= 1; }))
        << server->errorOutput();
    ASSERT_TRUE(servertest::caughtUp(port, kLogin, lab.databaseDir() + "/Tamsel.sqb")); // more polls and sending rounds, which change nothing
    const auto posts = receiver.posts();
    EXPECT_EQ(countOf(posts, "finished", 3), 1u);
    EXPECT_EQ(countOf(posts, "failed", 4), 1u);
    for (const ReceivedPost& post : posts)
        EXPECT_EQ(post.answered, 200);

    // Without a span: the whole of the experiment the slot holds, oldest first.
    const auto history = get("/api/v1/devices/3/history");
    ASSERT_EQ(history.result_int(), 200u) << history.body();
    const std::string& body = history.body();
    EXPECT_TRUE(holds(body, "\"slot\":3,\"experimentId\":\"")) << body;
    const auto running = body.find("\"state\":\"running\"");
    const auto ended = body.find("\"state\":\"finished\"");
    ASSERT_NE(running, std::string::npos) << body;
    ASSERT_NE(ended, std::string::npos) << body;
    EXPECT_LT(running, ended);

    const auto csv = get("/api/v1/devices/3/history?from=2000-01-01T00:00:00Z", "text/csv");
    ASSERT_EQ(csv.result_int(), 200u);
    EXPECT_EQ(csv[http::field::content_type], "text/csv; charset=utf-8");
    EXPECT_EQ(csv.body().rfind("at,experimentId,state,status,progress,cover,cassette,activity,error,stale\r\n", 0), 0u);
    EXPECT_TRUE(std::regex_search(csv.body(), std::regex(R"(\r\n\d{4}-\d\d-\d\dT[\d:.]+Z,K3-\d+,finished,)")))
        << csv.body();

    // The lab's texts as CSV: quoted where they must be, and never a formula for a spreadsheet.
    lab.execute("update xpstatus_tbl set activity = '=HYPERLINK(\"x\")' where deviceid = '6';");
    bool recorded = false;
    for (int i = 0; i < 100 && !recorded; ++i) {
        recorded = holds(get("/api/v1/devices/6/history?from=2000-01-01T00:00:00Z", "text/csv").body(),
            ",\"'=HYPERLINK(\"\"x\"\")\",");
        if (!recorded)
            std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(recorded) << get("/api/v1/devices/6/history?from=2000-01-01T00:00:00Z", "text/csv").body();

    for (const char* bad : { "?from=yesterday", "?to=2026-12-16T10:00:00%2B25:00", "?from=%zz" }) {
        const auto refused = get(std::string("/api/v1/devices/3/history") + bad);
        EXPECT_EQ(refused.result_int(), 400u) << bad << ": " << refused.body();
    }
}

// The server names each change once: the webhook's notification, the slot's lastEvent in the
// stream and in GET devices, and the history's point of the change (whole, thinned, and as the
// first point of an answer, from the point before it in the database) all say the same.
TEST_F(LabHistory, AChangeIsNamedAlikeInTheNotificationsTheStreamAndTheHistory)
{
    ASSERT_TRUE(servertest::firstPollTold(port, kLogin));
    lab.setSetting("StaleAfterSeconds", "3");
    restart();
    // Slot 5 is left alone: its experiment goes stale, like every running one.
    ASSERT_TRUE(testsupport::eventually([this] {
        return holds(get("/api/v1/devices/5").body(), "\"lastEvent\":{\"event\":\"stale\"");
    })) << get("/api/v1/devices/5").body();
    servertest::EventReader stream(port, kLogin);
    ASSERT_TRUE(stream.waitFor(servertest::isSnapshot));
    const struct {
        int slot;
        const char* sql;
        const char* event;
    } cases[] = {
        { 1, "update xpstatus_tbl set status = 'paused' where deviceid = '1';", "paused" },
        { 2, "update xpstatus_tbl set status = 'aborted', error = 'error' where deviceid = '2';", "failed" },
        { 3, "update xpstatus_tbl set status = 'completed' where deviceid = '3';", "finished" },
        { 5, "", "stale" },
    };
    for (const auto& c : cases) {
        if (*c.sql)
            lab.execute(c.sql);
    }
    // A history answer's points: when, and the event of each.
    const auto pointsOf = [this](int slot, const std::string& query) {
        const std::string body = get("/api/v1/devices/" + std::to_string(slot) + "/history" + query).body();
        std::vector<std::pair<std::string, std::string>> points;
        // A point that is no event leaves the field out: "null" here.
        const std::regex point(R"re(\{"at":"([^"]+)"[^{}]*?(,"event":("[a-z]+"))?\})re");
        for (auto it = std::sregex_iterator(body.begin(), body.end(), point); it != std::sregex_iterator(); ++it)
            points.emplace_back((*it)[1], (*it)[3].matched ? (*it)[3].str() : "null");
        return points;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.event);
        const std::string named = std::string("\"lastEvent\":{\"event\":\"") + c.event + "\"";
        if (*c.sql) {
            EXPECT_TRUE(stream.waitFor(servertest::deviceEventOf(c.slot, named))) << "the stream did not name it";
        }
        ASSERT_TRUE(receiver.waitFor([&c](const auto& posts) { return countOf(posts, c.event, c.slot) >= 1; }));
        EXPECT_TRUE(holds(get("/api/v1/devices/" + std::to_string(c.slot)).body(), named));

        const auto whole = pointsOf(c.slot, "");
        const auto quoted = std::string("\"") + c.event + "\"";
        ASSERT_FALSE(whole.empty());
        EXPECT_EQ(whole.back().second, quoted);
        EXPECT_EQ(std::count_if(whole.begin(), whole.end(), [&](const auto& p) { return p.second == quoted; }), 1);
        EXPECT_EQ(whole.front().second, "null"); // the experiment's first point
        const auto thinned = pointsOf(c.slot, "?points=2");
        ASSERT_FALSE(thinned.empty());
        EXPECT_EQ(thinned.back().second, quoted);
        // An answer from the change on: its first point's event is from the point before it.
        const auto since = pointsOf(c.slot, "?from=" + whole.back().first);
        ASSERT_EQ(since.size(), 1u);
        EXPECT_EQ(since.front().second, quoted);
    }
    ASSERT_TRUE(servertest::caughtUp(port, kLogin, lab.databaseDir() + "/Tamsel.sqb"));
    for (const auto& c : cases)
        EXPECT_EQ(countOf(receiver.posts(), c.event, c.slot), 1u) << c.event;
}

TEST_F(LabHistory, AStopStandsInTheTrailWithItsTakeUp)
{
    ASSERT_TRUE(servertest::firstPollTold(port, kLogin));
    const auto stop = post("/api/v1/devices/1/stop", "K1-0001");
    ASSERT_EQ(stop.result_int(), 200u) << stop.body();

    const auto before = get("/api/v1/devices/1/trail");
    ASSERT_EQ(before.result_int(), 200u);
    EXPECT_TRUE(holds(before.body(),
        "\"word\":\"stopped\",\"experimentId\":\"K1-0001\",\"user\":\"user\",\"by\":{\"kind\":\"login\","
        "\"name\":\"user\",\"accountId\":null,\"token\":null,\"text\":\"the settings login user\"},\"address\":\"127.0.0.1\","
        "\"source\":\"api\",\"passedOn\":true,\"result\":\"passed on\",\"takenUpAt\":null,\"late\":false"))
        << before.body();

    runLab(2); // the lab application takes the request up
    ASSERT_TRUE(receiver.waitFor([](const auto& posts) { return countOf(posts, "stopped", 1) == 1; }));
    for (const auto& posted : receiver.posts()) {
        if (holds(posted.body, "\"event\":\"stopped\"")) {
            EXPECT_TRUE(holds(posted.body, "\"requestedBy\":\"the settings login user\"")) << "the webhook names who asked: " << posted.body;
        }
    }
    bool takenUp = false;
    for (int i = 0; i < 100 && !takenUp; ++i) {
        takenUp = std::regex_search(get("/api/v1/devices/1/trail").body(), std::regex(R"("takenUpAt":"\d{4}-)"));
        if (!takenUp)
            std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(takenUp) << get("/api/v1/devices/1/trail").body();

    // In the trail's chain the take-up is an entry of its own that names the request's entry.
    const std::string chain = get("/api/v1/trail?slot=1").body();
    std::smatch request;
    ASSERT_TRUE(std::regex_search(chain, request,
        std::regex(R"x("seq":(\d+),"time":"[^"]+","kind":"request","hash":"[0-9a-f]+","entry":\{[^}]*"word":"stopped")x")))
        << chain;
    EXPECT_TRUE(holds(chain, "\"kind\":\"take-up\",\"request\":" + request[1].str() + ",")) << chain;
}

// With no lab application running nothing is taken up: not a Pause by this server's own Stop
// after it, and each request is stamped when it was written, before the Stop's designed wait.
// A request refused on a locked database stands in the trail too.
TEST_F(LabHistory, ATakeUpIsTheLabApplicationsNeverTheServersOwn)
{
    ASSERT_TRUE(servertest::firstPollTold(port, kLogin));
    ASSERT_EQ(post("/api/v1/devices/1/pause", "K1-0001").result_int(), 200u);
    const auto beforeStop = std::chrono::system_clock::now();
    ASSERT_EQ(post("/api/v1/devices/1/stop", "K1-0001").result_int(), 200u);
    const auto afterStop = std::chrono::system_clock::now();
    ASSERT_TRUE(servertest::pollTold(port, kLogin, lab.databaseDir() + "/Tamsel.sqb")); // polls after both writes see only them
    const std::string trail = trailWith(1, 2);
    EXPECT_TRUE(std::regex_search(trail,
        std::regex(R"(\{"at":"[^"]+","word":"stopped",.*?"passedOn":true,"result":"passed on","takenUpAt":null,)"
                   R"("late":false\},\{"at":"[^"]+","word":"paused",.*?"takenUpAt":null,"late":false\})")))
        << trail;
    // The Stop's time is its write's, not the end of its wait of 2000 ms.
    std::smatch stamp;
    ASSERT_TRUE(std::regex_search(trail, stamp, std::regex(R"x("at":"([^"]+)","word":"stopped")x"))) << trail;
    const auto written = labmodel::parseIsoTime(stamp[1].str());
    ASSERT_TRUE(written) << stamp[1];
    EXPECT_GE(afterStop - beforeStop, 2000ms);
    EXPECT_LT(*written - beforeStop, afterStop - beforeStop - 1500ms) << "stamped after the wait";

    // A Pause that meets the lab application's lock is refused with 503, and kept.
    servertest::BackgroundProcess lock({ servertest::labsimPath(), "lock", lab.databaseDir(), "--seconds", "8" }, lab.env());
    ASSERT_TRUE(lock.waitForOutput("locked", 10s));
    const auto refused = post("/api/v1/devices/5/pause", "K5-0001");
    EXPECT_EQ(refused.result_int(), 503u) << refused.body();
    const std::string five = trailWith(5, 1);
    EXPECT_TRUE(holds(five, "\"word\":\"paused\",\"experimentId\":\"K5-0001\"")) << five;
    EXPECT_TRUE(holds(five, "\"passedOn\":false,\"result\":\"The database is busy")) << five;
}

// A Stop that the lab application takes up within the Stop's own wait shows as taken up.
TEST_F(LabHistory, AStopTakenUpWithinItsOwnWaitIsTakenUp)
{
    ASSERT_TRUE(servertest::firstPollTold(port, kLogin));
    servertest::BackgroundProcess labsim(
        { servertest::labsimPath(), "run", lab.databaseDir(), "--scenario", "fixed", "--pace", "0.3" }, lab.env());
    ASSERT_TRUE(labsim.waitForOutput("running experiments", 10s));
    const auto stop = post("/api/v1/devices/1/stop", "K1-0001");
    ASSERT_EQ(stop.result_int(), 200u) << stop.body();
    EXPECT_TRUE(std::regex_search(trailWith(1, 1), std::regex(R"("takenUpAt":"\d{4}-[^"]+","late":false)")))
        << trailWith(1, 1);
}

// A slot whose experiment was replaced after the requester looked: nothing is written, and the
// answer names the experiment the slot holds now.
TEST_F(LabHistory, AStopForAReplacedExperimentWritesNothing)
{
    lab.execute("update xpsetup_tbl set experimentid = 'K1-0002' where deviceid = '1';"
                "update xpstatus_tbl set experimentid = 'K1-0002' where deviceid = '1';");
    const auto stop = post("/api/v1/devices/1/stop", "K1-0001");
    EXPECT_EQ(stop.result_int(), 409u);
    EXPECT_TRUE(holds(stop.body(), "\"error\":\"another experiment\"")) << stop.body();
    EXPECT_TRUE(holds(stop.body(), "\"experimentId\":\"K1-0002\"")) << stop.body();
    store::CppSQLite3DB db;
    db.openDatabase(lab.databaseDir() + "/Tamsel.sqb");
    EXPECT_EQ(db.runScalarQuery("select count(*) from xpstatus_tbl where status = 'stopped';"), 0);
}

// Two restarts of a server whose running experiments have gone stale: no event, no history
// point, and the time of the last change stays what it was.
TEST_F(LabHistory, RestartsTellNothingThatDidNotChange)
{
    // The first server records the experiments' first points: every later start finds their
    // record begun before it. (Restarted before its first poll, the next server's start would
    // begin the record, and the restarts below would rightly say it no longer does.)
    ASSERT_TRUE(servertest::firstPollTold(port, kLogin));
    lab.setSetting("StaleAfterSeconds", "2");
    restart();
    ASSERT_TRUE(receiver.waitFor([](const auto& posts) { return countOf(posts, "stale", 1) == 1; }));
    // Every running slot has gone stale and been told, and a poll after that has been recorded.
    std::string seen;
    ASSERT_TRUE(testsupport::eventually([&] {
        const auto running = runningSlots();
        const auto posts = receiver.posts();
        seen.clear();
        for (const auto& [slot, stale] : running)
            seen += " slot " + std::to_string(slot) + (stale ? " stale," : " fresh,") + " told "
                + std::to_string(countOf(posts, "stale", slot)) + ";";
        return !running.empty() && std::all_of(running.begin(), running.end(), [&posts](const auto& slot) {
            return slot.second && countOf(posts, "stale", slot.first) == 1;
        });
    })) << "the running slots:" << seen;
    ASSERT_TRUE(servertest::pollTold(port, kLogin, lab.databaseDir() + "/Tamsel.sqb"));
    const auto posts = receiver.posts().size();
    const auto changedAt = [this] {
        const std::string body = get("/api/v1/devices/1").body();
        const auto at = body.find("\"changedAt\":");
        return at == std::string::npos ? body : body.substr(at, 40);
    };
    const std::string changed = changedAt();
    const std::string history = get("/api/v1/devices/1/history").body();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        restart();
        ASSERT_TRUE(servertest::caughtUp(port, kLogin, lab.databaseDir() + "/Tamsel.sqb")); // polls, and sending rounds
        EXPECT_EQ(receiver.posts().size(), posts);
        EXPECT_EQ(changedAt(), changed);
        EXPECT_EQ(get("/api/v1/devices/1/history").body(), history);
        EXPECT_TRUE(holds(get("/api/v1/devices/1").body(), "\"stale\":true"));
    }
}

// Where the record of an experiment begins when it misses the experiment's start: the
// fixed scenario's experiments started in 2008, so the server's first poll begins their record;
// after a restart the record still begins there, but no longer at this server's start; an
// experiment the lab says started after its first point was recorded from its start.
TEST_F(LabHistory, TheHistoryTellsWhereTheRecordOfAnExperimentBegins)
{
    const auto recordBegins = [this](const std::string& query = {}) {
        const std::string body = get("/api/v1/devices/1/history" + query).body();
        const auto at = body.find("\"recordBegins\":");
        return at == std::string::npos ? body : body.substr(at, body.find(",\"points\"") - at);
    };
    const auto firstPoint = [this] {
        const std::string body = get("/api/v1/devices/1/history").body();
        const auto at = body.find("\"points\":[{\"at\":\"");
        return at == std::string::npos ? body : body.substr(at + 17, 24);
    };
    std::string first;
    for (int i = 0; i < 100 && !holds(first, "Z"); ++i) {
        std::this_thread::sleep_for(100ms);
        first = firstPoint();
    }
    ASSERT_TRUE(std::regex_match(first, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)"))) << first;

    EXPECT_EQ(recordBegins(), "\"recordBegins\":{\"at\":\"" + first + "\",\"atServerStart\":true}");
    EXPECT_EQ(recordBegins("?points=2"), recordBegins());
    EXPECT_EQ(recordBegins("?from=2000-01-01T00:00:00Z"), "\"recordBegins\":null");

    restart();
    EXPECT_EQ(recordBegins(), "\"recordBegins\":{\"at\":\"" + first + "\",\"atServerStart\":false}");

    // The lab's own day numbers: days since 30 December 1899, in the server's local time.
    lab.execute("update xpstatus_tbl set timestart = printf('%.6f', julianday('now', 'localtime') - 2415018.5) "
                "where deviceid = '1';");
    std::string now;
    for (int i = 0; i < 100 && now != "\"recordBegins\":null"; ++i) {
        std::this_thread::sleep_for(100ms);
        now = recordBegins();
    }
    EXPECT_EQ(now, "\"recordBegins\":null");
}

// A whole history far larger than what the server holds for a client goes out in pieces; only
// a few such answers run at once, and a client that does not read holds no more than its share.
TEST_F(LabHistory, AWholeHistoryGoesOutInPiecesAndOnlyAFewAtOnce)
{
    constexpr int kPoints = 200000;
    server.reset();
    {
        history::StateDatabase database(lab.dir().file("state") + "/state.sqlite");
        const auto start = std::chrono::system_clock::now() - std::chrono::hours(24 * 30);
        std::vector<std::pair<int, history::HistoryPoint>> batch;
        for (int i = 0; i < kPoints; ++i) {
            history::HistoryPoint point;
            point.at = start + std::chrono::seconds(10) * i;
            point.experimentId = "K1-0001";
            point.state = "running";
            point.status = "running";
            point.progress = i / 2000.0;
            point.activity = "Measuring";
            batch.emplace_back(1, point);
            if (batch.size() == 10000) {
                database.record(batch);
                batch.clear();
            }
        }
    }
    server.emplace(lab.env());
    ASSERT_TRUE(server->waitListening(port)) << server->errorOutput();

    const auto whole = get("/api/v1/devices/1/history?to=2100-01-01T00:00:00Z");
    ASSERT_EQ(whole.result_int(), 200u);
    EXPECT_TRUE(whole.chunked());
    std::size_t points = 0;
    for (auto at = whole.body().find("{\"at\":"); at != std::string::npos; at = whole.body().find("{\"at\":", at + 1))
        ++points;
    EXPECT_GE(points, static_cast<std::size_t>(kPoints));
    EXPECT_TRUE(whole.body().ends_with("]}")) << whole.body().substr(whole.body().size() - 100);
    const auto csv = get("/api/v1/devices/1/history?to=2100-01-01T00:00:00Z", "text/csv");
    EXPECT_GE(static_cast<std::size_t>(std::count(csv.body().begin(), csv.body().end(), '\n')), kPoints + 1u);

    // Four clients that ask and do not read: the next one is told to come back.
    asio::io_context io;
    std::vector<tcp::socket> readers;
    const std::string ask = "GET /api/v1/devices/1/history?to=2100-01-01T00:00:00Z HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                            "Authorization: Basic "
        + store::encodeBase64("user:pw") + "\r\n\r\n";
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back(io);
        readers.back().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
        asio::write(readers.back(), asio::buffer(ask));
        // Its answer has begun, so it holds its place, before the next one asks.
        asio::streambuf head;
        asio::read_until(readers.back(), head, "\r\n\r\n");
        const std::string started(asio::buffers_begin(head.data()), asio::buffers_end(head.data()));
        ASSERT_TRUE(started.starts_with("HTTP/1.1 200")) << started.substr(0, 200);
    }
    const auto busy = get("/api/v1/devices/1/history?to=2100-01-01T00:00:00Z");
    EXPECT_EQ(busy.result_int(), 503u);
    EXPECT_EQ(busy[http::field::retry_after], "5");
    // A chart's history is not one of them.
    EXPECT_EQ(get("/api/v1/devices/1/history?points=1500").result_int(), 200u);
    readers.clear(); // they go: the others are served again
    EXPECT_TRUE(testsupport::eventually([this] {
        return get("/api/v1/devices/1/history?to=2100-01-01T00:00:00Z").result_int() == 200;
    }));
}
