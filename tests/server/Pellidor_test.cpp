// A real Pellidor on a free port of 127.0.0.1, with a labsim database and a registry file of
// its own: logins, sessions, expiry, systemd readiness and stopping.
#include "tests/support/ServerFixture.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <regex>
#include <thread>

#ifndef _WIN32
#include <sys/socket.h>
#include <sys/sysinfo.h>
#include <sys/un.h>
#endif

using namespace servertest;

namespace {

struct Server {
    explicit Server(const std::vector<std::string>& extraInit = {}, const EnvChanges& extraEnv = {})
        : port(freePort())
    {
        std::vector<std::string> options = { "--port", std::to_string(port) };
        options.insert(options.end(), extraInit.begin(), extraInit.end());
        lab.init(options);
        EnvChanges env = lab.env();
        env.insert(extraEnv.begin(), extraEnv.end());
        process.emplace(env);
        ready = process->waitListening(port);
    }
    LabFolder lab;
    unsigned short port;
    std::optional<PellidorProcess> process;
    bool ready = false;
};

TEST(PellidorTest, AdmitsExactlyTheConfiguredCredentials)
{
    struct Login {
        const char* credentials;
        bool admitted;
    };
    struct Case {
        const char* what;
        std::vector<std::string> init;
        const char* sql;
        std::vector<Login> logins;
    };
    const Case cases[] = {
        { "stored user and password", { "--user", "ann", "--password", "pw1" }, nullptr,
            { { "ann:pw1", true }, { "Ann:pw1", false }, { "ann:pw2", false }, { "user:quillmax", false } } },
        { "web2 (NULL)", { "--user", "ann", "--password", "" }, nullptr,
            { { "ann:", true }, { "ann:(NULL)", false }, { "ann:quillmax", false } } },
        { "user saved empty", { "--user", "", "--password", "pw1" }, nullptr,
            { { "(NULL):pw1", true }, { ":pw1", false } } },
        { "undecipherable password", { "--user", "ann", "--password", "pw1" }, "update web_tbl set web2 = 'x*y';",
            { { "ann:pw1", false }, { "ann:x*y", false }, { "ann:", false } } },
    };
    for (const Case& c : cases) {
        const unsigned short port = freePort();
        LabFolder lab;
        std::vector<std::string> options = { "--port", std::to_string(port) };
        options.insert(options.end(), c.init.begin(), c.init.end());
        lab.init(options);
        if (c.sql)
            lab.execute(c.sql);
        PellidorProcess process(lab.env());
        ASSERT_TRUE(process.waitListening(port)) << c.what;
        for (const Login& login : c.logins) {
            const std::string url = servertest::login(port, login.credentials);
            EXPECT_EQ(!url.empty(), login.admitted) << c.what << ": " << login.credentials;
            if (!url.empty()) {
                const Response page = request(port, http::verb::get, url, login.credentials);
                EXPECT_EQ(page.result(), http::status::ok);
                EXPECT_NE(page.body().find("id=\"IWbtnExit\""), std::string::npos);
            }
        }
    }
}

TEST(PellidorTest, RefusedRequestsGetTheChallengeAndLeaveNoSessionBehind)
{
    // With room for one session only, any session left behind by a refused request would
    // evict the one that logged in.
    LabFolder lab;
    lab.setSetting("MaxSessions", "1");
    const unsigned short port = freePort();
    lab.init({ "--port", std::to_string(port), "--user", "ann", "--password", "pw1" });
    PellidorProcess process(lab.env());
    ASSERT_TRUE(process.waitListening(port));

    const std::string url = login(port, "ann:pw1");
    ASSERT_FALSE(url.empty());
    ASSERT_EQ(request(port, http::verb::get, url, "ann:pw1").result(), http::status::ok);

    for (const std::optional<std::string>& credentials :
        { std::optional<std::string>(), std::optional<std::string>("ann:x"), std::optional<std::string>(":pw1") }) {
        const Response refused = request(port, http::verb::get, "/", credentials);
        EXPECT_EQ(refused.result(), http::status::unauthorized);
        EXPECT_EQ(refused[http::field::www_authenticate], "Basic realm=\"Caldorin\"");
        EXPECT_EQ(refused.count(http::field::location), 0u);
    }
    // The session's own URL is not enough without credentials.
    EXPECT_EQ(request(port, http::verb::get, url, std::nullopt).result(), http::status::unauthorized);
    EXPECT_EQ(request(port, http::verb::get, url, std::string("ann:pw2")).result(), http::status::unauthorized);
    EXPECT_EQ(request(port, http::verb::get, url, std::string("ann:pw1")).result(), http::status::ok);
}

TEST(PellidorTest, AtTheConfiguredCapAnIdleConnectionMakesRoomAndTheNextIsClosed)
{
    LabFolder lab;
    lab.setSetting("MaxConnections", "1");
    const unsigned short port = freePort();
    lab.init({ "--port", std::to_string(port), "--user", "ann", "--password", "pw1" });
    PellidorProcess process(lab.env());
    ASSERT_TRUE(process.waitListening(port));

    using tcp = boost::asio::ip::tcp;
    boost::asio::io_context io;
    const tcp::endpoint server(boost::asio::ip::make_address("127.0.0.1"), port);
    // Once its request is answered, the held connection is surely the one the server counts.
    // The probe that saw the port listening may still hold the one place for a moment, so
    // the held connection may be refused at first.
    auto askForRoot = [](tcp::socket& socket, Response& answer, boost::system::error_code& error) {
        http::request<http::string_body> request { http::verb::get, "/", 11 };
        request.set(http::field::host, "127.0.0.1");
        http::write(socket, request, error);
        boost::beast::flat_buffer buffer;
        if (!error)
            http::read(socket, buffer, answer, error);
    };
    tcp::socket held(io);
    Response answer;
    for (int attempt = 0; attempt < 50; ++attempt) {
        boost::system::error_code error;
        held = tcp::socket(io);
        held.connect(server, error);
        if (!error)
            askForRoot(held, answer, error);
        if (!error)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(answer.keep_alive());

    // The held connection, idle after its answer, makes room for a newcomer; the newcomer has
    // not asked yet, so the connection after it is beyond the cap and closed without an answer.
    // The extra one connects only once the held one is gone: until the server has taken the
    // newcomer, which of two fresh connections it takes first is not the test's to say (under
    // Wine it is not always the first to connect).
    // Which of the streams the server closes first, or -1 when it closes none within 5 s (a
    // connection kept open is the fault, not a hang).
    auto firstClosed = [&](std::initializer_list<std::reference_wrapper<boost::beast::tcp_stream>> streams) {
        int first = -1;
        std::vector<char> bytes(streams.size());
        auto cancelAll = [&] {
            for (boost::beast::tcp_stream& stream : streams)
                stream.cancel();
        };
        int which = 0;
        for (boost::beast::tcp_stream& stream : streams) {
            stream.expires_after(std::chrono::seconds(5));
            stream.async_read_some(boost::asio::buffer(&bytes[static_cast<std::size_t>(which)], 1),
                [&, which](boost::system::error_code ec, std::size_t) {
                    if (first == -1 && (ec == boost::asio::error::eof || ec == boost::asio::error::connection_reset))
                        first = which;
                    cancelAll();
                });
            ++which;
        }
        io.restart();
        io.run();
        for (boost::beast::tcp_stream& stream : streams)
            stream.expires_never();
        return first;
    };
    // The server lists the held connection as idle once the write of its answer has completed
    // on its side, which may be a moment after the answer arrived here; a newcomer in that
    // moment finds no room and is closed, while the held one stays. Such a newcomer tries again.
    boost::beast::tcp_stream heldStream(std::move(held));
    std::optional<boost::beast::tcp_stream> newcomer;
    int closedFirst = 1;
    for (int attempt = 0; attempt < 20 && closedFirst == 1; ++attempt) {
        if (attempt > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        newcomer.emplace(io);
        newcomer->connect(server);
        closedFirst = firstClosed({ heldStream, *newcomer });
    }
    EXPECT_EQ(closedFirst, 0) << "the idle connection made room";
    boost::beast::tcp_stream extra(io);
    extra.connect(server);
    EXPECT_EQ(firstClosed({ extra }), 0) << "the connection beyond the cap is closed without an answer";
    Response newcomerAnswer;
    boost::system::error_code error;
    askForRoot(newcomer->socket(), newcomerAnswer, error);
    EXPECT_FALSE(error) << error.message();
    EXPECT_EQ(newcomerAnswer.result(), http::status::unauthorized);
}

TEST(PellidorTest, ExitEndsTheSessionWithItsText)
{
    Server server({ "--user", "ann", "--password", "pw1" });
    ASSERT_TRUE(server.ready);
    const std::string url = login(server.port, "ann:pw1");
    const Response page = request(server.port, http::verb::get, url, std::string("ann:pw1"));
    const auto at = page.body().find("name=\"__page\" value=\"") + 21;
    const std::string serial = page.body().substr(at, page.body().find('"', at) - at);

    const Response closed = request(server.port, http::verb::post, url, std::string("ann:pw1"),
        "__page=" + serial + "&__control=IWbtnExit&__event=click");
    EXPECT_EQ(closed.result(), http::status::ok);
    EXPECT_NE(closed.body().find("<p id=\"message\">Quorvel Lab Web - Session Closed</p>"), std::string::npos);
    EXPECT_EQ(request(server.port, http::verb::get, url, std::string("ann:pw1")).result(), http::status::not_found);
}

TEST(PellidorTest, SessionEndsAfterItsIdleTime)
{
    LabFolder lab;
    lab.setSetting("SessionTimeoutSeconds", "1");
    const unsigned short port = freePort();
    lab.init({ "--port", std::to_string(port), "--user", "ann", "--password", "pw1" });
    PellidorProcess process(lab.env());
    ASSERT_TRUE(process.waitListening(port));

    const std::string url = login(port, "ann:pw1");
    ASSERT_EQ(request(port, http::verb::get, url, std::string("ann:pw1")).result(), http::status::ok);
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    const Response expired = request(port, http::verb::get, url, std::string("ann:pw1"));
    EXPECT_EQ(expired.result(), http::status::not_found);
    EXPECT_NE(expired.body().find("<a href=\"/\">"), std::string::npos);
}

// SIGTERM on Linux, the program's stop event on Windows (where the service manager's own stop
// is WindowsService_test's).
TEST(PellidorTest, TellsItIsReadyAndStopsWhenAsked)
{
#ifndef _WIN32
    testsupport::TempDir dir;
    const std::string socketPath = dir.file("notify");
    const int notify = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    socketPath.copy(address.sun_path, sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(notify, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    timeval wait { 10, 0 };
    ::setsockopt(notify, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);

    Server server({ "--user", "ann", "--password", "pw1" }, { { "NOTIFY_SOCKET", socketPath } });
    ASSERT_TRUE(server.ready);
    char message[256] = {};
    const ssize_t got = ::recv(notify, message, sizeof message - 1, 0);
    ::close(notify);
    EXPECT_EQ(std::string(message, got > 0 ? static_cast<std::size_t>(got) : 0), "READY=1");
#else
    Server server({ "--user", "ann", "--password", "pw1" });
    ASSERT_TRUE(server.ready);
#endif

    // An open session and an idle kept-alive connection must not hold the stop up.
    ASSERT_FALSE(login(server.port, "ann:pw1").empty());
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket idle(io);
    idle.connect({ boost::asio::ip::make_address("127.0.0.1"), server.port });

    server.process->signal(SIGTERM);
    EXPECT_EQ(server.process->waitExit(std::chrono::milliseconds(5000)), std::optional<int>(0));
}

TEST(PellidorTest, PortInUseEndsTheProgramWithAFailure)
{
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor holder(io, { boost::asio::ip::make_address("127.0.0.1"), 0 });
    const unsigned short port = holder.local_endpoint().port();
    LabFolder lab;
    lab.init({ "--port", std::to_string(port), "--user", "ann", "--password", "pw1" });
    const RunResult result = run({ servertest::pellidorPath() }, lab.env());
    EXPECT_NE(result.exitCode, 0);
    EXPECT_NE(result.err.find("cannot listen on port " + std::to_string(port) + " (127.0.0.1)"), std::string::npos)
        << result.err;
}

#ifndef _WIN32
// The exception log beside the program, from a copy of Pellidor in a folder of its own: its
// header gives the machine's memory in MiB, and its dates follow the environment's LC_TIME as
// the pages' dates do (a German locale compiled for the test writes "16.12.2026 10:44:30").
// Not under Wine: the test compiles that locale with localedef and reads the memory with
// sysinfo; a Windows program's dates follow the user's regional settings instead.
TEST(PellidorTest, ExceptionLogGivesMemoryInMiBAndDatesInTheRegionalFormat)
{
    testsupport::TempDir programDir;
    const std::string program = programDir.file("Pellidor");
    std::filesystem::copy_file(servertest::pellidorPath(), program);
    const std::string locales = programDir.file("locales");
    std::filesystem::create_directory(locales);
    const RunResult localedef
        = run({ "/usr/bin/localedef", "-i", "de_DE", "-f", "ISO-8859-1", locales + "/de_DE.ISO-8859-1" });
    ASSERT_EQ(localedef.exitCode, 0) << "the locales package (scripts/install-deps) has de_DE: " << localedef.err;

    // A password that does not decipher is logged; the port in use then ends the program.
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor holder(io, { boost::asio::ip::make_address("127.0.0.1"), 0 });
    LabFolder lab;
    lab.init({ "--port", std::to_string(holder.local_endpoint().port()) });
    lab.execute("update web_tbl set web2 = 'not*Base64!';");
    EnvChanges env = lab.env();
    env["LOCPATH"] = locales;
    env["LC_TIME"] = "de_DE.ISO-8859-1";
    env["LC_ALL"] = std::nullopt;
    const RunResult result = run({ program }, env);
    EXPECT_NE(result.exitCode, 0);

    const std::string log = testsupport::readFile(programDir.file("WebException.txt"));
    struct sysinfo machine { };
    ASSERT_EQ(::sysinfo(&machine), 0);
    const auto mebibytes = static_cast<unsigned long long>(machine.totalram) * machine.mem_unit / (1024 * 1024);
    EXPECT_NE(log.find("\r\nMemory: " + std::to_string(mebibytes) + " MiB\r\n"), std::string::npos) << log;
    EXPECT_TRUE(std::regex_search(log, std::regex("Date and time: \\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d\r\n")))
        << log;
    EXPECT_NE(log.find("cannot be deciphered"), std::string::npos) << log;
}
#endif

} // namespace
