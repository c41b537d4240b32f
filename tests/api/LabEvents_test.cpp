// The event stream of a real Pellidor over a labsim database: the whole snapshot first, a
// change in the database reaches the client, and a client that reconnects with its
// Last-Event-ID gets what it missed and no more.
#include "store/PasswordCipher.h"
#include "tests/support/ServerFixture.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

struct Event {
    std::string id;
    std::string name;
    std::string data;
};

// A client of /api/v1/events that collects the events as they come.
class EventReader {
public:
    EventReader(unsigned short port, const std::string& lastEventId = {})
        : socket_(io_)
    {
        socket_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
        http::request<http::empty_body> request { http::verb::get, "/api/v1/events", 11 };
        request.set(http::field::host, "127.0.0.1");
        request.set(http::field::authorization, "Basic " + store::encodeBase64("user:pw"));
        if (!lastEventId.empty())
            request.set("Last-Event-ID", lastEventId);
        http::write(socket_, request);
        parser_.body_limit(boost::none);
        http::read_header(socket_, buffer_, parser_);
    }

    int status() const { return static_cast<int>(parser_.get().result_int()); }
    std::string contentType() const { return std::string(parser_.get()[http::field::content_type]); }

    // Reads until the events hold one that matches, or the time is up.
    std::optional<Event> waitFor(const std::function<bool(const Event&)>& wanted, std::chrono::seconds limit = 30s)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            for (const Event& event : events())
                if (wanted(event))
                    return event;
            const auto left = deadline - std::chrono::steady_clock::now();
            if (left <= std::chrono::steady_clock::duration::zero())
                return std::nullopt;
            bool done = false;
            http::async_read_some(socket_, buffer_, parser_, [&](beast::error_code, std::size_t) { done = true; });
            io_.restart();
            io_.run_for(std::chrono::duration_cast<std::chrono::milliseconds>(left));
            if (!done) {
                socket_.cancel();
                io_.restart();
                io_.run();
                return std::nullopt;
            }
        }
    }

    // The events so far, in order.
    std::vector<Event> events() const
    {
        std::vector<Event> parsed;
        const std::string& text = parser_.get().body();
        std::size_t start = 0;
        for (std::size_t end = text.find("\n\n"); end != std::string::npos; end = text.find("\n\n", start)) {
            Event event;
            std::size_t line = start;
            while (line < end) {
                const std::size_t stop = text.find('\n', line);
                const std::string field = text.substr(line, std::min(stop, end) - line);
                if (field.starts_with("id: "))
                    event.id = field.substr(4);
                else if (field.starts_with("event: "))
                    event.name = field.substr(7);
                else if (field.starts_with("data: "))
                    event.data = field.substr(6);
                line = std::min(stop, end) + 1;
            }
            if (!event.name.empty())
                parsed.push_back(event);
            start = end + 2;
        }
        return parsed;
    }

private:
    asio::io_context io_;
    tcp::socket socket_;
    beast::flat_buffer buffer_;
    http::response_parser<http::string_body> parser_;
};

bool isSnapshot(const Event& event)
{
    return event.name == "snapshot";
}

std::function<bool(const Event&)> deviceEventOf(int slot, const std::string& holding)
{
    return [slot, holding](const Event& event) {
        return event.name == "device" && event.data.find("\"slot\":" + std::to_string(slot) + ",") != std::string::npos
            && event.data.find(holding) != std::string::npos;
    };
}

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

    servertest::LabFolder lab;
    unsigned short port = servertest::freePort();
    std::optional<servertest::PellidorProcess> server;
};

} // namespace

TEST_F(LabEvents, SnapshotFirstThenTheChangesOfTheDatabase)
{
    EventReader reader(port);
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
        EventReader first(port);
        const auto snapshot = first.waitFor(isSnapshot);
        ASSERT_TRUE(snapshot);
        lastId = snapshot->id;
    }
    // While the client is away: slot 3 changes.
    lab.execute("update xpstatus_tbl set progress = '99' where deviceid = '3';");
    {
        EventReader probe(port); // waits for a poll that has seen the change
        ASSERT_TRUE(
            probe.waitFor([](const Event& event) { return event.data.find("\"progress\":99,") != std::string::npos; }));
    }
    EventReader again(port, lastId);
    const auto missed = again.waitFor(deviceEventOf(3, "\"progress\":99,"));
    ASSERT_TRUE(missed);
    for (const Event& event : again.events()) {
        EXPECT_FALSE(isSnapshot(event)) << "the whole snapshot again";
        EXPECT_NE(event.data.find("\"slot\":3,"), std::string::npos) << event.data;
    }

    // An id of another run of the server is no guide: the whole snapshot.
    EventReader stranger(port, "12345.6");
    EXPECT_TRUE(stranger.waitFor(isSnapshot));
}

// One row of the lab with a very long text (a name of 70,000 characters): every open stream
// takes its event and stays open, a new one gets the whole snapshot, and GET devices gives the
// text whole.
TEST_F(LabEvents, ALongTextInOneRowClosesNoStream)
{
    EventReader first(port);
    EventReader second(port);
    ASSERT_TRUE(first.waitFor(isSnapshot));
    ASSERT_TRUE(second.waitFor(isSnapshot));
    lab.execute("update xpstatus_tbl set experimentname = '" + std::string(70000, 'n') + "' where deviceid = '2';");
    for (EventReader* reader : { &first, &second })
        EXPECT_TRUE(reader->waitFor(deviceEventOf(2, "nnn...\""))) << "the stream did not take the change";
    lab.execute("update xpstatus_tbl set progress = '88' where deviceid = '1';");
    for (EventReader* reader : { &first, &second })
        EXPECT_TRUE(reader->waitFor(deviceEventOf(1, "\"progress\":88,"))) << "the stream was closed";
    EventReader third(port);
    const auto snapshot = third.waitFor(isSnapshot);
    ASSERT_TRUE(snapshot);
    EXPECT_LT(snapshot->data.size(), 64u * 1024);
    const auto whole = servertest::request(port, http::verb::get, "/api/v1/devices/2", "user:pw");
    EXPECT_NE(whole.body().find(std::string(70000, 'n')), std::string::npos);
}
