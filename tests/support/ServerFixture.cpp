/*
 * Starts the programs under test as child processes, prepares the folder and registry file they
 * work from, and talks HTTP to them over 127.0.0.1. Two platform sections supply the same small
 * set of helpers (spawn, exitCodeNow, sendSignal, closeProcess), and the code after them is
 * written once on top of these. A child's output goes to files in a temporary folder, which are
 * read back as text while it runs or after it has ended. Waiting is done by asking again at short
 * intervals until a deadline. An exit code, once collected, has to be kept, because on POSIX the
 * system hands it out a single time.
 */
#include "tests/support/ServerFixture.h"

#include "platform/RegistryFile.h"
#include "platform/ServiceProcess.h"
#include "store/CppSQLite3DB.h"
#include "store/DatabaseLocation.h"
#include "store/PasswordCipher.h"
#include "store/ProgramSettings.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>

#include <csignal>
#include <cstdio>
#include <stdexcept>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves it to the program to declare this variable, so it cannot be relied on to come from
// unistd.h.
extern char** environ;
#endif

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace servertest {

namespace {

#ifdef _WIN32

std::wstring wide(const std::string& text)
{
    // The first call measures, the second fills. Lengths are passed explicitly, so no terminating
    // zero is counted in the result; empty text measures 0 and gives an empty string.
    std::wstring out(
        static_cast<std::size_t>(::MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0)), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), out.data(), int(out.size()));
    return out;
}

std::string narrow(const std::wstring& text)
{
    std::string out(static_cast<std::size_t>(
                        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr)),
        '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), int(out.size()), nullptr, nullptr);
    return out;
}

// One argument as the C runtime of the child splits its command line again.
std::wstring quotedArgument(const std::wstring& argument)
{
    // An empty argument must be quoted too, or it would vanish from the command line and shift
    // those after it.
    if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos)
        return argument;
    std::wstring out = L"\"";
    // Backslashes are held back until the next character is known, because they are special to the
    // child's parser just when a quote follows them.
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Before a quote, n backslashes become 2n+1: the doubled ones stand for themselves and the
        // last one escapes the quote. One backslash and a quote thus become three backslashes and
        // a quote. Before any other character they stay as they were.
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

// This process's environment with the changes, as CreateProcess takes it: sorted, each entry
// ended by a zero, the whole ended by another.
std::wstring environmentWith(const EnvChanges& changes)
{
    std::map<std::string, std::string> variables;
    wchar_t* block = ::GetEnvironmentStringsW();
    for (const wchar_t* entry = block; *entry; entry += std::wcslen(entry) + 1) {
        const std::string text = narrow(entry);
        // Searching from index 1 keeps the leading '=' in the name: "=C:=C:\work" splits into
        // "=C:" and "C:\work".
        const auto eq = text.find('=', 1); // entries of drive letters begin with '='
        if (eq != std::string::npos)
            variables[text.substr(0, eq)] = text.substr(eq + 1);
    }
    ::FreeEnvironmentStringsW(block);
    for (const auto& [name, value] : changes) {
        if (value)
            variables[name] = *value;
        else
            variables.erase(name);
    }
    std::wstring out;
    for (const auto& [name, value] : variables)
        out += wide(name + "=" + value) + L'\0';
    return out + L'\0';
}

