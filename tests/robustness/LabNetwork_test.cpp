// The server on a shared lab network, tried as an attacker and as an operator would, against
// a real Pellidor and labsim: no silent fallback to the default login at start-up, HTTPS,
// throttled logins, one client that cannot take the server, cross-site requests, SIGHUP,
// honest pages after a failed request, the device list's timer, and quiet logs.
// Linux only (tests/robustness/CMakeLists.txt): it lowers the open-file limit, sends SIGHUP
// and makes its certificates with the openssl program.
#include "store/CppSQLite3DB.h"
#include "store/PasswordCipher.h"
#include "tests/robustness/DatabaseProbe.h"
#include "tests/robustness/RawHttp.h"
#include "tests/robustness/Sessions.h"
#include "tests/support/ServerProgress.h"
#include "tests/support/TestCertificates.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <future>
#include <iostream>
#include <map>
#include <optional>
#include <sys/resource.h>
#include <thread>

using namespace robustness;
using namespace std::chrono_literals;
using pagetest::ServedPage;
using Clock = std::chrono::steady_clock;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

using Settings = std::map<std::string, std::string>;

// A lab folder with the fixed scenario's rows and the settings given, and a Pellidor started
// on it when the test says so: user "user", password "pw".
struct Lab {
    // The members are initialised before this body runs, so the port chosen below can already be
    // written into the folder. labsim must exit with 0 here, or the constructor throws and the
    // case never starts on a half-filled database. The settings go in while no server runs yet,
    // because Pellidor reads them as it starts.
    explicit Lab(const Settings& settings = {})
    {
        lab.init({ "--port", std::to_string(port), "--user", "user", "--password", "pw" });
        const auto filled = servertest::run(
            { servertest::labsimPath(), "run", lab.databaseDir(), "--scenario", "fixed", "--ticks", "0" }, lab.env());
        if (filled.exitCode != 0)
            throw std::runtime_error("labsim run failed: " + filled.err);
        for (const auto& [name, value] : settings)
            lab.setSetting(name, value);
    }
    // Kept apart from the constructor so that a test can lock, damage or edit the database first.
    // The reference stays valid until start() is called again or the Lab ends, since emplace
    // destroys the process held before.
    servertest::PellidorProcess& start()
    {
        servertest::EnvChanges env = lab.env();
        env["LC_ALL"] = "C";
        env["JOURNAL_STREAM"] = std::nullopt; // the log lines come on standard error
        process.emplace(env);
        return *process;
    }
    std::string database() const { return lab.databaseDir() + "/Tamsel.sqb"; }
    // Lines of the server's standard error that hold the text.
    int logged(const std::string& text) const
    {
        const std::string err = process->errorOutput();
        int lines = 0;
        // The search counts occurrences that do not overlap, so a text found twice in one line
        // counts twice. The text must not be empty, as the position would then never advance, and
        // start() must have run, because process is read without a check.
        for (std::size_t at = err.find(text); at != std::string::npos; at = err.find(text, at + text.size()))
            ++lines;
        return lines;
    }
    // Waits until a line of the server's standard error holds the text.
    bool waitLogged(const std::string& text) const
    {
        return testsupport::eventually([&] { return logged(text) > 0; });
    }

    // Members are destroyed in reverse order, so the process object goes before the folder that
    // its server works in. Keep process declared last.
    servertest::LabFolder lab;
    unsigned short port = servertest::freePort();
    std::optional<servertest::PellidorProcess> process;
};

// Returns once labsim has printed "locked", so whatever the caller does next meets the lock. A
// failure is added rather than asserted, because ASSERT macros need a void function; the caller
// therefore carries on even without the lock.
std::unique_ptr<servertest::BackgroundProcess> holdLock(const Lab& lab, int seconds)
{
    auto lock = std::make_unique<servertest::BackgroundProcess>(
        std::vector<std::string> { servertest::labsimPath(), "lock", lab.lab.databaseDir(), "--seconds", std::to_string(seconds) },
        lab.lab.env());
    if (!lock->waitForOutput("locked", 20s))
        ADD_FAILURE() << "labsim did not take the lock: " << lock->errorOutput();
    return lock;
}

