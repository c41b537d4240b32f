#include "webserver/StartRoutine.h"

#include "poller/LabPoller.h"
#include "platform/ProgramDirectory.h"
#include "platform/Registry.h"
#include "platform/ServiceInstaller.h"
#include "platform/ServiceProcess.h"
#include "platform/SystemLog.h"
#include "platform/UserNotifier.h"
#include "platform/Utf8Path.h"
#include "store/CppSQLite3DB.h"
#include "store/DatabaseLocation.h"
#include "webframework/ExceptionLog.h"
#include "webframework/HttpServer.h"
#include "webframework/RequestHandler.h"
#include "webframework/ServiceHost.h"
#include "webframework/WorkerPool.h"
#include "webserver/ServerController.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace webserver {

namespace {

// SIGTERM to exit must stay within 5000 ms; the rest of the budget goes to closing down.
constexpr std::chrono::milliseconds kStopGrace { 4000 };

struct Switches {
    bool install = false;
    bool uninstall = false;
    bool silent = false;
};

Switches readSwitches(int argc, char** argv)
{
    Switches switches;
    for (int i = 1; i < argc; ++i) {
        std::string word = argv[i];
        if (word.size() < 2 || (word[0] != '/' && word[0] != '-'))
            continue;
        word.erase(0, 1);
        for (char& c : word)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        switches.install |= word == "INSTALL";
        switches.uninstall |= word == "UNINSTALL";
        switches.silent |= word == "SILENT";
    }
    return switches;
}

// One line in "<program>.err" beside the program (its extension, if any, replaced): date and
// time, "Error: ", the message.
void appendStartError(const std::string& message)
{
    std::ofstream(
        platform::utf8Path(platform::programPath()).replace_extension(".err"), std::ios::binary | std::ios::app)
        << webframework::localDateTimeText() << " Error: " << message << "\r\n";
}

// A start that ends in a failure: the operator reads it in the system log, and in the file
// beside the program.
int startFailed(const std::string& message)
{
    platform::logError(message);
    appendStartError(message);
    return 1;
}

// INSTALL or UNINSTALL with the texts the user reads.
int registerService(
    const webframework::ServerConfig& config, bool install, bool silent, platform::UserNotifier& notifier)
{
    try {
        if (install) {
            // Before the service exists, so that a failure leaves nothing registered.
            platform::keepRegistryKeyPrivate(notificationsKey());
            platform::installService(
                { config.appName, config.description, platform::programPath(), kStateDirectoryName });
        } else
            platform::uninstallService(config.appName);
    } catch (const std::exception& e) {
        notifier.showError("Service \"" + config.appName + "\" failed to " + (install ? "install" : "uninstall")
            + " with error: \"" + e.what() + "\"");
        return 1;
    }
    if (!silent)
        notifier.showInformation(install ? "Service installed successfully" : "Service uninstalled successfully");
    return 0;
}

// How a start that meets an unreadable settings row goes on: it does not serve with the
// default login in place of the stored one, but waits with growing pauses for the row to read
// (the outside application may hold its write lock a while), and gives up with an error, for
// systemd to start it again. Nothing when the settings are in force; else the exit code.
std::optional<int> awaitSettings(ServerController& controller)
{
    const std::string database = store::databasePath();
    const auto deadline = std::chrono::steady_clock::now() + controller.settingsRetryTime();
    std::chrono::milliseconds pause { 500 };
    while (controller.settingsSource() == SettingsSource::unreadable) {
        const auto left
            = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left <= std::chrono::milliseconds::zero())
            return startFailed("cannot read the settings of " + database + ": " + controller.settingsFailure()
                + "; not serving without them");
        pause = std::min({ pause * 2, std::chrono::milliseconds(8000), left });
        platform::logError("cannot read the settings of " + database + " (" + controller.settingsFailure()
            + "); trying again in " + std::to_string(pause.count()) + " ms");
        if (!webframework::waitUnlessStopped(pause))
            return 0;
        controller.retrySettings();
    }
    return std::nullopt;
}

// What the operator must know of the settings in force before the server takes logins.
void announceSettings(const ServerController& controller)
{
    switch (controller.settingsSource()) {
    case SettingsSource::noDatabase:
        platform::logError("no database file at " + store::databasePath()
            + ": serving with the default login of user \"" + controller.settings().webUser
            + "\" until the settings are saved and the server is started again");
        break;
    case SettingsSource::emptyTable:
        platform::logError("no settings row in " + store::databasePath() + ": serving with the default login of user \""
            + controller.settings().webUser + "\" until the settings are saved and the server is started again");
        break;
    case SettingsSource::stored:
    case SettingsSource::unreadable:
        break;
    }
    if (!controller.passwordUsable())
        platform::logError("the stored web password cannot be deciphered with this server's pass phrase: every login "
                           "is refused until the password is saved again");
}

// The poller reads the lab's database when its folder tells of a commit; where the folder cannot
// be watched it says so once and reads every PollSeconds.
void watchLabFile(poller::LabPoller& poller)
{
    const std::filesystem::path file = platform::utf8Path(store::databasePath());
    const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
    const std::string name = platform::utf8Text(file.filename());
    const auto seconds = std::chrono::duration<double>(poller.options().pollInterval).count();
    std::ostringstream every;
    every << seconds;
    poller.watchFile({ platform::utf8Text(folder), { name, name + "-journal", name + "-wal" }, &store::databaseMark,
                          &store::databaseLocked },
        [every = every.str()](const std::string& why) {
            platform::logError("changes to the lab's database are not told (" + why + "): it is read every " + every
                + " s (PollSeconds)");
        });
}

int serve(ServerController& controller)
{
    if (const auto exitCode = awaitSettings(controller))
        return *exitCode;
    announceSettings(controller);
    // A page worker that waits on the outside application's lock is counted as blocked, like
    // in the designed waits, so that stand-ins serve the other sessions meanwhile.
    store::setBusyWaitObserver({ &webframework::beginBlocking, &webframework::endBlocking });
    controller.openState();
    watchLabFile(controller.labPoller());
    controller.labPoller().start();
    webframework::ServerState state(controller);
    webframework::HttpServer server(state, controller.config());
    // Under systemd the failed start is the operator's signal; the log says why (and so does
    // standard error for someone who started the program by hand).
    try {
        return webframework::serveUntilSignalled(server, kStopGrace, [&controller] { controller.stopBackground(); });
    } catch (const webframework::ListenError& e) {
        return startFailed("cannot listen on port " + std::to_string(controller.config().port) + " ("
            + (controller.config().listenAddress.empty() ? "all addresses" : controller.config().listenAddress)
            + "): " + e.what());
    } catch (const std::exception& e) {
        return startFailed(std::string("cannot start: ") + e.what()); // HTTPS that cannot be set up
    }
}

} // namespace

int runStartRoutine(int argc, char** argv)
{
    return runStartRoutine(argc, argv, platform::systemNotifier());
}

int runStartRoutine(int argc, char** argv, platform::UserNotifier& notifier)
{
    try {
        ServerController controller;
        const Switches switches = readSwitches(argc, argv);
        if (switches.install || switches.uninstall)
            return registerService(controller.config(), switches.install, switches.silent, notifier);
        return platform::runServiceProcess(controller.config().appName, [&] { return serve(controller); });
    } catch (const std::exception& e) {
        appendStartError(e.what());
    } catch (...) {
        appendStartError("unknown error");
    }
    return 1;
}

} // namespace webserver