HANDLE inheritableFile(const std::string& path)
{
    // The TRUE makes the handle inheritable, without which the child could not write to it. Read
    // sharing lets the test read the file while the child still has it open.
    SECURITY_ATTRIBUTES inherit { sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE };
    return ::CreateFileW(wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// A process group of its own: a Ctrl+C at the test's console is the test's alone.
HANDLE spawn(
    const std::vector<std::string>& argv, const EnvChanges& env, const std::string& outPath, const std::string& errPath)
{
    // CreateProcessW gets no separate program name below, so it takes the program from the first
    // argument of this line. It may also write into the buffer, hence data() of a string that is
    // not const.
    std::wstring command;
    for (const auto& argument : argv)
        command += (command.empty() ? L"" : L" ") + quotedArgument(wide(argument));
    std::wstring environment = environmentWith(env);
    STARTUPINFOW startup {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    SECURITY_ATTRIBUTES inherit { sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE };
    // Standard input is the null device, so a child that reads it meets the end of input at once
    // instead of waiting on the test's console.
    startup.hStdInput
        = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
    startup.hStdOutput = inheritableFile(outPath);
    startup.hStdError = inheritableFile(errPath);
    PROCESS_INFORMATION process {};
    // Wine on a loaded machine now and then fails a start that succeeds a moment later.
    BOOL started = FALSE;
    DWORD error = 0;
    // At most five attempts with 200 ms between them, so a start that cannot succeed is reported
    // after about 0.8 s of sleeping.
    for (int attempt = 0; attempt < 5 && !started; ++attempt) {
        if (attempt > 0)
            ::Sleep(200);
        started = ::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE,
            CREATE_UNICODE_ENVIRONMENT | CREATE_NEW_PROCESS_GROUP, environment.data(), nullptr, &startup, &process);
        // Fetched right after the attempt, since the CloseHandle calls below could replace the
        // thread's last error.
        error = started ? 0 : ::GetLastError();
    }
    // The child holds its own inherited copies by now, so this process's are closed, whether or
    // not the start succeeded.
    for (HANDLE handle : { startup.hStdInput, startup.hStdOutput, startup.hStdError })
        ::CloseHandle(handle);
    if (!started)
        throw std::runtime_error("cannot start " + argv[0] + " (error " + std::to_string(error) + ")");
    ::CloseHandle(process.hThread);
    return process.hProcess;
}

std::optional<int> exitCodeNow(HANDLE process)
{
    // A wait of zero just asks whether the process has ended. Judging by the exit code alone would
    // not do: a running process reports 259, which a program may also return.
    if (::WaitForSingleObject(process, 0) != WAIT_OBJECT_0)
        return std::nullopt;
    DWORD code = 0;
    ::GetExitCodeProcess(process, &code);
    return static_cast<int>(code);
}

// SIGKILL ends the process at once; any other signal asks the program to stop through its stop
// event (a test under ctest has no console for a Ctrl+Break), and ends one that has none.
void sendSignal(HANDLE process, int signalNumber)
{
    // The event's name is built from the process id, so it reaches this one child. Without such an
    // event the call falls through to termination, with an exit code of the same form as
    // exitCodeOf gives on POSIX: 128 + 9 = 137 for SIGKILL.
    if (signalNumber != SIGKILL) {
        const HANDLE stop
            = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, platform::stopEventName(::GetProcessId(process)).c_str());
        if (stop) {
            ::SetEvent(stop);
            ::CloseHandle(stop);
            return;
        }
    }
    ::TerminateProcess(process, 128 + signalNumber);
}

// The handle is needed by exitCodeNow and sendSignal, so this has to be the last call for a
// process.
void closeProcess(HANDLE process)
{
    ::CloseHandle(process);
}

#else

std::vector<std::string> environmentWith(const EnvChanges& changes)
{
    // Keying by name lets a change replace an inherited variable instead of adding a second entry
    // with the same name.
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

// The result points into the given strings, so they must outlive it and stay unchanged while it is
// used. The null pointer at the end is how posix_spawn finds the end of the list.
std::vector<char*> pointers(std::vector<std::string>& texts)
{
    std::vector<char*> out;
    for (auto& text : texts)
        out.push_back(text.data());
    out.push_back(nullptr);
    return out;
}

// argv is taken by value because posix_spawn wants pointers to writable characters. An empty
// output path leaves the child with this process's own stream.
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
    // posix_spawn returns the error number itself rather than setting errno. argv[0] is used as a
    // path, with no search through PATH.
    const int error = ::posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, argvPointers.data(), envPointers.data());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        throw std::runtime_error("cannot start " + argv[0]);
    return pid;
}