int status(const servertest::Response& response)
{
    // result_int() gives the number as received, even for a code that Beast has no name for. A
    // default-constructed response reads as 200.
    return static_cast<int>(response.result_int());
}

// A GET over IPv6 loopback, the address of another user than the tests' 127.0.0.1.
int statusOverIpv6(unsigned short port, const std::string& target)
{
    // Failures to connect, write or read throw, which lets the idle-connections test use one call
    // as its probe for ::1. The socket closes on return, so no connection is left open.
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(asio::ip::make_address("::1"), port));
    http::request<http::string_body> request { http::verb::get, target, 11 };
    // An IPv6 literal in a Host header has to stand in brackets.
    request.set(http::field::host, "[::1]");
    request.set(http::field::authorization, "Basic " + store::encodeBase64(pagetest::kCredentials));
    http::write(socket, request);
    boost::beast::flat_buffer buffer;
    Response response;
    http::read(socket, buffer, response);
    return status(response);
}

struct Case {
    const char* what;
    std::function<void()> run;
};

// ---- 1. No silent fallback to the default login ----

void lockedDatabaseAtStart()
{
    // The 60 seconds of retrying far outlast the 8 seconds of the lock, so the start has to
    // succeed in the end, and only after it has waited.
    Lab lab(Settings { { "SettingsRetrySeconds", "60" } });
    const auto lock = holdLock(lab, 8);
    auto& server = lab.start();
    // The first read of the settings has met the lock, and the server has chosen to wait.
    ASSERT_TRUE(lab.waitLogged("cannot read the settings of " + lab.database() + " (")) << server.errorOutput();
    EXPECT_FALSE(servertest::accepts(lab.port)) << "serving before its settings could be read";
    // A wait of zero only asks whether the process has ended by now.
    EXPECT_FALSE(server.waitExit(0ms));
    ASSERT_TRUE(server.waitListening(lab.port)) << server.errorOutput();
    // login() gives an empty string for a refusal. Both logins are tried, since either result
    // alone would also fit a server that refuses or admits everybody.
    EXPECT_EQ(servertest::login(lab.port, "user:quillmax"), "") << "the default login was admitted";
    EXPECT_NE(servertest::login(lab.port, "user:pw"), "");
    EXPECT_GE(lab.logged("cannot read the settings of " + lab.database()), 1) << server.errorOutput();
}

void damagedDatabaseAtStart()
{
    // Short retrying keeps the case quick: this file stays unreadable however often it is read, so
    // the server gives up and exits with 1.
    Lab lab(Settings { { "SettingsRetrySeconds", "2" } });
    // Overwritten only after the Lab has been built, because filling the folder needs a working
    // database. The text lacks the header that SQLite files begin with, so SQLite does not accept
    // it.
    testsupport::writeFile(lab.database(), "not a database" + std::string(4096, '.'));
    auto& server = lab.start();
    EXPECT_EQ(server.waitExit(30s), 1);
    EXPECT_FALSE(servertest::accepts(lab.port));
    EXPECT_EQ(lab.logged("not serving without them"), 1) << server.errorOutput();
}

void undecipherablePassword()
{
    Lab lab;
    // The characters * and ! are outside the Base64 alphabet, so decoding fails. Unlike a damaged
    // database this does not stop the start: the server listens, reports the password once and
    // refuses even the login that was right before.
    lab.lab.execute("update web_tbl set web2 = 'not*Base64!';");
    auto& server = lab.start();
    ASSERT_TRUE(server.waitListening(lab.port)) << server.errorOutput();
    EXPECT_EQ(lab.logged("cannot be deciphered"), 1) << server.errorOutput();
    EXPECT_EQ(servertest::login(lab.port, "user:pw"), "");
}

// ---- 2. HTTPS ----

servertest::RunResult curl(const std::vector<std::string>& arguments)
{
    // --include puts the response headers into the output, where the tests look for the status
    // line and header fields. --silent with --show-error leaves only real errors on standard
    // error, and --max-time bounds a server that hangs.
    std::vector<std::string> argv { "/usr/bin/curl", "--silent", "--show-error", "--include", "--max-time", "30" };
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return servertest::run(argv);
}

