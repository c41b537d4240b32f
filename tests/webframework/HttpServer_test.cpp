// The socket side on 127.0.0.1: keep-alive, limits, slow clients, the connection cap, and the
// ordering of a session's requests on the worker pool.
#include "platform/SystemLog.h"
#include "tests/webframework/TestPages.h"
#include "webframework/Assets.h"
#include "webframework/EventStream.h"
#include "webframework/HttpServer.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <regex>
#include <sstream>
#ifndef _WIN32
#include <sys/resource.h>
#endif
#include <thread>

using namespace testpages;
namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

namespace {

// Handlers of the pages below: one waits for a signal, one counts how many run at once.
struct Gate {
    std::promise<void> open;
    std::shared_future<void> opened = open.get_future().share();
    std::atomic<int> running { 0 };
    std::atomic<int> mostAtOnce { 0 };
    std::atomic<bool> waitTimedOut { false };
};
Gate* g_gate = nullptr;

class GatePage : public webframework::Page {
public:
    explicit GatePage(webframework::Session& owner)
        : Page(owner)
    {
        btnWait.onClick = [] {
            if (g_gate->opened.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
                g_gate->waitTimedOut = true;
        };
        btnOpen.onClick = [] { g_gate->open.set_value(); };
        btnCount.onClick = [] {
            const int now = ++g_gate->running;
            int most = g_gate->mostAtOnce;
            while (now > most && !g_gate->mostAtOnce.compare_exchange_weak(most, now)) { }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            --g_gate->running;
        };
    }
    webframework::Button btnWait { *this, "btnWait" };
    webframework::Button btnOpen { *this, "btnOpen" };
    webframework::Button btnCount { *this, "btnCount" };
};

class HttpServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_record = &record;
        g_gate = &gate;
        controller.setMainPage<GatePage>();
        controller.config().listenAddress = "127.0.0.1";
        controller.config().port = 0;
        controller.config().readTimeout = readTimeout;
        controller.config().firstRequestGrace = firstRequestGrace;
        controller.config().maxConnections = 8;
        controller.config().maxHeaderBytes = 2048;
        controller.config().maxBodyBytes = 1024;
        state = std::make_unique<webframework::ServerState>(controller);
        server = std::make_unique<webframework::HttpServer>(*state, controller.config());
        server->start();
    }
    void TearDown() override
    {
        EXPECT_TRUE(server->stop(std::chrono::seconds(5)));
        server.reset();
        g_record = nullptr;
        g_gate = nullptr;
    }

    tcp::socket connect()
    {
        tcp::socket socket(io);
        socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server->port()));
        return socket;
    }

    static Response exchange(tcp::socket& socket, Request request)
    {
        request.set(http::field::host, "127.0.0.1");
        request.prepare_payload();
        http::write(socket, request);
        beast::flat_buffer buffer;
        Response response;
        http::read(socket, buffer, response);
        return response;
    }

    // Everything the server sends until it closes the connection.
    static std::string readToClose(tcp::socket& socket)
    {
        std::string received;
        beast::error_code ec;
        char chunk[4096];
        for (;;) {
            const std::size_t n = socket.read_some(asio::buffer(chunk), ec);
            received.append(chunk, n);
            if (ec)
                return received;
        }
    }

    // A new session whose page has been shown.
    std::string login()
    {
        tcp::socket socket = connect();
        std::string url(exchange(socket, makeRequest(http::verb::get, "/"))[http::field::location]);
        EXPECT_EQ(exchange(socket, makeRequest(http::verb::get, url)).result(), http::status::ok);
        return url;
    }

    Response click(const std::string& url, const char* button)
    {
        tcp::socket socket = connect();
        return exchange(socket,
            makeRequest(
                http::verb::post, url, kGoodAuth, std::string("__page=1&__control=") + button + "&__event=click"));
    }

    std::chrono::seconds readTimeout { 1 };
    std::chrono::milliseconds firstRequestGrace { 60000 }; // a connection that has not asked yet keeps its place
    Record record;
    Gate gate;
    Controller controller;
    std::unique_ptr<webframework::ServerState> state;
    std::unique_ptr<webframework::HttpServer> server;
    asio::io_context io;
};

