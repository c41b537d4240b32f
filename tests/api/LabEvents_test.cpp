// The event stream of a real Pellidor over a labsim database: the whole snapshot first, a
// change in the database reaches the client, and a client that reconnects with its
// Last-Event-ID gets what it missed and no more.
#include "tests/support/EventReader.h"
#include "tests/support/ServerFixture.h"

#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>

namespace http = boost::beast::http;

namespace {

using servertest::deviceEventOf;
using servertest::Event;
using servertest::EventReader;
using servertest::isSnapshot;

constexpr const char* kLogin = "user:pw"; // the server's own login, as the fixture sets it

class LabEvents : public ::testing::Test {
protected:
    void SetUp() override
    {
        lab.init({ "--port", std::to_string(port), "--user", "user", "--password", "pw" });
        const auto filled = servertest::run(
            { servertest::labsimPath(), "run", lab.databaseDir(), "--scenario", "fixed", "--ticks", "0" }, lab.env());
        ASSERT_EQ(filled.exitCode, 0) << filled.err;
        lab.setSetting("PollSeconds", "1");
        server.emplace(lab.env());
        ASSERT_TRUE(server->waitListening(port)) << server->errorOutput();
    }

    // Members are destroyed in reverse order, so the server process goes before the lab folder it
    // works on.
    servertest::LabFolder lab;
    unsigned short port = servertest::freePort();
    std::optional<servertest::PellidorProcess> server;
};

} // namespace

TEST_F(LabEvents, SnapshotFirstThenTheChangesOfTheDatabase)
{
    EventReader reader(port, kLogin);
    EXPECT_EQ(reader.status(), 200);
    EXPECT_EQ(reader.contentType(), "text/event-stream; charset=utf-8");
    const auto snapshot = reader.waitFor(isSnapshot);
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(std::regex_search(snapshot->data, std::regex(R"("slot":\d)")), true);
    EXPECT_NE(snapshot->data.find("\"state\":\"unavailable\""), std::string::npos); // slot 8

    lab.execute("update xpstatus_tbl set progress = '77' where deviceid = '1';");
    EXPECT_TRUE(reader.waitFor(deviceEventOf(1, "\"progress\":77,"))) << "the change did not come";
    // Only the slot that changed.
    for (const Event& event : reader.events()) {
        if (event.name == "device") {
            EXPECT_NE(event.data.find("\"slot\":1,"), std::string::npos) << event.data;
        }
    }
}

TEST_F(LabEvents, AReconnectGetsWhatItMissedAndNoMore)
{
    std::string lastId;
    {
        EventReader first(port, kLogin);
        const auto snapshot = first.waitFor(isSnapshot);
        ASSERT_TRUE(snapshot);
        lastId = snapshot->id;
    }
    // While the client is away: slot 3 changes.
    lab.execute("update xpstatus_tbl set progress = '99' where deviceid = '3';");
    {
        EventReader probe(port, kLogin); // waits for a poll that has seen the change
        ASSERT_TRUE(
            probe.waitFor([](const Event& event) { return event.data.find("\"progress\":99,") != std::string::npos; }));
    }
    EventReader again(port, kLogin, lastId);
    const auto missed = again.waitFor(deviceEventOf(3, "\"progress\":99,"));
    ASSERT_TRUE(missed);
    for (const Event& event : again.events()) {
        EXPECT_FALSE(isSnapshot(event)) << "the whole snapshot again";
        EXPECT_NE(event.data.find("\"slot\":3,"), std::string::npos) << event.data;
    }

    // An id of another run of the server is no guide: the whole snapshot.
    EventReader stranger(port, kLogin, "12345.6");
    EXPECT_TRUE(stranger.waitFor(isSnapshot));
}

// One row of the lab with a very long text (a name of 70,000 characters): every open stream
// takes its event and stays open, a new one gets the whole snapshot, and GET devices gives the
// text whole.
TEST_F(LabEvents, ALongTextInOneRowClosesNoStream)
{
    EventReader first(port, kLogin);
    EventReader second(port, kLogin);
    ASSERT_TRUE(first.waitFor(isSnapshot));
    ASSERT_TRUE(second.waitFor(isSnapshot));
    lab.execute("update xpstatus_tbl set experimentname = '" + std::string(70000, 'n') + "' where deviceid = '2';");
    for (EventReader* reader : { &first, &second })
        EXPECT_TRUE(reader->waitFor(deviceEventOf(2, "nnn...\""))) << "the stream did not take the change";
    lab.execute("update xpstatus_tbl set progress = '88' where deviceid = '1';");
    for (EventReader* reader : { &first, &second })
        EXPECT_TRUE(reader->waitFor(deviceEventOf(1, "\"progress\":88,"))) << "the stream was closed";
    EventReader third(port, kLogin);
    const auto snapshot = third.waitFor(isSnapshot);
    ASSERT_TRUE(snapshot);
    EXPECT_LT(snapshot->data.size(), 64u * 1024);
    const auto whole = servertest::request(port, http::verb::get, "/api/v1/devices/2", "user:pw");
    EXPECT_NE(whole.body().find(std::string(70000, 'n')), std::string::npos);
}