// A TLS handshake of a client that offers TLS 1.1 at most; the error it ends with, or "".
std::string handshakeOfAnOldClient(unsigned short port)
{
    asio::ssl::context context(asio::ssl::context::tls_client);
    // At OpenSSL's higher security levels the client itself may give up on TLS 1.1. The handshake
    // would then fail without the server having refused anything, and the test would pass for the
    // wrong reason.
    SSL_CTX_set_security_level(context.native_handle(), 0); // this client would speak TLS 1.1
    SSL_CTX_set_min_proto_version(context.native_handle(), TLS1_1_VERSION);
    SSL_CTX_set_max_proto_version(context.native_handle(), TLS1_1_VERSION);
    // With verification on, the throwaway authority would end the handshake too, and hide whether
    // the protocol version was refused.
    context.set_verify_mode(asio::ssl::verify_none);
    asio::io_context io;
    asio::ssl::stream<tcp::socket> stream(io, context);
    // This connect throws, while the handshake below reports through ec. A server that is not
    // listening is thus an exception and is not mistaken for a refusal of the old protocol.
    stream.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    boost::system::error_code ec;
    stream.handshake(asio::ssl::stream_base::client, ec);
    return ec ? ec.message() : "";
}

void https()
{
    Lab lab;
    const testsupport::TestCertificateAuthority authority(lab.lab.dir().path());
    const auto server = authority.issue("server");
    const unsigned short redirect = servertest::freePort();
    lab.lab.setSetting("CertificateFile", server.certificate);
    lab.lab.setSetting("PrivateKeyFile", server.privateKey);
    lab.lab.setSetting("RedirectPort", std::to_string(redirect));
    auto& process = lab.start();
    ASSERT_TRUE(process.waitListening(lab.port)) << process.errorOutput();

    const std::string address = "https://localhost:" + std::to_string(lab.port) + "/";
    const std::string resolve = "localhost:" + std::to_string(lab.port) + ":127.0.0.1";
    const auto start
        = curl({ "--cacert", authority.certificateFile(), "--resolve", resolve, "-u", "user:pw", address });
    EXPECT_EQ(start.exitCode, 0) << start.err << "\nthe server's log:\n" << process.errorOutput();
    // rfind with position 0 can match only at the very start, so this is a "begins with" test.
    // Without --location curl stops at the first answer, which is the 303 itself.
    EXPECT_EQ(start.out.rfind("HTTP/1.1 303", 0), 0u) << start.out;
    EXPECT_NE(start.out.find("Strict-Transport-Security: max-age=31536000"), std::string::npos) << start.out;
    // Here curl follows the redirect and the output holds the headers of each answer on the way,
    // so the page is searched for anywhere in it.
    const auto page = curl(
        { "--cacert", authority.certificateFile(), "--resolve", resolve, "-u", "user:pw", "--location", address });
    EXPECT_NE(page.out.find("id=\"IWDevicebox1\""), std::string::npos) << page.out.substr(0, 600);
    // A client that does not trust the authority refuses the server.
    EXPECT_NE(curl({ "--resolve", resolve, "-u", "user:pw", address }).exitCode, 0);

    EXPECT_NE(handshakeOfAnOldClient(lab.port), "") << "a TLS 1.1 client was served";
    // The server may close or send a TLS alert, so some bytes are allowed, as long as they do not
    // begin an HTTP response.
    const Exchange plain = sendRaw(lab.port, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", false, 1, 5s);
    EXPECT_NE(plain.received.rfind("HTTP/", 0), 0u) << "plain HTTP was served on the HTTPS port";

    // The redirect has to keep the path and the query, and to change the scheme and the port:
    // /s/0123/?x=1 asked of the redirect port must lead to the same path on lab.port over https.
    const Exchange moved = sendRaw(redirect,
        "GET /s/0123/?x=1 HTTP/1.1\r\nHost: localhost:" + std::to_string(redirect) + "\r\nConnection: close\r\n\r\n");
    const Responses redirected = parseResponses(moved.received);
    ASSERT_EQ(redirected.responses.size(), 1u) << moved.received;
    // 308 makes a client repeat the same method and body at the new address, where 301 or 302 may
    // turn a POST into a GET.
    EXPECT_EQ(status(redirected.responses[0]), 308);
    EXPECT_EQ(redirected.responses[0][http::field::location],
        "https://localhost:" + std::to_string(lab.port) + "/s/0123/?x=1");
}

// A copy of a PEM key protected by the pass phrase.
std::string protectedCopy(const std::string& keyFile, const std::string& passphrase)
{
    // The copy lies beside the key, so a second call for the same key overwrites the first copy.
    // An empty string is returned when reading or writing fails. The key given must not be
    // protected itself: with no callback, OpenSSL would ask for its pass phrase on the terminal.
    const std::string copy = keyFile + ".protected.pem";
    FILE* in = std::fopen(keyFile.c_str(), "rb");
    EVP_PKEY* key = in ? PEM_read_PrivateKey(in, nullptr, nullptr, nullptr) : nullptr;
    if (in)
        std::fclose(in);
    FILE* out = std::fopen(copy.c_str(), "wb");
    // With neither a key string nor a callback, OpenSSL takes the last argument as a
    // null-terminated pass phrase. The const_cast only fits the void pointer parameter; the phrase
    // is not written to.
    const bool written = key && out
        && PEM_write_PrivateKey(out, key, EVP_aes_256_cbc(), nullptr, 0, nullptr, const_cast<char*>(passphrase.c_str()))
            == 1;
    if (out)
        std::fclose(out);
    // Freeing a null key does nothing, so the path on which reading failed needs no branch.
    EVP_PKEY_free(key);
    return written ? copy : std::string();
}

void unusableCertificates()
{
    testsupport::TempDir folder;
    const testsupport::TestCertificateAuthority authority(folder.path());
    // The two durations are offsets from now for the start and end of validity: this one ran from
    // two days ago until yesterday, the next runs from tomorrow until the day after.
    const auto expired = authority.issue("expired", -48h, -24h);
    const auto notYet = authority.issue("later", 24h, 48h);
    const auto good = authority.issue("good");
    const auto other = authority.issue("other");
    // Each row has one thing wrong and the rest sound, so the message told can come only from
    // that. The mismatched row, for instance, joins two valid pairs crosswise.
    const struct {
        const char* what;
        std::string certificate, key;
        const char* told;
    } certificates[] = {
        { "expired", expired.certificate, expired.privateKey, "expired on" },
        { "not valid yet", notYet.certificate, notYet.privateKey, "is not valid before" },
        { "another certificate's key", good.certificate, other.privateKey, "does not belong to the certificate" },
        { "no such file", folder.file("missing.pem"), good.privateKey, "cannot read the certificate" },
        // Never a prompt on a terminal that nobody watches.
        { "a key with a pass phrase, and none given", good.certificate, protectedCopy(good.privateKey, "lab phrase"),
            "is protected by a pass phrase" },
    };
    for (const auto& c : certificates) {
        SCOPED_TRACE(c.what);
        // A fresh Lab for each row gives it its own log, so the count of one below is not
        // disturbed by earlier rows. The certificates lie in folder, which outlives them all.
        Lab lab(Settings { { "CertificateFile", c.certificate }, { "PrivateKeyFile", c.key } });
        auto& process = lab.start();
        EXPECT_EQ(process.waitExit(30s), 1);
        EXPECT_EQ(lab.logged(c.told), 1) << process.errorOutput();
        EXPECT_FALSE(servertest::accepts(lab.port)) << "fell back to plain HTTP";
        // A start that fails says so in the file beside the program too.
        const std::string startErrors = std::filesystem::path(servertest::pellidorPath()).replace_extension(".err").string();
        // Only presence is asked for here, not a count: this file lies beside the program and not
        // in the Lab, so it is not fresh for each row.
        EXPECT_NE(testsupport::readFile(startErrors).rfind(c.told), std::string::npos);
    }

    // With its pass phrase in PrivateKeyPassphraseFile, the key serves.
    const std::string phrase = folder.file("phrase.txt");
    // The line break is not part of the phrase that the key was protected with, so the server
    // serves only if it leaves the line break off.
    testsupport::writeFile(phrase, "lab phrase\n");
    Lab lab(Settings { { "CertificateFile", good.certificate },
        { "PrivateKeyFile", protectedCopy(good.privateKey, "lab phrase") }, { "PrivateKeyPassphraseFile", phrase } });
    auto& process = lab.start();
    EXPECT_TRUE(process.waitListening(lab.port)) << process.errorOutput();
}

// ---- 3. Logins that cannot be guessed at speed ----

void wrongPasswordsFromOneAddress()
{
    Lab lab;
    auto& server = lab.start();
    ASSERT_TRUE(server.waitListening(lab.port)) << server.errorOutput();
    std::map<int, int> statuses;
    // Each attempt uses another password, wrong0 to wrong199, as someone guessing would, so
    // throttling cannot rest on seeing the same one again.
    for (int i = 0; i < 200; ++i)
        ++statuses[status(servertest::request(lab.port, http::verb::get, "/", "user:wrong" + std::to_string(i)))];
    std::cout << "200 wrong passwords: " << statuses[401] << " refused, " << statuses[429] << " throttled\n";
    EXPECT_GE(statuses[401], 5);
    EXPECT_LE(statuses[401], 15); // a slow machine lets a few refusals run out meanwhile
    // The sum shows that no attempt got any other status, such as an admission or a server error.
    EXPECT_EQ(statuses[401] + statuses[429], 200);

    // Meanwhile the right password waits as well: it is a guess like the others.
    servertest::Response refused;
    // The default response reads as 200, so at least one request is sent; the loop stops at the
    // first 429, whose Retry-After is needed below.
    for (int i = 0; i < 20 && status(refused) != 429; ++i)
        refused = servertest::request(lab.port, http::verb::get, "/", "user:pw");
    ASSERT_EQ(status(refused), 429);
    const int wait = std::stoi(std::string(refused[http::field::retry_after]));
    EXPECT_GE(wait, 1);
    // Retry-After counts whole seconds, so the extra half second keeps the login from landing just
    // before the wait is over.
    std::this_thread::sleep_for(std::chrono::seconds(wait) + 500ms);
    EXPECT_NE(servertest::login(lab.port, "user:pw"), "");
    // The login that passed ended the count.
    EXPECT_EQ(status(servertest::request(lab.port, http::verb::get, "/", "user:wrong")), 401);
    // One line has to do for the whole burst, and the single wrong login after the success must
    // not add another.
    EXPECT_EQ(lab.logged("failed logins in a row from 127.0.0.1"), 1) << server.errorOutput();
}

// ---- 4. One client cannot take the server ----

void idleConnectionsFromOneAddress()
{
    Lab lab(Settings { { "ListenAddress", "127.0.0.1,::1" }, { "MaxConnectionsPerAddress", "64" } });
    auto& server = lab.start();
    ASSERT_TRUE(server.waitListening(lab.port)) << server.errorOutput();
    // Probed before the many connections are opened, so that a machine without ::1 skips at once.
    try {
        statusOverIpv6(lab.port, "/assets/page.css");
    } catch (const std::exception& e) {
        GTEST_SKIP() << "no IPv6 loopback (::1) here (" << e.what()
                     << "): the other user cannot come from another address than 127.0.0.1";
    }

    rlimit files {};
    ::getrlimit(RLIMIT_NOFILE, &files);
    // Raises the soft limit as far as an ordinary process may, since each idle connection takes a
    // descriptor here. It is not lowered again, so it holds for the rest of this test process.
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
    // Spares 200 descriptors for everything else: a limit of 1024 gives 824 connections, one of
    // 4096 gives the full 2000. The comparison comes first because the type is unsigned and a
    // limit below 200 would wrap round to a huge number.
    const std::size_t wanted = std::min<std::size_t>(2000, files.rlim_cur > 200 ? files.rlim_cur - 200 : 0);
    asio::io_context io;
    std::vector<tcp::socket> idle;
    for (std::size_t i = 0; i < wanted; ++i) {
        idle.emplace_back(io);
        boost::system::error_code ec;
        // Errors are left in ec on purpose, as a refused connection must not end the loop. The
        // sockets stay open in idle until the function returns, which keeps the address at its
        // limit during the checks below.
        idle.back().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), lab.port), ec);
    }
    // The address holds its 64 places; one more connection from it is closed unanswered.
    const Exchange more = sendRaw(lab.port,
        "GET /assets/page.css HTTP/1.1\r\nHost: 127.0.0.1\r\n" + authorizationLine(pagetest::kCredentials) + "\r\n",
        false, 1, 10s);
    // The request carries valid credentials and asks for a file that exists, so an empty answer is
    // not the result of a bad request.
    EXPECT_TRUE(more.received.empty()) << more.received.substr(0, 100);

    const auto begun = Clock::now();
    int served = 0;
    for (const char* target : { "/assets/page.css", "/assets/background.jpg", "/assets/page.js" })
        served += statusOverIpv6(lab.port, target) == 200;
    // The time is only printed; the test judges by the three files having been served, since speed
    // depends on the machine.
    const std::chrono::duration<double, std::milli> took = Clock::now() - begun;
    std::cout << idle.size() << " idle connections from 127.0.0.1: another address loaded 3 files in " << took.count()
              << " ms\n";
    EXPECT_EQ(served, 3);
}