int exitCodeOf(int status)
{
    // A child ended by a signal has no exit status of its own, so it gets 128 plus the signal's
    // number, as shells report it: SIGTERM (15) gives 143.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::optional<int> exitCodeNow(pid_t pid)
{
    int status = 0;
    // A successful waitpid also removes the ended child from the system. Asking again then fails
    // and reads as "still running", so callers must keep the first code they get.
    if (::waitpid(pid, &status, WNOHANG) != pid)
        return std::nullopt;
    return exitCodeOf(status);
}

void sendSignal(pid_t pid, int signalNumber)
{
    ::kill(pid, signalNumber);
}

// Nothing is left to release here: collecting the exit code in exitCodeNow already freed the
// child's entry.
void closeProcess(pid_t)
{
}

#endif

} // namespace

unsigned short freePort()
{
    asio::io_context io;
    // Binding to port 0 makes the system choose the port. The acceptor closes on return, so the
    // port is not reserved for the caller.
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    return acceptor.local_endpoint().port();
}

bool accepts(unsigned short port)
{
    asio::io_context io;
    tcp::socket socket(io);
    const tcp::endpoint server(asio::ip::make_address("127.0.0.1"), port);
    boost::system::error_code ec;
    // With an error code passed in, a refused connection gives false instead of an exception.
    socket.connect(server, ec);
    if (ec)
        return false;
    const tcp::endpoint self = socket.local_endpoint(ec);
    // In a connection that met itself both ends are the same: if port 40000 was asked for and the
    // socket's own port is also 40000, no server answered.
    return !ec && self != server;
}

RunResult run(const std::vector<std::string>& argv, const EnvChanges& env)
{
    // Must live until both files have been read for the result, as the captured output lies in
    // this folder.
    testsupport::TempDir capture;
    const auto process = spawn(argv, env, capture.file("out"), capture.file("err"));
    // A program that should have ended but serves instead is stopped rather than waited for.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::optional<int> exitCode;
    while (!(exitCode = exitCodeNow(process))) {
        if (std::chrono::steady_clock::now() > deadline) {
            sendSignal(process, SIGKILL);
            // The kill is not instantaneous. Waiting for the code here ensures that exitCode holds
            // a value when it is dereferenced below.
            while (!(exitCode = exitCodeNow(process)))
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    closeProcess(process);
    return { *exitCode, testsupport::readFile(capture.file("out")), testsupport::readFile(capture.file("err")) };
}

// The registry's path is made from dir_, which is declared before registry_ and therefore
// constructed first; the order of the two members matters.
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
    // The fixed arguments come first and the caller's options follow. The registry file is
    // imported after the program has succeeded, so that the import includes what it wrote there.
    std::vector<std::string> argv = { servertest::labsimPath(), "init", databaseDir(), "--registry", registry_ };
    argv.insert(argv.end(), options.begin(), options.end());
    const RunResult result = run(argv, env());
    if (result.exitCode != 0)
        throw std::runtime_error("labsim init failed: " + result.err);
    testsupport::importRegistryFile(registry_);
}

void LabFolder::setSetting(const std::string& name, const std::string& value, const std::string& subkey)
{
    // The file is loaded afresh for each change instead of being kept in memory, because labsim is
    // given the same file to work on in init().
    auto registry = platform::RegistryFile::load(registry_);
    registry.writeString(
        subkey.empty() ? std::string(store::kLabWebKey) : store::kLabWebKey + ("\\" + subkey), name, value);
    registry.save(registry_);
    testsupport::importRegistryFile(registry_);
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
    testsupport::importRegistryFile(registry_);
}

// capture_ is declared before process_, so the folder for the output files exists by the time
// spawn opens them. If spawn throws, the destructor does not run and there is no process to stop.
BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv, const EnvChanges& env)
    : program_(argv.empty() ? std::string() : argv[0])
    , process_(spawn(argv, env, capture_.file("out"), capture_.file("err")))
{
}

