#include "tests/support/ServerFixture.h"

#include "platform/RegistryFile.h"
#include "store/CppSQLite3DB.h"
#include "store/DatabaseLocation.h"
#include "store/PasswordCipher.h"
#include "store/ProgramSettings.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace servertest {

namespace {

std::vector<std::string> environmentWith(const EnvChanges& changes)
{
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        const auto eq = text.find('=');
        if (eq != std::string::npos)
            variables[text.substr(0, eq)] = text.substr(eq + 1);
    }
    for (const auto& [name, value] : changes) {
        if (value)
            variables[name] = *value;
        else
            variables.erase(name);
    }
    std::vector<std::string> out;
    for (const auto& [name, value] : variables)
        out.push_back(name + "=" + value);
    return out;
}

std::vector<char*> pointers(std::vector<std::string>& texts)
{
    std::vector<char*> out;
    for (auto& text : texts)
        out.push_back(text.data());
    out.push_back(nullptr);
    return out;
}

pid_t spawn(std::vector<std::string> argv, const EnvChanges& env, const std::string& outPath = {},
    const std::string& errPath = {})
{
    std::vector<std::string> environment = environmentWith(env);
    auto argvPointers = pointers(argv);
    auto envPointers = pointers(environment);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!outPath.empty())
        posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!errPath.empty())
        posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    const int error = ::posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, argvPointers.data(), envPointers.data());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        throw std::runtime_error("cannot start " + argv[0]);
    return pid;
}

int exitCodeOf(int status)
{
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace

unsigned short freePort()
{
    asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    return acceptor.local_endpoint().port();
}

RunResult run(const std::vector<std::string>& argv, const EnvChanges& env)
{
    testsupport::TempDir capture;
    const pid_t pid = spawn(argv, env, capture.file("out"), capture.file("err"));
    int status = 0;
    // A program that should have ended but serves instead is stopped rather than waited for.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return { exitCodeOf(status), testsupport::readFile(capture.file("out")),
        testsupport::readFile(capture.file("err")) };
}

LabFolder::LabFolder()
    : registry_(dir_.file("registry.reg"))
{
    setSetting("ListenAddress", "127.0.0.1");
    // Every client of a test comes from 127.0.0.1, many users at once in some; the tests of the
    // cap set it themselves.
    setSetting("MaxConnectionsPerAddress", "100000");
    // The server's own history and trail stay in the test's folder.
    setSetting("StateDirectory", dir_.file("state"));
}

void LabFolder::init(const std::vector<std::string>& options)
{
    std::vector<std::string> argv = { LABSIM_PATH, "init", databaseDir() };
    argv.insert(argv.end(), options.begin(), options.end());
    const RunResult result = run(argv, env());
    if (result.exitCode != 0)
        throw std::runtime_error("labsim init failed: " + result.err);
}

void LabFolder::setSetting(const std::string& name, const std::string& value, const std::string& subkey)
{
    auto registry = platform::RegistryFile::load(registry_);
    registry.writeString(subkey.empty() ? std::string(store::kLabWebKey) : store::kLabWebKey + ("\\" + subkey), name, value);
    registry.save(registry_);
}

void LabFolder::execute(const std::string& sql)
{
    store::CppSQLite3DB db;
    db.openDatabase(databaseDir() + "/Tamsel.sqb");
    db.runStatement(sql.c_str());
    db.closeDatabase();
}

void LabFolder::registerEmptyInstallPath()
{
    auto registry = platform::RegistryFile::load(registry_);
    registry.writeString(store::kAppPathsKey, "Path", dir_.path() + "/");
    registry.save(registry_);
}

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv, const EnvChanges& env)
    : pid_(spawn(argv, env, capture_.file("out"), capture_.file("err")))
{
}

BackgroundProcess::~BackgroundProcess()
{
    if (exitCode_)
        return;
    signal(SIGTERM);
    if (!waitExit(std::chrono::seconds(10))) {
        signal(SIGKILL);
        waitExit(std::chrono::seconds(10));
    }
}

void BackgroundProcess::signal(int signalNumber)
{
    if (!exitCode_)
        ::kill(pid_, signalNumber);
}

std::optional<int> BackgroundProcess::waitExit(std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!exitCode_) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            exitCode_ = exitCodeOf(status);
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return exitCode_;
}

bool BackgroundProcess::waitForOutput(const std::string& text, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (output().find(text) == std::string::npos) {
        if (waitExit(std::chrono::milliseconds(0)) || std::chrono::steady_clock::now() >= deadline)
            return output().find(text) != std::string::npos;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::string BackgroundProcess::output() const
{
    return testsupport::readFile(capture_.file("out"));
}

std::string BackgroundProcess::errorOutput() const
{
    return testsupport::readFile(capture_.file("err"));
}

namespace {

std::vector<std::string> pellidorCommand(std::vector<std::string> arguments, const std::vector<std::string>& launcher)
{
    arguments.insert(arguments.begin(), PELLIDOR_PATH);
    arguments.insert(arguments.begin(), launcher.begin(), launcher.end());
    return arguments;
}

} // namespace

PellidorProcess::PellidorProcess(
    const EnvChanges& env, std::vector<std::string> arguments, const std::vector<std::string>& launcher)
    : BackgroundProcess(pellidorCommand(std::move(arguments), launcher), env)
{
}

bool BackgroundProcess::waitListening(unsigned short port)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        if (waitExit(std::chrono::milliseconds(0)))
            return false;
        asio::io_context io;
        tcp::socket socket(io);
        boost::system::error_code ec;
        socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
        if (!ec)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

Response request(unsigned short port, http::verb method, const std::string& target,
    const std::optional<std::string>& userAndPassword, const std::string& body)
{
    return requestWith(port, method, target, userAndPassword, {}, body);
}

Response requestWith(unsigned short port, http::verb method, const std::string& target,
    const std::optional<std::string>& userAndPassword, const std::map<std::string, std::string>& headers,
    const std::string& body)
{
    http::request<http::string_body> request { method, target, 11 };
    request.set(http::field::host, "127.0.0.1");
    if (userAndPassword)
        request.set(http::field::authorization, "Basic " + store::encodeBase64(*userAndPassword));
    for (const auto& [name, value] : headers)
        request.set(name, value);
    if (method == http::verb::post) {
        request.set(http::field::content_type, "application/x-www-form-urlencoded");
        request.body() = body;
    }
    request.prepare_payload();

    // Asynchronous, because only then does the deadline hold: a server that never answers
    // fails the test instead of holding it.
    asio::io_context io;
    boost::beast::tcp_stream stream(io);
    boost::beast::flat_buffer buffer;
    Response response;
    boost::system::error_code failure;
    stream.expires_after(std::chrono::minutes(1));
    stream.async_connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), [&](boost::system::error_code ec) {
        if (ec)
            return void(failure = ec);
        http::async_write(stream, request, [&](boost::system::error_code writeError, std::size_t) {
            if (writeError)
                return void(failure = writeError);
            http::async_read(stream, buffer, response,
                [&](boost::system::error_code readError, std::size_t) { failure = readError; });
        });
    });
    io.run();
    if (failure)
        throw boost::system::system_error(failure, "request " + target);
    return response;
}

std::string login(unsigned short port, const std::string& userAndPassword)
{
    const Response response = request(port, http::verb::get, "/", userAndPassword);
    if (response.result() != http::status::see_other)
        return {};
    return std::string(response[http::field::location]);
}

} // namespace servertest
