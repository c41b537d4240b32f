// labsim: a stand-in for the outside laboratory application that owns "Tamsel.sqb".
//
//   labsim init DIR [--port P] [--user U] [--password W] [--file-version V] [--registry FILE]
//       creates DIR/Tamsel.sqb, registers DIR as the installation path (in the registry, or
//       in the registry file FILE) and writes DIR/Tessaran.exe; --port, --user and
//       --password seed the web server's settings row.
//   labsim lock DIR --seconds S
//       holds the database's write lock (an exclusive transaction) for S seconds.
//   labsim run DIR [--scenario live|fixed] [--pace SECONDS] [--ticks N] [--hold SECONDS]
//       runs experiments on DIR/Tamsel.sqb (made by init) until SIGINT or SIGTERM, or for N
//       ticks: replaces the experiment rows, then every tick (--pace, default 3 seconds)
//       advances progress, times, temperatures and activities, takes up the "paused" and
//       "stopped" requests in xpstatus_tbl, and writes in one exclusive transaction. Slots 1
//       to 6 run experiments (2 and 5 secure, 2, 4 and 5 with day numbers written with ",",
//       3 ends soon, 4 ends in an error), slot 7 has none and slot 8 is not available.
//       live (the default): the wall clock; an experiment that completed or failed stays so
//       for --hold seconds (default 1800), a stopped one for two minutes, and is then
//       followed by a new one; a pause ends after two minutes. fixed: the clock starts at 18
//       December 2008 12:00 and moves one minute per tick, whatever the pace, and nothing
//       restarts, so the rows of every tick are known in advance (for tests).
#include "platform/ServiceProcess.h"
#include "platform/Utf8Path.h"
#include "store/CppSQLite3DB.h"
#include "store/CppSQLite3Exception.h"
#include "store/DatabaseLocation.h"
#include "store/PasswordCipher.h"
#include "store/ProgramSettings.h"
#include "store/ServerSettings.h"
#include "store/StoreNotifier.h"
#include "store/Transaction.h"
#include "tools/labsim/ExperimentRun.h"
#include "tools/labsim/LabDatabase.h"
#include "tools/labsim/PeImage.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Arguments {
    std::string command;
    std::string dir;
    std::map<std::string, std::string> options; // "--name" -> value
};

Arguments parseArguments(int argc, char** argv)
{
    Arguments args;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word.rfind("--", 0) == 0) {
            if (i + 1 >= argc)
                throw std::runtime_error("option " + word + " needs a value");
            args.options[word] = argv[++i];
        } else {
            positional.push_back(word);
        }
    }
    if (positional.size() != 2)
        throw std::runtime_error("usage: labsim init|lock|run DIR [options]");
    args.command = positional[0];
    args.dir = positional[1];
    return args;
}

std::string option(const Arguments& args, const std::string& name, const std::string& fallback)
{
    const auto it = args.options.find(name);
    return it == args.options.end() ? fallback : it->second;
}

std::string databaseFile(const Arguments& args)
{
    return platform::utf8Text(platform::utf8Path(args.dir) / store::kDatabaseFileName);
}

void init(const Arguments& args)
{
    labsim::createDatabase(args.dir);
    store::setDatabasePath(databaseFile(args));

    const bool seedSettings
        = args.options.count("--port") || args.options.count("--user") || args.options.count("--password");
    if (seedSettings) {
        store::ServerSettings settings;
        settings.webPort = option(args, "--port", "80");
        settings.webUser = option(args, "--user", "user");
        settings.webDebug = "0";
        const std::string password = option(args, "--password", store::defaultPassword());
        settings.webPassword = store::storedPassword(store::cipherPassPhrase(), password);
        if (!store::storeServerSettings(settings, store::silentNotifier()))
            throw std::runtime_error("the settings row was not written");
    }

    const std::string exe = platform::utf8Text(platform::utf8Path(args.dir) / "Tessaran.exe");
    std::ofstream(exe, std::ios::binary) << labsim::makeVersionedPe(option(args, "--file-version", "1.0.0.5"));

    const auto registryFile = args.options.find("--registry");
    labsim::registerInstallPath(
        registryFile == args.options.end() ? std::nullopt : std::optional<std::string>(registryFile->second), args.dir);
    std::cout << "created " << store::databasePath() << '\n';
}

void lock(const Arguments& args)
{
    const double seconds = std::stod(option(args, "--seconds", "5"));
    store::CppSQLite3DB db;
    db.openDatabase(databaseFile(args));
    store::Transaction hold(db, store::Transaction::Kind::exclusive);
    std::cout << "locked" << std::endl; // a caller waits for this line before it measures
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    hold.commit();
}

void run(const Arguments& args)
{
    const std::string scenarioName = option(args, "--scenario", "live");
    if (scenarioName != "live" && scenarioName != "fixed")
        throw std::runtime_error("--scenario must be live or fixed");
    const double pace = std::stod(option(args, "--pace", "3"));
    if (!(pace >= 0))
        throw std::runtime_error("--pace must be a number of seconds");
    const long ticks = std::stol(option(args, "--ticks", "-1"));
    const auto holdOption = args.options.find("--hold");
    const double hold = holdOption == args.options.end() ? labsim::kEndedHoldSeconds : std::stod(holdOption->second);
    if (!(hold >= 0))
        throw std::runtime_error("--hold must be a number of seconds");
    const std::string path = databaseFile(args);
    if (!std::filesystem::is_regular_file(platform::utf8Path(path)))
        throw std::runtime_error(path + " does not exist; run labsim init first");

    // SIGINT and SIGTERM end the run after the tick under way (Ctrl+C, or the stop event, on
    // Windows).
    platform::StopRequests stops("labsim keeps running");

    labsim::ExperimentRun experiments(
        path, scenarioName == "fixed" ? labsim::Scenario::Fixed : labsim::Scenario::Live, hold);
    experiments.begin();
    std::cout << "running experiments on " << path << std::endl; // a caller may wait for this line
    const auto tickPause = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::duration<double>(pace));
    for (long done = 0; ticks < 0 || done < ticks; ++done) {
        if (stops.waitFor(tickPause))
            break;
        try {
            experiments.tick();
        } catch (const store::CppSQLite3Exception& e) {
            // Someone held the lock past the busy wait: the next tick writes what this one missed.
            std::cerr << "labsim: tick skipped: " << e.what() << std::endl;
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    try {
        const Arguments args = parseArguments(argc, argv);
        if (args.command == "init")
            init(args);
        else if (args.command == "lock")
            lock(args);
        else if (args.command == "run")
            run(args);
        else
            throw std::runtime_error("unknown command " + args.command);
        return 0;
    } catch (const store::CppSQLite3Exception& e) {
        std::cerr << "labsim: " << e.what() << '\n';
    } catch (const std::exception& e) {
        std::cerr << "labsim: " << e.what() << '\n';
    }
    return 1;
}