// Forty observer pages of the slots, more than the server has page workers.
std::vector<ServedPage> observers(unsigned short port)
{
    std::vector<ServedPage> pages;
    // Spreads the pages over slots 1 to 6: i = 0 opens slot 1, i = 5 slot 6, i = 6 slot 1 again,
    // and the last, i = 39, slot 4.
    for (int i = 0; i < 40; ++i)
        pages.push_back(openObserver(port, 1 + i % 6));
    return pages;
}

// Submits an event of each page at once; when the first answer came.
struct Clicks {
    std::vector<std::future<Clock::time_point>> answered;
    // Waits for every answer, not just the earliest, but compares times that each thread took
    // itself, so the order of waiting does not matter. Call it once only, because get() empties a
    // future. An exception thrown by a click comes out here.
    Clock::time_point first()
    {
        Clock::time_point earliest = Clock::time_point::max();
        for (auto& click : answered)
            earliest = std::min(earliest, click.get());
        return earliest;
    }
};
// launch::async is needed: a deferred task would not click until get() was called. The threads
// hold references to the pages, so the vector must stay alive and unchanged until all have
// finished. Futures from std::async wait in their destructors, so a Clicks declared after its
// pages keeps this even when an ASSERT returns early.
Clicks clickAll(std::vector<ServedPage>& pages, std::function<void(ServedPage&)> click)
{
    Clicks clicks;
    for (auto& page : pages)
        clicks.answered.push_back(std::async(std::launch::async, [&page, click] {
            click(page);
            return Clock::now();
        }));
    return clicks;
}

