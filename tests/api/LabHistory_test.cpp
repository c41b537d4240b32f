// What a real Pellidor keeps of a labsim run: the events a person must act on reach a webhook
// once each, each slot's history reads back as JSON and CSV, and a Stop asked for through the
// API stands in the trail with who asked and when the lab application took it up.
#include "store/PasswordCipher.h"
#include "tests/support/ServerFixture.h"
#include "tests/support/WebhookReceiver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
namespace http = boost::beast::http;
using servertest::ReceivedPost;

namespace {

bool holds(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

std::size_t countOf(const std::vector<ReceivedPost>& posts, const std::string& event, int slot)
{
    return static_cast<std::size_t>(std::count_if(posts.begin(), posts.end(), [&](const ReceivedPost& post) {
        return holds(post.body, "\"event\":\"" + event + "\"") && holds(post.body, "\"slot\":" + std::to_string(slot) + ",");
    }));
}

class LabHistory : public ::testing::Test {
protected:
    void SetUp() override
    {
        lab.init({ "--port", std::to_string(port), "--user", "user", "--password", "pw" });
        const auto filled = servertest::run(
            { LABSIM_PATH, "run", lab.databaseDir(), "--scenario", "fixed", "--ticks", "0" }, lab.env());
        ASSERT_EQ(filled.exitCode, 0) << filled.err;
        lab.setSetting("PollSeconds", "1");
        lab.setSetting("WebhookURL", receiver.url(), "Notifications");
        lab.setSetting("WebhookSecret", "lab secret", "Notifications");
        server.emplace(lab.env());
        ASSERT_TRUE(server->waitListening(port)) << server->errorOutput();
    }

    // labsim moves the lab on: one minute of lab time every two seconds.
    void runLab(int ticks)
    {
        const auto result = servertest::run(
            { LABSIM_PATH, "run", lab.databaseDir(), "--scenario", "fixed", "--pace", "2", "--ticks", std::to_string(ticks) },
            lab.env());
        ASSERT_EQ(result.exitCode, 0) << result.err;
    }

    servertest::Response get(const std::string& target, const std::string& accept = "application/json")
    {
        return servertest::requestWith(port, http::verb::get, target, "user:pw", { { "Accept", accept } });
    }

    servertest::WebhookReceiver receiver;
    servertest::LabFolder lab;
    unsigned short port = servertest::freePort();
    std::optional<servertest::PellidorProcess> server;
};

} // namespace

TEST_F(LabHistory, EventsAreNotifiedOnceAndTheHistoryReadsBack)
{
    std::this_thread::sleep_for(2s); // the server's first polls see every slot running
    runLab(4); // slot 3 comes to its end, slot 4 ends in an error

    ASSERT_TRUE(receiver.waitFor(
        [](const auto& posts) { return countOf(posts, "finished", 3) >= 1 && countOf(posts, "failed", 4) >= 1; }))
        << server->errorOutput();
    std::this_thread::sleep_for(2500ms); // more polls and sending rounds change nothing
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

TEST_F(LabHistory, AStopStandsInTheTrailWithItsTakeUp)
{
    std::this_thread::sleep_for(2s);
    const auto stop = servertest::requestWith(
        port, http::verb::post, "/api/v1/devices/1/stop", "user:pw", {}, R"({"experimentId":"K1-0001"})");
    ASSERT_EQ(stop.result_int(), 200u) << stop.body();

    const auto before = get("/api/v1/devices/1/trail");
    ASSERT_EQ(before.result_int(), 200u);
    EXPECT_TRUE(holds(before.body(),
        "\"word\":\"stopped\",\"experimentId\":\"K1-0001\",\"user\":\"user\",\"address\":\"127.0.0.1\","
        "\"source\":\"api\",\"passedOn\":true,\"result\":\"passed on\",\"takenUpAt\":null,\"late\":false"))
        << before.body();

    runLab(2); // the lab application takes the request up
    ASSERT_TRUE(receiver.waitFor([](const auto& posts) { return countOf(posts, "stopped", 1) == 1; }));
    bool takenUp = false;
    for (int i = 0; i < 100 && !takenUp; ++i) {
        takenUp = std::regex_search(get("/api/v1/devices/1/trail").body(), std::regex(R"("takenUpAt":"\d{4}-)"));
        if (!takenUp)
            std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(takenUp) << get("/api/v1/devices/1/trail").body();
}