BackgroundProcess::~BackgroundProcess()
{
    // A program whose end was already seen gets no signal. Otherwise this can take about 20 s: 10
    // s for the polite stop and up to 10 s more after the kill.
    if (!exitCode_) {
        signal(SIGTERM);
        if (!waitExit(std::chrono::seconds(10))) {
            // A stop that hangs is a fault of the program, which a test after this one would
            // meet as a strange answer: it is told here, with what the program wrote.
            std::string err = errorOutput();
            // Keeps the last 4000 characters, which hold what the program wrote most recently.
            if (err.size() > 4000)
                err = "..." + err.substr(err.size() - 4000);
            std::fprintf(stderr, "%s did not end within 10 s of the request to stop; it is killed. Its error output:\n%s\n",
                program_.c_str(), err.c_str());
            signal(SIGKILL);
            waitExit(std::chrono::seconds(10));
        }
    }
    closeProcess(process_);
}

void BackgroundProcess::signal(int signalNumber)
{
    // Once the exit code has been collected, the system may give the same process id to another
    // program, which a signal would then hit.
    if (!exitCode_)
        sendSignal(process_, signalNumber);
}

std::optional<int> BackgroundProcess::waitExit(std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!exitCode_) {
        // The code is stored in the member, so later calls return it without asking the system
        // again. The process is asked before the deadline is checked, so a limit of zero still
        // makes one check; waitForOutput and waitListening rely on that.
        if ((exitCode_ = exitCodeNow(process_)))
            break;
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
        // The output is read once more after the end or the deadline, because the program may have
        // written the text between the last read and its exit.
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
    // Both insertions are at the front, so the launcher, added second, ends up first: launcher {a,
    // b} and argument {c} give a, b, the program's path, c.
    arguments.insert(arguments.begin(), servertest::pellidorPath());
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
        // The exit is checked before the port, so a program that failed to start is reported at
        // once rather than after the full 20 s.
        if (waitExit(std::chrono::milliseconds(0)))
            return false;
        if (accepts(port))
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
    // 11 is Beast's way of writing HTTP/1.1.
    http::request<http::string_body> request { method, target, 11 };
    request.set(http::field::host, "127.0.0.1");
    if (userAndPassword) {
        request.set(http::field::authorization,
            userAndPassword->starts_with("Bearer ") ? *userAndPassword : "Basic " + store::encodeBase64(*userAndPassword));
    }
    // These come after the host and the credentials, and set replaces a field of the same name, so
    // a caller can override either.
    for (const auto& [name, value] : headers)
        request.set(name, value);
    // The body is sent with POST alone; for other methods it is ignored. The lookup is
    // case-sensitive, so a caller's own type must be spelled "Content-Type" to be kept.
    if (method == http::verb::post) {
        if (!headers.count("Content-Type"))
            request.set(http::field::content_type, "application/x-www-form-urlencoded");
        request.body() = body;
    }
    // Works out the Content-Length from the body, so it must follow the assignment above.
    request.prepare_payload();

    // Asynchronous, because only then does the deadline hold: a server that never answers
    // fails the test instead of holding it.
    asio::io_context io;
    boost::beast::tcp_stream stream(io);
    boost::beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(boost::none); // a whole history is long
    boost::system::error_code failure;
    // Set once before the connect and not renewed, so the minute covers connecting, sending and
    // reading together.
    stream.expires_after(std::chrono::minutes(1));
    stream.async_connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), [&](boost::system::error_code ec) {
        if (ec)
            return void(failure = ec);
        http::async_write(stream, request, [&](boost::system::error_code writeError, std::size_t) {
            if (writeError)
                return void(failure = writeError);
            http::async_read(stream, buffer, parser,
                [&](boost::system::error_code readError, std::size_t) { failure = readError; });
        });
    });
    // Runs the whole chain of handlers and returns when none is left. The handlers refer to this
    // function's locals, which is valid because they all run inside this call.
    io.run();
    // Covers failures of the connection and the deadline. An HTTP error status is an ordinary
    // answer and is returned to the caller.
    if (failure)
        throw boost::system::system_error(failure, "request " + target);
    return parser.release();
}

std::string login(unsigned short port, const std::string& userAndPassword)
{
    const Response response = request(port, http::verb::get, "/", userAndPassword);
    // A successful login is a 303 redirect whose Location is the session's page. Any other status
    // gives an empty string, while a failed connection throws from request.
    if (response.result() != http::status::see_other)
        return {};
    return std::string(response[http::field::location]);
}

} // namespace servertest