TEST_F(HttpServerTest, KeepsTheConnectionForFurtherRequests)
{
    tcp::socket socket = connect();
    const Response first = exchange(socket, makeRequest(http::verb::get, "/"));
    ASSERT_EQ(first.result(), http::status::see_other);
    const Response second = exchange(socket, makeRequest(http::verb::get, std::string(first[http::field::location])));
    EXPECT_EQ(second.result(), http::status::ok);
    EXPECT_NE(second.body().find("id=\"btnWait\""), std::string::npos);
}

TEST_F(HttpServerTest, BadRequestsGetAStatusAndAClosedConnection)
{
    struct Case {
        const char* what;
        std::string bytes;
        const char* status;
    };
    const Case cases[] = {
        { "garbage", "HELLO THERE\r\n\r\n", "HTTP/1.1 400" },
        { "header too large", "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(4000, 'a') + "\r\n\r\n",
            "HTTP/1.1 431" },
        { "body too large", "POST /s/x/ HTTP/1.1\r\nHost: x\r\nContent-Length: 5000\r\n\r\n" + std::string(5000, 'b'),
            "HTTP/1.1 413" },
    };
    for (const Case& c : cases) {
        tcp::socket socket = connect();
        beast::error_code ignored;
        asio::write(socket, asio::buffer(c.bytes), ignored);
        const std::string answer = readToClose(socket);
        EXPECT_EQ(answer.substr(0, 12), c.status) << c.what << ": " << answer;
    }
    EXPECT_EQ(state->sessions().size(), 0u);
}

TEST_F(HttpServerTest, AnswersAClientThatReadsSlowlyInFull)
{
    // A small receive window and requests sent ahead make the server's socket full, so the
    // answers cannot be written at once and are finished later.
    tcp::socket socket(io);
    socket.open(tcp::v4());
    socket.set_option(asio::socket_base::receive_buffer_size(4096));
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server->port()));
    constexpr int kRequests = 200;
    std::string requests;
    for (int i = 0; i < kRequests; ++i) {
        Request request = makeRequest(http::verb::get, "/assets/background.jpg");
        request.set(http::field::host, "127.0.0.1");
        std::ostringstream text;
        text << request;
        requests += text.str();
    }
    asio::write(socket, asio::buffer(requests));
    // The server writes until the sockets hold no more: then what has arrived here stops growing.
    std::size_t arrived = 0;
    int unchanged = 0; // looks in a row that found no more
    for (int look = 0; look < 1000 && unchanged < 5; ++look) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const std::size_t now = socket.available();
        unchanged = now > 0 && now == arrived ? unchanged + 1 : 0;
        arrived = now;
    }
    ASSERT_EQ(unchanged, 5) << "the answers did not come to a halt: " << arrived << " bytes arrived";
    const std::string_view picture = webframework::findAsset("background.jpg")->data;
    beast::flat_buffer buffer;
    for (int i = 0; i < kRequests; ++i) {
        Response response;
        http::read(socket, buffer, response);
        ASSERT_EQ(response.result(), http::status::ok) << i;
        EXPECT_EQ(response.body(), picture) << i;
    }
}

TEST_F(HttpServerTest, SlowClientIsDroppedWhileOthersAreServed)
{
    tcp::socket slow = connect();
    asio::write(slow, asio::buffer(std::string("GET / HTTP/1.1\r\nHo")));
    // Served while the slow request hangs.
    EXPECT_FALSE(login().empty());
    const std::string answer = readToClose(slow); // the read time-out closes it
    EXPECT_TRUE(answer.empty()) << answer;
    EXPECT_EQ(state->sessions().size(), 1u);
}

