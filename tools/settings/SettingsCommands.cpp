#include "tools/settings/SettingsCommands.h"

#include "platform/FileVersion.h"
#include "platform/ProgramDirectory.h"
#include "platform/TcpProbe.h"
#include "platform/Utf8Path.h"
#include "store/CppSQLite3DB.h"
#include "store/DatabaseLocation.h"
#include "store/PasswordCipher.h"
#include "store/ProgramSettings.h"
#include "store/ServerSettings.h"
#include "store/StoreNotifier.h"

#include <sqlite3.h>

#include <filesystem>
#include <map>
#include <stdexcept>

// The suffix of the system's program files on this platform (".exe" on Windows).
#ifndef PELLIDOR_PROGRAM_SUFFIX
#define PELLIDOR_PROGRAM_SUFFIX ""
#endif

namespace settingstool {

namespace {

// The port field of the tool holds this range; Verify Port waits this long.
constexpr int kLowestPort = 80;
constexpr int kHighestPort = 65535;
constexpr int kVerifyTimeoutMs = 500;

const char* const kUsage
    = "usage: PellidorSettings show\n"
      "       PellidorSettings set [--port P] [--user U] [--password]\n"
      "       PellidorSettings check-port P\n"
      "       PellidorSettings versions\n"
      "\n"
      "  show        the port and user of the web server's settings, and whether a password is set\n"
      "  set         saves what is named; --password reads the new password from standard input\n"
      "  check-port  whether something on this machine takes connections on port P\n"
      "  versions    the system's programs and SQLite, with their versions\n"
      "\n"
      "Exit status: 0 done (check-port: the port is free), 1 failed (check-port: the port is\n"
      "taken), 2 wrong use or, for check-port, the port could not be checked.\n"
      "The database is the one the outside application registered; PELLIDOR_REGISTRY names a\n"
      "registry file in its place on Linux.\n";

// The store's messages, which the tool shows in boxes, as lines on standard error.
class ConsoleNotifier : public store::StoreNotifier {
public:
    explicit ConsoleNotifier(std::ostream& err)
        : err_(err)
    {
    }
    void showWarning(const std::string& text, const std::string& caption) override
    {
        err_ << caption << ": " << text << '\n';
    }
    void showMessage(const std::string& text) override { err_ << text << '\n'; }

private:
    std::ostream& err_;
};

// check-port's answers beside 0 (free): a script tells them apart without reading the text.
constexpr int kPortTaken = 1;
constexpr int kCheckFailed = 2;

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A port text that the tool's port field would hold unchanged.
std::string checkedPort(const std::string& text)
{
    std::size_t used = 0;
    int port = 0;
    try {
        port = std::stoi(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (text.empty() || used != text.size() || text.find_first_not_of("0123456789") != std::string::npos
        || port < kLowestPort || port > kHighestPort)
        throw UsageError("the port must be a number from " + std::to_string(kLowestPort) + " to "
            + std::to_string(kHighestPort) + ": " + text);
    return text;
}

// The settings row as both programs load it, with the password in plain text.
struct LoadedSettings {
    store::ServerSettings settings;
    bool read = false;
    std::optional<std::string> password; // nothing when the stored text does not decipher
    std::string cipherFailure; // why it does not
};

LoadedSettings load(Console& console)
{
    LoadedSettings loaded;
    store::locateDatabase();
    ConsoleNotifier notifier(console.err);
    loaded.read = store::loadServerSettings(loaded.settings, notifier);
    if (!loaded.read)
        return loaded;
    if (loaded.settings.defaultsUsed) {
        loaded.password = loaded.settings.webPassword; // the default is plain already
        return loaded;
    }
    try {
        loaded.password = store::plainPassword(store::cipherPassPhrase(), loaded.settings.webPassword);
    } catch (const store::CipherError& e) {
        loaded.cipherFailure = e.what();
    }
    return loaded;
}

int show(Console& console)
{
    const LoadedSettings loaded = load(console);
    if (!loaded.read)
        return 1;
    console.out << "Database: " << store::databasePath() << '\n'
                << "Port: " << loaded.settings.webPort << '\n'
                << "User: " << loaded.settings.webUser << '\n'
                << "Password: "
                << (!loaded.password ? "stored, but it does not decipher (" + loaded.cipherFailure + ")"
                           : loaded.password->empty() ? "none"
                                                      : "set")
                << '\n';
    if (loaded.settings.defaultsUsed)
        console.out << "(no settings saved yet: these are the defaults)\n";
    return 0;
}

int set(const std::vector<std::string>& arguments, Console& console)
{
    std::map<std::string, std::string> values;
    bool newPassword = false;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& word = arguments[i];
        if (word == "--password") {
            newPassword = true;
        } else if ((word == "--port" || word == "--user") && i + 1 < arguments.size()) {
            values[word] = arguments[++i];
        } else {
            throw UsageError("unknown or incomplete option: " + word);
        }
    }
    if (values.empty() && !newPassword)
        throw UsageError("nothing to set");
    if (values.count("--port"))
        checkedPort(values["--port"]);

    const LoadedSettings loaded = load(console);
    if (!loaded.read)
        return 1;
    // A stored password that does not decipher can only be replaced, not kept.
    if (!loaded.password && !newPassword) {
        console.err << "The stored password cannot be deciphered (" << loaded.cipherFailure
                    << "): set a new one with --password\n";
        return 1;
    }

    std::string password = loaded.password.value_or("");
    if (newPassword) {
        console.out << "New password: " << std::flush;
        const auto typed = console.readPassword();
        if (!typed) {
            console.err << "No password was given: nothing saved\n";
            return 1;
        }
        password = *typed;
    }

    // The order of the tool's Save: port, password (enciphered unless empty), user, debug flag.
    store::ServerSettings settings = loaded.settings;
    settings.webPort = values.count("--port") ? values["--port"] : loaded.settings.webPort;
    settings.webPassword = store::storedPassword(store::cipherPassPhrase(), password);
    if (values.count("--user"))
        settings.webUser = values["--user"];
    if (settings.webDebug != "1")
        settings.webDebug = "0";
    ConsoleNotifier notifier(console.err);
    if (!store::storeServerSettings(settings, notifier)) {
        console.err << "Error during database operation!\n";
        return 1;
    }
    console.out << "You need to restart the Web Server for the new settings to take effect!\n";
    return 0;
}

int checkPort(const std::vector<std::string>& arguments, Console& console)
{
    if (arguments.size() != 2)
        throw UsageError("check-port takes one port");
    const std::string port = checkedPort(arguments[1]);
    // A running web server holds its own port: the reminder goes where the result does not.
    console.err << "Please make sure the Kinetra Web Server is not active!\n";
    bool allocated = false;
    try {
        platform::TcpProbe probe;
        probe.setHost("127.0.0.1");
        probe.setPort(std::stoi(port));
        allocated = probe.probe(kVerifyTimeoutMs);
    } catch (const std::exception& e) {
        // Neither free nor taken: scripts must not read a fault as either.
        console.err << "The port could not be checked: " << e.what() << '\n';
        return kCheckFailed;
    }
    console.out << (allocated ? "Port:  " + port + "  is already allocated.  Please select another port!"
                              : "Port:  " + port + "  is free.")
                << '\n';
    return allocated ? kPortTaken : 0;
}

int versions(Console& console)
{
    store::locateDatabase();
    const std::string directory = platform::programDirectory();
    for (const char* program : { "Pellidor", "PellidorConfig", "PellidorSettings" }) {
        const std::string path = directory + program + PELLIDOR_PROGRAM_SUFFIX;
        std::string version = "-";
        std::error_code missing;
        if (std::filesystem::is_regular_file(platform::utf8Path(path), missing)) {
            try {
                version = platform::readFileVersion(path);
            } catch (const platform::FileVersionError& e) {
                version = std::string("(") + e.what() + ")";
            }
        }
        console.out << path << '\t' << version << '\n';
    }
    std::string sqlite = "-";
    if (store::databaseFileExists()) {
        // Opening the database proves the library works with it.
        store::CppSQLite3DB db;
        db.openDatabase(store::databasePath());
        sqlite = sqlite3_libversion();
        db.closeDatabase();
    } else {
        console.err << "Database Error: Can't find the database file!\n";
    }
    console.out << "SQLite\t" << sqlite << '\n';
    return 0;
}

} // namespace

int runCommand(const std::vector<std::string>& arguments, Console& console)
{
    try {
        const std::string command = arguments.empty() ? "show" : arguments[0];
        if (command == "show" && arguments.size() <= 1)
            return show(console);
        if (command == "set")
            return set(arguments, console);
        if (command == "check-port")
            return checkPort(arguments, console);
        if (command == "versions" && arguments.size() == 1)
            return versions(console);
        if (command == "help" || command == "--help" || command == "-h") {
            if (arguments.size() > 1)
                throw UsageError(command + " takes nothing more");
            console.out << kUsage; // asked for: the answer, not an error
            return 0;
        }
        throw UsageError("unknown command: " + command);
    } catch (const UsageError& e) {
        if (*e.what())
            console.err << e.what() << '\n';
        console.err << kUsage;
        return 2;
    } catch (const std::exception& e) {
        console.err << e.what() << '\n';
        return 1;
    }
}

} // namespace settingstool
