// systemd: the unit file and systemctl.
#include "platform/ServiceInstaller.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace platform {

namespace {

// A path in a unit file: quoted, with the characters systemd would expand escaped.
std::string unitQuoted(const std::string& path)
{
    // The quotes keep a path with spaces in one piece: /opt/a$b 5% becomes "/opt/a$$b 5%%".
    std::string out = "\"";
    for (char c : path) {
        if (c == '"' || c == '\\')
            out += '\\';
        if (c == '%')
            out += '%';
        if (c == '$')
            out += '$';
        out += c;
    }
    return out + '"';
}

// A value of a unit setting: specifiers escaped, on one line.
std::string unitText(const std::string& text)
{
    std::string out;
    for (char c : text) {
        // A line break would end the setting and let the rest be read as a line of its own; "50%",
        // a line break and "load" become "50%% load".
        if (c == '\n' || c == '\r')
            c = ' ';
        if (c == '%')
            out += '%';
        out += c;
    }
    return out;
}

// Runs systemctl without a shell, waits for it to end, and throws ServiceError when it cannot be
// started or does not exit with 0.
void systemctl(const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    std::string program = "systemctl";
    argv.push_back(program.data());
    // argv needs writable strings and points into these copies, so they must stay unchanged until
    // the program has been started.
    std::vector<std::string> copies = arguments;
    for (auto& argument : copies)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    std::string command = "systemctl";
    for (const auto& argument : arguments)
        command += " " + argument;
    pid_t pid = 0;
    // posix_spawnp returns the error number itself instead of setting errno.
    const int error = ::posix_spawnp(&pid, "systemctl", nullptr, nullptr, argv.data(), environ);
    if (error != 0)
        throw ServiceError(command + ": " + std::strerror(error));
    int status = 0;
    // A signal may interrupt the wait while the child still runs, so it is taken up again.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            throw ServiceError(command + ": " + std::strerror(errno));
    }
    // Death by a signal is reported as a shell would: signal 9 gives 137.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw ServiceError(command + " failed with exit status "
            + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)));
}

// An unset or empty variable and "/" all lead to /etc/systemd/system; "/tmp/root/" leads to
// /tmp/root/etc/systemd/system.
std::string unitFilePath(const std::string& serviceName)
{
    const char* root = std::getenv("PELLIDOR_SYSTEMD_ROOT");
    std::string path = root && *root ? root : "";
    while (!path.empty() && path.back() == '/')
        path.pop_back();
    return path + "/etc/systemd/system/" + serviceName + ".service";
}

} // namespace

// With Type=notify, systemd counts the service as started once it has sent READY=1, which is what
// reportServing stands for.
std::string unitFileText(const ServiceDefinition& service)
{
    return "[Unit]\n"
           "Description="
        + unitText(service.description)
        + "\n"
          "After=network.target\n"
          "\n"
          "[Service]\n"
          "Type=notify\n"
          "ExecStart="
        + unitQuoted(service.programPath)
        + "\n"
          // A start that cannot read its settings ends with an error: systemd tries again.
          "Restart=on-failure\n"
          "RestartSec=5\n"
        + (service.stateDirectory.empty() ? std::string() : "StateDirectory=" + unitText(service.stateDirectory) + "\n")
        + "\n"
          "[Install]\n"
          "WantedBy=multi-user.target\n";
}

void installService(const ServiceDefinition& service)
{
    const std::filesystem::path path = unitFilePath(service.name);
    std::error_code ec;
    if (std::filesystem::exists(path, ec))
        throw ServiceError("The unit " + path.string() + " exists already");
    {
        // The block closes the file before systemctl reads it, and the flush brings out write
        // errors that buffering would hide.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << unitFileText(service);
        if (!out.flush())
            throw ServiceError("Cannot write " + path.string() + ": " + std::strerror(errno));
    }
    try {
        // systemd has to load the new unit first. Enabling arranges the start at boot and does not
        // start the service now.
        systemctl({ "daemon-reload" });
        systemctl({ "enable", service.name + ".service" });
    } catch (...) {
        // Without the removal, another attempt would be refused because the unit exists. The error
        // code overload keeps a failed removal from replacing the exception being passed on.
        std::filesystem::remove(path, ec);
        throw;
    }
}

void uninstallService(const std::string& serviceName)
{
    const std::filesystem::path path = unitFilePath(serviceName);
    std::error_code ec;
    if (!std::filesystem::exists(path, ec))
        throw ServiceError("The unit " + path.string() + " does not exist");
    // Disabled while the unit file is still there; if this throws, the file stays and the removal
    // can be tried again.
    systemctl({ "disable", serviceName + ".service" });
    if (!std::filesystem::remove(path, ec))
        throw ServiceError("Cannot remove " + path.string() + ": " + ec.message());
    // Makes systemd drop the definition it still holds in memory.
    systemctl({ "daemon-reload" });
}

} // namespace platform