// The cap of eight connections, with connections kept alive long enough to be seen idle.
class ConnectionCapTest : public HttpServerTest {
protected:
    void SetUp() override
    {
        readTimeout = std::chrono::seconds(60);
        HttpServerTest::SetUp();
    }
    static bool answers(tcp::socket& socket)
    {
        try {
            return exchange(socket, makeRequest(http::verb::get, "/assets/page.css")).result() == http::status::ok;
        } catch (const std::exception&) {
            return false;
        }
    }
};

TEST_F(ConnectionCapTest, AtTheCapTheLongestIdleConnectionMakesRoomAndOthersAreClosed)
{
    std::vector<tcp::socket> held;
    for (int i = 0; i < 8; ++i)
        held.push_back(connect());
    // Two kept alive after an answer, the first idle longest; six that have asked nothing yet.
    ASSERT_TRUE(answers(held[0]));
    ASSERT_TRUE(answers(held[1]));

    tcp::socket second = connect();
    EXPECT_TRUE(answers(second)) << "a new client at the cap was turned away while one sat idle";
    EXPECT_TRUE(readToClose(held[0]).empty()) << "the longest idle connection made room";
    EXPECT_TRUE(answers(held[1]));

    // Accepted in turn: the idle ones (the second client, then held[1]) make room once each; a
    // connection that has not asked yet never does, so the last client is closed at once.
    tcp::socket third = connect();
    tcp::socket fourth = connect();
    tcp::socket refused = connect();
    EXPECT_FALSE(answers(refused));
    EXPECT_TRUE(answers(third));
    EXPECT_TRUE(answers(fourth));
    EXPECT_TRUE(readToClose(second).empty());
    EXPECT_TRUE(readToClose(held[1]).empty());
    for (std::size_t i = 2; i < held.size(); ++i)
        EXPECT_TRUE(answers(held[i])) << "connection " << i << " was closed before it asked";

    held.clear();
    std::string url;
    for (int attempt = 0; attempt < 50 && url.empty(); ++attempt) {
        try {
            url = login();
        } catch (const std::exception&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    EXPECT_FALSE(url.empty()) << "new connections are taken again once others closed";
}

// Connections that take a place and bring no request (from many addresses, so that no
// per-address cap helps): past the grace they make room for a client that asks at once.
class SilentConnectionsTest : public ConnectionCapTest {
protected:
    void SetUp() override
    {
        firstRequestGrace = std::chrono::milliseconds(300);
        ConnectionCapTest::SetUp();
    }
};

TEST_F(SilentConnectionsTest, AtTheCapConnectionsThatNeverAskedMakeRoomOnceTheirGraceIsOver)
{
    std::vector<tcp::socket> silent;
    for (int i = 0; i < 8; ++i)
        silent.push_back(connect());
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    std::vector<tcp::socket> clients; // kept open: each new one comes at the cap
    for (int i = 0; i < 3; ++i) {
        clients.push_back(connect());
        EXPECT_TRUE(answers(clients.back())) << "client " << i << " was turned away by connections that never asked";
    }
    // The oldest silent ones made room, the rest keep their places.
    EXPECT_TRUE(readToClose(silent[0]).empty());
    EXPECT_TRUE(readToClose(silent[2]).empty());
    EXPECT_TRUE(answers(silent[7]));
}

TEST_F(HttpServerTest, RequestsOfOneSessionRunOneAtATimeWithoutStallingOthers)
{
    const std::string waiting = login();
    const std::string other = login();

    // The first session's handler waits until the second session's request opens the gate.
    auto blocked = std::async(std::launch::async, [&] { return click(waiting, "btnWait"); });
    EXPECT_EQ(click(other, "btnOpen").result(), http::status::see_other);
    EXPECT_EQ(blocked.get().result(), http::status::see_other);
    EXPECT_EQ(gate.opened.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_FALSE(gate.waitTimedOut);

    std::vector<std::future<Response>> counted;
    for (int i = 0; i < 4; ++i)
        counted.push_back(std::async(std::launch::async, [&] { return click(other, "btnCount"); }));
    for (auto& response : counted)
        EXPECT_EQ(response.get().result(), http::status::see_other);
    EXPECT_EQ(gate.mostAtOnce, 1);
}

// A handler that neither ends nor waits the framework's way within the stop's grace: the stop
// reports it, and the server's destruction waits for it, so the session it works on (in the
// state, destroyed after the server) is still there until it ends. Under AddressSanitizer a
// server that left it running would show as a use after free.
struct Stall {
    std::promise<void> started;
    std::atomic<bool> finished { false };
};
Stall* g_stall = nullptr;

class StallingPage : public webframework::Page {
public:
    explicit StallingPage(webframework::Session& owner)
        : Page(owner)
    {
        btnStall.onClick = [this] {
            g_stall->started.set_value();
            std::this_thread::sleep_for(std::chrono::milliseconds(800)); // not a framework wait
            btnStall.caption = "stalled"; // the page, its session and its state are still there
            session().pendingAlert = "done";
            g_stall->finished = true;
        };
    }
    webframework::Button btnStall { *this, "btnStall" };
};

TEST(HttpServerStopTest, PageWorkOutlivingTheGraceEndsBeforeTheServerGoes)
{
    Record record;
    Stall stall;
    g_record = &record;
    g_stall = &stall;
    Controller controller;
    controller.setMainPage<StallingPage>();
    controller.config().listenAddress = "127.0.0.1";
    controller.config().port = 0;
    auto state = std::make_unique<webframework::ServerState>(controller);
    auto server = std::make_unique<webframework::HttpServer>(*state, controller.config());
    server->start();

    asio::io_context io;
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server->port()));
    auto send = [&](Request request) {
        request.set(http::field::host, "127.0.0.1");
        request.prepare_payload();
        http::write(socket, request);
    };
    beast::flat_buffer buffer;
    Response started;
    send(makeRequest(http::verb::get, "/"));
    http::read(socket, buffer, started);
    const std::string url(started[http::field::location]);
    send(makeRequest(http::verb::get, url));
    Response page;
    http::read(socket, buffer, page);
    send(makeRequest(http::verb::post, url, kGoodAuth, "__page=1&__control=btnStall&__event=click"));
    stall.started.get_future().wait();

    EXPECT_FALSE(server->stop(std::chrono::milliseconds(50)));
    server.reset();
    EXPECT_TRUE(stall.finished);
    state.reset();
    g_stall = nullptr;
    g_record = nullptr;
}

// Event streams: what the application sends arrives in order, the stream holds no worker, and
// a client that does not read is dropped instead of buffered without bound.
class StreamTest : public HttpServerTest {
protected:
    void SetUp() override
    {
        controller.config().threadPoolSize = 1;
        controller.addStream(
            "/events", [this](const Request& request, std::shared_ptr<webframework::EventStream> stream) {
                {
                    std::lock_guard lock(mutex);
                    streams.push_back(stream);
                }
                opened.notify_all();
                Response head { http::status::ok, request.version() };
                head.set(http::field::content_type, "text/event-stream");
                return head;
            });
        HttpServerTest::SetUp();
    }

    tcp::socket openStream(int receiveBuffer = 0)
    {
        tcp::socket socket(io);
        socket.open(tcp::v4());
        if (receiveBuffer > 0)
            socket.set_option(asio::socket_base::receive_buffer_size(receiveBuffer));
        socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server->port()));
        Request request = makeRequest(http::verb::get, "/events");
        request.set(http::field::host, "127.0.0.1");
        http::write(socket, request);
        return socket;
    }
    std::shared_ptr<webframework::EventStream> waitForStream(std::size_t count)
    {
        std::unique_lock lock(mutex);
        EXPECT_TRUE(opened.wait_for(lock, std::chrono::seconds(20), [&] { return streams.size() >= count; }));
        return streams.size() >= count ? streams[count - 1] : nullptr;
    }

    std::mutex mutex; // guards streams
    std::condition_variable opened;
    std::vector<std::shared_ptr<webframework::EventStream>> streams;
};

