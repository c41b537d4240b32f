// Running the programs under test: labsim to make a database, Pellidor as a real server on a
// free port of 127.0.0.1, and a small HTTP client for it.
#pragma once

#include "tests/support/TestSupport.h"

#include <boost/beast/http.hpp>

#include <chrono>
#include <csignal>
#include <map>
#include <optional>
#include <string>
#include <vector>

#ifdef _WIN32
// Windows has no such signals: BackgroundProcess::signal ends the process at once for SIGKILL
// and asks the program to stop through its stop event for the others.
#ifndef SIGKILL
#define SIGKILL 9
#endif
#ifndef SIGHUP
#define SIGHUP 1
#endif
#else
#include <sys/types.h>
#endif

namespace servertest {

namespace http = boost::beast::http;
using Response = http::response<http::string_body>;

// The programs of this build that the tests start. Their paths are compiled into Programs.cpp
// alone, so that every other test file compiles to the same object in any build folder.
const std::string& pellidorPath();
const std::string& labsimPath();
const std::string& settingsPath(); // PellidorSettings

// A port on 127.0.0.1 that was free a moment ago.
unsigned short freePort();
// One attempt to connect to port on 127.0.0.1: true when a server there took the connection.
// A port picked by freePort lies in the range the kernel takes clients' own ports from, so a
// connection to it with nothing listening can meet itself (TCP's simultaneous open) and look
// accepted; that counts as not accepted.
bool accepts(unsigned short port);

// Environment of a child: this process's environment with the given changes (an empty
// optional removes the variable).
using EnvChanges = std::map<std::string, std::optional<std::string>>;

struct RunResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};
// Runs a program to its end (killed after 30 s), with its standard output and error captured.
RunResult run(const std::vector<std::string>& argv, const EnvChanges& env = {});

// A test folder with a registry file (ListenAddress 127.0.0.1) and, after init(), a labsim
// database. The registry's path is what PELLIDOR_REGISTRY names for both programs; on Windows
// each change is imported into the real registry as well (testsupport::importRegistryFile).
class LabFolder {
public:
    LabFolder();
    // labsim init with the options (e.g. {"--port", "8080", "--user", "user"}).
    void init(const std::vector<std::string>& options);
    // A registry text value under the lab web key, or under its subkey.
    void setSetting(const std::string& name, const std::string& value, const std::string& subkey = {});
    // Runs SQL on the database (to store what the tools would not).
    void execute(const std::string& sql);
    const std::string& registry() const { return registry_; }
    std::string databaseDir() const { return dir_.file("db"); }
    // Makes the registry point at the folder without creating a database.
    void registerEmptyInstallPath();
    // PELLIDOR_REGISTRY for a child.
    EnvChanges env() const { return { { "PELLIDOR_REGISTRY", registry_ } }; }
    const testsupport::TempDir& dir() const { return dir_; }

private:
    testsupport::TempDir dir_;
    std::string registry_;
};

// A program running beside the test, its standard output and error kept in files. The
// destructor stops it (SIGTERM, then SIGKILL if it must).
class BackgroundProcess {
public:
    explicit BackgroundProcess(const std::vector<std::string>& argv, const EnvChanges& env = {});
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;
    virtual ~BackgroundProcess();

    // Waits for the program's end; its exit code, or nothing when it still runs at the deadline.
    std::optional<int> waitExit(std::chrono::milliseconds limit);
    void signal(int signalNumber);
    // Waits until the standard output holds the text; false when the program ended first or it
    // took longer than limit.
    bool waitForOutput(const std::string& text, std::chrono::milliseconds limit);
    std::string output() const;
    std::string errorOutput() const;
    // Waits until port accepts connections; false when the program ended first or it took too long.
    bool waitListening(unsigned short port);

private:
    testsupport::TempDir capture_;
    std::string program_;
#ifdef _WIN32
    void* process_ = nullptr; // the process's HANDLE
#else
    pid_t process_ = -1;
#endif
    std::optional<int> exitCode_;
};

// A running Pellidor. launcher, when given, is the start of the command line that runs it
// (for instance to run it as another user).
class PellidorProcess : public BackgroundProcess {
public:
    explicit PellidorProcess(
        const EnvChanges& env, std::vector<std::string> arguments = {}, const std::vector<std::string>& launcher = {});
};

// One request on a new connection. Throws when the server has not answered within a minute.
// userAndPassword "user:password" is sent as Basic credentials; "Bearer <token>" as it is.
Response request(unsigned short port, http::verb method, const std::string& target,
    const std::optional<std::string>& userAndPassword, const std::string& body = {});
// The same with further request headers (name, value).
Response requestWith(unsigned short port, http::verb method, const std::string& target,
    const std::optional<std::string>& userAndPassword, const std::map<std::string, std::string>& headers,
    const std::string& body = {});
// A new session's page URL, or empty when the login was refused.
std::string login(unsigned short port, const std::string& userAndPassword);

} // namespace servertest