void lockedDatabaseDelaysNoAnswerThatNeedsNone()
{
    Lab lab;
    auto& server = lab.start();
    ASSERT_TRUE(server.waitListening(lab.port)) << server.errorOutput();
    // Opened before the lock is taken, since building these pages reads the database.
    std::vector<ServedPage> watching = observers(lab.port);

    // The outside application holds its write lock past the busy wait: every page that reads
    // waits for it.
    const auto lock = holdLock(lab, 8);
    Clicks refreshes = clickAll(watching, [](ServedPage& page) { page.submit("IWTimer1", "timer"); });
    // Without this the picture might be fetched before the refreshes had reached the server, and
    // its quick answer would prove nothing.
    ASSERT_TRUE(servertest::requestsWaiting(lab.port, pagetest::kCredentials, static_cast<long>(watching.size())));
    const auto picture = servertest::request(lab.port, http::verb::get, "/assets/background.jpg", "user:pw");
    const auto refusal = servertest::request(lab.port, http::verb::get, "/assets/page.js", "user:nope");
    // Taken before first(), which blocks until all the refreshes are done. The later comparison
    // holds only if both answers came before even the earliest page.
    const auto answered = Clock::now();
    const Clock::time_point firstPage = refreshes.first();
    EXPECT_EQ(status(picture), 200);
    EXPECT_EQ(status(refusal), 401);
    EXPECT_LT(answered, firstPage) << "a picture and a refusal waited for the database";
}