TEST_F(StreamTest, EventsArriveInOrderWhileTheOnlyWorkerServesPages)
{
    tcp::socket socket = openStream();
    const auto stream = waitForStream(1);
    ASSERT_TRUE(stream);
    beast::flat_buffer buffer;
    http::response_parser<http::empty_body> head;
    http::read_header(socket, buffer, head);
    EXPECT_EQ(head.get().result(), http::status::ok);
    EXPECT_TRUE(head.get().chunked());

    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(stream->send("data: " + std::to_string(i) + "\n\n"));
    // The stream holds no worker: the pool's only thread still serves a page.
    EXPECT_FALSE(login().empty());
    std::string received = beast::buffers_to_string(buffer.data());
    while (received.find("data: 2") == std::string::npos) {
        char chunk[256];
        received.append(chunk, socket.read_some(asio::buffer(chunk)));
    }
    EXPECT_LT(received.find("data: 0"), received.find("data: 1"));
    EXPECT_LT(received.find("data: 1"), received.find("data: 2"));

    socket.close();
    for (int i = 0; i < 200 && stream->open(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(stream->send("data: gone\n\n")) << "the stream outlived its client";
}

TEST_F(StreamTest, AClientThatDoesNotReadIsDropped)
{
    tcp::socket socket = openStream(4096);
    const auto stream = waitForStream(1);
    ASSERT_TRUE(stream);
    const std::string event = "data: " + std::string(60000, 'x') + "\n\n";
    std::size_t sent = 0;
    // The kernel's buffers take some megabytes before the server's own backlog fills.
    while (stream->send(event) && sent < 2000)
        ++sent, std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_LT(sent, 2000u) << "a client that reads nothing was buffered without bound";
}

TEST(HttpServerAddressTest, ListensOnTheConfiguredIpv6Address)
{
    Record record;
    g_record = &record;
    Controller controller;
    controller.config().listenAddress = "::1";
    controller.config().port = 0;
    webframework::ServerState state(controller);
    webframework::HttpServer server(state, controller.config());
    try {
        server.start();
    } catch (const webframework::ListenError&) {
        g_record = nullptr;
        GTEST_SKIP() << "no IPv6 loopback here";
    }
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(asio::ip::make_address("::1"), server.port()));
    Request request = makeRequest(http::verb::get, "/");
    request.set(http::field::host, "[::1]");
    http::write(socket, request);
    beast::flat_buffer buffer;
    Response response;
    http::read(socket, buffer, response);
    EXPECT_EQ(response.result(), http::status::see_other);
    EXPECT_TRUE(server.stop(std::chrono::seconds(5)));
    g_record = nullptr;
}

// Linux only: Windows has no limit on open files that sockets count against.
#ifndef _WIN32
TEST(HttpServerLimitTest, RaisesTheOpenFileLimitForItsConnectionCap)
{
    // A service starts with 1024 open files; the cap wants more, up to the hard limit.
    rlimit original {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
    if (original.rlim_max != RLIM_INFINITY && original.rlim_max < 4096)
        GTEST_SKIP() << "the hard limit on open files (RLIMIT_NOFILE, ulimit -Hn) is " << original.rlim_max
                     << ": the test raises the soft limit to 2000 or more and needs a hard limit of 4096";
    rlimit lowered = original;
    lowered.rlim_cur = 256;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    Record record;
    g_record = &record;
    Controller controller;
    controller.config().listenAddress = "127.0.0.1";
    controller.config().port = 0;
    controller.config().maxConnections = 2000;
    webframework::ServerState state(controller);
    webframework::HttpServer server(state, controller.config());
    server.start();
    rlimit raised {};
    ::getrlimit(RLIMIT_NOFILE, &raised);
    EXPECT_GE(raised.rlim_cur, 2000u);
    EXPECT_TRUE(server.stop(std::chrono::seconds(5)));
    g_record = nullptr;
    ::setrlimit(RLIMIT_NOFILE, &original);
}

// True when the connection gets the style sheet it asks for.
bool answered(tcp::socket& socket)
{
    Request request = makeRequest(http::verb::get, "/assets/page.css");
    request.set(http::field::host, "127.0.0.1");
    beast::error_code ec;
    http::write(socket, request, ec);
    beast::flat_buffer buffer;
    Response response;
    if (!ec)
        http::read(socket, buffer, response, ec);
    return !ec && response.result() == http::status::ok;
}

// Run in a process of its own, as the hard limit on open files cannot be raised again: starts
// a server with the configured cap under the given limit. Its log must be the note that
// matches notePattern (or nothing, when that is empty); with cap, that many connections that
// have not asked yet keep their places and one more is closed at once. Exits with status 0
// when all is so, else 1 with the reasons on the standard error.
[[noreturn]] void startUnderFileLimit(
    rlim_t files, std::size_t configured, std::size_t cap, const std::string& notePattern)
{
    std::string problems;
    const rlimit limit { files, files };
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
        problems += "the limit on open files was not lowered\n";
    std::vector<std::pair<int, std::string>> logged;
    std::mutex loggedMutex;
    platform::setLogSink([&](int priority, const std::string& line) {
        std::lock_guard lock(loggedMutex);
        logged.emplace_back(priority, line);
    });
    Record record;
    g_record = &record;
    Controller controller;
    controller.config().listenAddress = "127.0.0.1";
    controller.config().port = 0;
    controller.config().maxConnections = configured;
    controller.config().readTimeout = std::chrono::seconds(60);
    controller.config().firstRequestGrace = std::chrono::milliseconds(60000); // the silent keep their places
    webframework::ServerState state(controller);
    webframework::HttpServer server(state, controller.config());
    server.start();
    {
        std::lock_guard lock(loggedMutex);
        const bool noted = logged.size() == 1 && logged[0].first == platform::kLogInfo
            && std::regex_match(logged[0].second, std::regex(notePattern));
        if (notePattern.empty() ? !logged.empty() : !noted) {
            problems += "logged at start:";
            for (const auto& [priority, line] : logged)
                problems += " [" + std::to_string(priority) + "] " + line;
            problems += "\n";
        }
    }
    if (cap > 0) {
        asio::io_context io;
        const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), server.port());
        std::vector<tcp::socket> silent;
        for (std::size_t i = 0; i < cap; ++i) {
            silent.emplace_back(io);
            silent.back().connect(endpoint);
        }
        tcp::socket beyond(io);
        beyond.connect(endpoint);
        if (answered(beyond))
            problems += "a connection beyond the cap of " + std::to_string(cap) + " was served\n";
        if (!answered(silent.back()))
            problems += "connection " + std::to_string(cap) + " lost its place under the cap\n";
    }
    if (!server.stop(std::chrono::seconds(5)))
        problems += "the server did not stop\n";
    std::fputs(problems.c_str(), stderr);
    std::fflush(stderr);
    std::_Exit(problems.empty() ? 0 : 1);
}

TEST(HttpServerLimitTest, ConnectionCapComesDownToTheOpenFilesWithANote)
{
    rlimit original {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
    if (original.rlim_max != RLIM_INFINITY && original.rlim_max < 4096)
        GTEST_SKIP() << "the hard limit on open files (RLIMIT_NOFILE, ulimit -Hn) is " << original.rlim_max
                     << ": the cases set limits of up to 4096 open files and need a hard limit of 4096";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        const char* what;
        rlim_t files;
        std::size_t configured;
        std::size_t cap; // checked with connections; 0: not checked
        const char* note; // the pattern of the one line logged; empty: nothing logged
    } cases[] = {
        { "files enough", 4096, 10, 10, "" },
        { "a small cap within the few connections that always fit", 1024, 10, 10, "" },
        { "no files left beside the reserve", 1024, 100, 16,
            "only 1024 open files allowed: at most 16 connections instead of 100" },
        { "files for some connections", 1200, 2000, 0,
            "only 1200 open files allowed: at most [0-9]+ connections instead of 2000" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EXIT(startUnderFileLimit(c.files, c.configured, c.cap, c.note), testing::ExitedWithCode(0), "");
    }
}

#endif

} // namespace
