// labsim: a stand-in for the outside laboratory application that owns "Tamsel.sqb".
//
//   labsim init DIR [--port P] [--user U] [--password W] [--file-version V] [--registry FILE]
//       creates DIR/Tamsel.sqb, registers DIR as the installation path and writes
//       DIR/Tessaran.exe; --port, --user and --password seed the web server's settings row.
//   labsim lock DIR --seconds S
//       holds the database's write lock (an exclusive transaction) for S seconds.
#include "CppSQLite3DB.h"
#include "CppSQLite3Exception.h"
#include "DatabaseLocation.h"
#include "LabDatabase.h"
#include "PasswordCipher.h"
#include "PeImage.h"
#include "ProgramSettings.h"
#include "RegistryFile.h"
#include "ServerSettings.h"
#include "StoreNotifier.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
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
        throw std::runtime_error("usage: labsim init|lock DIR [options]");
    args.command = positional[0];
    args.dir = positional[1];
    return args;
}

std::string option(const Arguments& args, const std::string& name, const std::string& fallback)
{
    const auto it = args.options.find(name);
    return it == args.options.end() ? fallback : it->second;
}

void init(const Arguments& args)
{
    labsim::createDatabase(args.dir);
    store::setDatabasePath((std::filesystem::path(args.dir) / store::kDatabaseFileName).string());

    const bool seedSettings
        = args.options.count("--port") || args.options.count("--user") || args.options.count("--password");
    if (seedSettings) {
        store::ServerSettings settings;
        settings.webPort = option(args, "--port", "80");
        settings.webUser = option(args, "--user", "user");
        settings.webDebug = "0";
        const std::string password = option(args, "--password", store::defaultPassword());
        settings.webPassword = password.empty() ? "" : store::encipherPassword(store::cipherPassPhrase(), password);
        if (!store::storeServerSettings("web_tbl", "1", settings, store::silentNotifier()))
            throw std::runtime_error("the settings row was not written");
    }

    const std::string exe = (std::filesystem::path(args.dir) / "Tessaran.exe").string();
    std::ofstream(exe, std::ios::binary) << labsim::makeVersionedPe(option(args, "--file-version", "1.0.0.5"));

    labsim::registerInstallPath(option(args, "--registry", platform::RegistryFile::defaultPath()), args.dir);
    std::cout << "created " << store::databasePath() << '\n';
}

void lock(const Arguments& args)
{
    const double seconds = std::stod(option(args, "--seconds", "5"));
    store::CppSQLite3DB db;
    db.openDatabase((std::filesystem::path(args.dir) / store::kDatabaseFileName).string());
    db.runStatement("begin exclusive transaction;");
    std::cout << "locked" << std::endl; // a caller waits for this line before it measures
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    db.runStatement("commit transaction;");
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
        else
            throw std::runtime_error("unknown command " + args.command);
        return 0;
    } catch (const store::CppSQLite3Exception& e) {
        std::cerr << "labsim: " << (e.message() ? e.message() : "database error") << '\n';
    } catch (const std::exception& e) {
        std::cerr << "labsim: " << e.what() << '\n';
    }
    return 1;
}