void writersWaitingOnALockLeaveReadersServed()
{
    Lab lab;
    auto& server = lab.start();
    ASSERT_TRUE(server.waitListening(lab.port)) << server.errorOutput();
    std::vector<ServedPage> pausing = observers(lab.port);
    ServedPage reader = openObserver(lab.port, 1);

    // A writer's lock: reads go on, writes wait for it in SQLite's busy wait.
    store::CppSQLite3DB holder;
    holder.openDatabase(lab.database());
    // An immediate transaction takes SQLite's write lock at once instead of at the first write, so
    // the lock stands before any click is sent.
    holder.runStatement("begin immediate transaction;");
    // A page that does not offer Pause gets a Stop instead, so each of the forty requests is one
    // that wants to write.
    Clicks pauses
        = clickAll(pausing, [](ServedPage& page) { page.submit(page.disabled("btnPause") ? "btnStop" : "btnPause"); });
    ASSERT_TRUE(servertest::requestsWaiting(lab.port, pagetest::kCredentials, static_cast<long>(pausing.size())));
    reader.submit("IWTimer1", "timer");
    const auto read = Clock::now();
    // The rollback comes after this wait, so the lock is held until every writer has been
    // answered; releasing it earlier could let a writer finish before the reader and blur the
    // comparison.
    const Clock::time_point firstPause = pauses.first();
    holder.runStatement("rollback transaction;");
    // The experiment's name shows that the reader got its slot's page, and not merely a quick
    // error.
    EXPECT_EQ(reader.text("ExperimentLabel1"), "K1-0001");
    EXPECT_LT(read, firstPause) << "the page workers were all held by the writers' busy wait";
}

