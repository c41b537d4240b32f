#include "webserver/StartRoutine.h"

#include "platform/ProgramDirectory.h"
#include "platform/SystemLog.h"
#include "webframework/ExceptionLog.h"
#include "webframework/HttpServer.h"
#include "webframework/RequestHandler.h"
#include "webframework/ServiceHost.h"
#include "webframework/ServiceInstaller.h"
#include "webserver/ServerController.h"

#include <cctype>
#include <chrono>
#include <fstream>
#include <iostream>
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

// One line in "<program>.err" beside the program: date and time, "Error: ", the message.
void appendStartError(const std::string& message)
{
    std::ofstream(platform::programPath() + ".err", std::ios::binary | std::ios::app)
        << webframework::localDateTimeText() << " Error: " << message << "\r\n";
}

// INSTALL or UNINSTALL with the texts the user reads.
int registerService(const webframework::ServerConfig& config, bool install, bool silent)
{
    try {
        if (install)
            webframework::installService({ config.appName, config.description, platform::programPath() });
        else
            webframework::uninstallService(config.appName);
    } catch (const std::exception& e) {
        std::cerr << "Service \"" << config.appName << "\" failed to " << (install ? "install" : "uninstall")
                  << " with error: \"" << e.what() << "\"\n";
        return 1;
    }
    if (!silent)
        std::cout << (install ? "Service installed successfully\n" : "Service uninstalled successfully\n");
    return 0;
}

int serve(ServerController& controller)
{
    webframework::ServerState state(controller);
    webframework::HttpServer server(state, controller.config());
    try {
        return webframework::serveUntilSignalled(server, kStopGrace);
    } catch (const std::exception& e) {
        // Under systemd the failed start is the operator's signal; the log says why, and so
        // does standard error for someone who started the program by hand.
        const std::string message = "cannot listen on port " + std::to_string(controller.config().port) + " ("
            + (controller.config().listenAddress.empty() ? "all addresses" : controller.config().listenAddress)
            + "): " + e.what();
        platform::logError(message);
        std::cerr << "Pellidor: " << message << '\n';
        return 1;
    }
}

} // namespace

int runStartRoutine(int argc, char** argv)
{
    try {
        ServerController controller;
        const Switches switches = readSwitches(argc, argv);
        if (switches.install || switches.uninstall)
            return registerService(controller.config(), switches.install, switches.silent);
        return serve(controller);
    } catch (const std::exception& e) {
        appendStartError(e.what());
    } catch (...) {
        appendStartError("unknown error");
    }
    return 1;
}

} // namespace webserver