// ---- 5. Cross-site requests ----

void crossSitePosts()
{
    Lab lab;
    auto& server = lab.start();
    ASSERT_TRUE(server.waitListening(lab.port)) << server.errorOutput();
    ServedPage page = openObserver(lab.port, 1);
    // The same valid body goes with every row, so the headers alone decide. The last row's 303
    // proves that the body would have worked in the refused ones too.
    const std::string body = eventBody(page, "btnStop", "click");
    const struct {
        const char* what;
        std::string headers;
        int status;
    } posts[] = {
        { "fetch metadata of another site", "Sec-Fetch-Site: cross-site\r\n", 403 },
        { "fetch metadata of a sibling site", "Sec-Fetch-Site: same-site\r\n", 403 },
        { "an origin of another site", "Origin: http://elsewhere.example\r\n", 403 },
        { "an opaque origin", "Origin: null\r\n", 403 },
        { "the page's own origin", "Origin: http://127.0.0.1\r\nSec-Fetch-Site: same-origin\r\n", 303 },
    };
    for (const auto& post : posts) {
        SCOPED_TRACE(post.what);
        const auto answer = parseResponses(sendRaw(
            lab.port, formPost(page.url(), body, authorizationLine(pagetest::kCredentials) + post.headers), false, 1)
                                               .received);
        ASSERT_EQ(answer.responses.size(), 1u);
        EXPECT_EQ(status(answer.responses[0]), post.status);
        // The table is read as well as the status, because a 403 sent after the event had run
        // would look the same to the client.
        EXPECT_EQ(statusOfSlot(lab.lab.databaseDir(), 1), post.status == 303 ? "stopped" : "running");
    }
}

// ---- 6. Signals ----

void hangUp()
{
    Lab lab;
    auto& server = lab.start();
    ASSERT_TRUE(server.waitListening(lab.port)) << server.errorOutput();
    // Unless a program handles it, SIGHUP ends the process, so a server that does nothing about it
    // would fail the checks below.
    server.signal(SIGHUP);
    // A sanitized server takes its time to get to the log.
    for (int i = 0; i < 100 && lab.logged("SIGHUP: ignored") == 0; ++i)
        std::this_thread::sleep_for(100ms);
    EXPECT_EQ(lab.logged("SIGHUP: ignored"), 1) << server.errorOutput();
    EXPECT_FALSE(server.waitExit(0ms)) << "SIGHUP ended the server";
    EXPECT_NE(servertest::login(lab.port, "user:pw"), "");
}

// ---- 7. Honest pages after a failed request ----

void failedPauseLeavesThePageAsItWas()
{
    Lab lab;
    auto& server = lab.start();
    ASSERT_TRUE(server.waitListening(lab.port)) << server.errorOutput();
    ServedPage page = openObserver(lab.port, 1);
    // Joins the activity, the enabled buttons and the timer interval into one text, such as
    // "running pause stop timer 10000", so a single comparison before and after the failed click
    // catches a change in any of them.
    const auto shown = [&page] {
        return page.text("ActivityLabel1") + (page.disabled("btnPause") ? "" : " pause")
            + (page.disabled("btnStop") ? "" : " stop") + " timer " + page.attribute("IWTimer1", "data-interval");
    };
    ASSERT_EQ(shown(), "running pause stop timer 10000");
    const auto lock = holdLock(lab, 7);
    page.submit("btnPause");
    EXPECT_TRUE(page.alert().starts_with("The database is busy; the request was not passed on. Try again.\n"
                                         "SQLITE_BUSY[5]: "))
        << page.alert();
    EXPECT_EQ(shown(), "running pause stop timer 10000");
    // Checked apart from the page, which could go on showing "running" although the request had
    // been written.
    EXPECT_EQ(statusOfSlot(lab.lab.databaseDir(), 1), "running");
}

// ---- 8. The right device after a refresh ----

void timerKeepsTheSelectedSlot()
{
    Lab lab;
    auto& server = lab.start();
    ASSERT_TRUE(server.waitListening(lab.port)) << server.errorOutput();
    ServedPage list(lab.port);
    // The index counts from 0, so 4 is slot 5, whose experiment is K5-0001. It is sent along with
    // the timer event, as a choice made in the browser but not yet opened.
    list.submit("IWTimer1", "timer", { { "IWDevicebox1", "4" } });
    EXPECT_EQ(list.selectedIndex("IWDevicebox1"), 4);
    // No selection is passed this time, so opening K5-0001 shows that the choice outlived the
    // refresh.
    list.submit("IWbtnOpen");
    EXPECT_EQ(list.text("ExperimentLabel1"), "K5-0001");
}

// ---- 9. Quiet logs ----

void repeatedWarningsAreLoggedOnceAMinute()
{
    Lab lab;
    auto& server = lab.start();
    ASSERT_TRUE(server.waitListening(lab.port)) << server.errorOutput();
    ServedPage list(lab.port);
    // Removed while the server runs and the list is already open, so each refresh below meets the
    // missing file anew.
    std::filesystem::remove(lab.database());
    for (int i = 0; i < 2001; ++i)
        list.submit("IWbtnRefresh");
    // The list has to keep its eight entries with no database to read them from.
    EXPECT_EQ(list.options("IWDevicebox1").size(), 8u);
    EXPECT_EQ(lab.logged("Can't find the database file!"), 1) << server.errorOutput().substr(0, 2000);
}

} // namespace

TEST(LabNetworkTest, EachHoleClosed)
{
    // The cases share one test but each builds its own Lab. A failed ASSERT returns only from its
    // own function, so later cases still run, whereas an exception that escapes a case ends the
    // whole test.
    const Case cases[] = {
        { "1. a locked database at start: no default login, the stored one once it reads", lockedDatabaseAtStart },
        { "1. a damaged database at start: the start fails", damagedDatabaseAtStart },
        { "1. a password that does not decipher is reported", undecipherablePassword },
        { "2. HTTPS with a throwaway authority; old TLS and plain HTTP refused; the redirect port", https },
        { "2. certificates that cannot be used are start-up errors", unusableCertificates },
        { "3. 200 wrong passwords from one address", wrongPasswordsFromOneAddress },
        { "4. a locked database delays no answer that needs none", lockedDatabaseDelaysNoAnswerThatNeedsNone },
        { "4. writers waiting on a lock leave readers served", writersWaitingOnALockLeaveReadersServed },
        { "5. cross-site POSTs run nothing", crossSitePosts },
        { "6. SIGHUP is logged and ignored", hangUp },
        { "7. a failed Pause leaves the page as it was", failedPauseLeavesThePageAsItWas },
        { "8. the timer keeps slot 5", timerKeepsTheSelectedSlot },
        { "9. a repeated warning is logged once a minute", repeatedWarningsAreLoggedOnceAMinute },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // std::endl flushes, so the name of a case that hangs is already in the output.
        std::cout << "-- " << c.what << std::endl;
        c.run();
    }
}

// Apart from the table: without an IPv6 loopback it has no other address to come from, and skips.
TEST(LabNetworkTest, TwoThousandIdleConnectionsFromOneAddressLeaveAnotherServed)
{
    // GTEST_SKIP returns only from the function it stands in, so anything added after this call
    // would still run on a machine without ::1.
    idleConnectionsFromOneAddress();
}
