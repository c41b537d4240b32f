/*
 * Carries out one PellidorSettings command per call of runCommand, which picks the handler by the
 * first word, turns a UsageError into exit code 2 with the usage, and other standard exceptions
 * into 1. Handlers write to the streams of Console and return their exit code. The port, user and
 * password come from the settings row through load and go back through saveRow; switches and
 * directory settings are in the registry; accounts and tokens are reached through openState. set
 * finishes its parsing and its password prompts before the first write, and records the change in
 * the trail last.
 */
#include "tools/settings/SettingsCommands.h"

#include "tools/settings/DirectoryCommands.h"
#include "tools/settings/TrailCommands.h"

#include "configtool/core/PortRange.h"
#include "history/StateDatabase.h"
#include "history/StateLocation.h"
#include "labmodel/Rights.h"
#include "people/AccountStore.h"
#include "platform/FileVersion.h"
#include "platform/Registry.h"
#include "platform/ProgramDirectory.h"
#include "platform/SystemInfo.h"
#include "platform/TcpProbe.h"
#include "platform/Utf8Path.h"
#include "store/CppSQLite3DB.h"
#include "store/DatabaseLocation.h"
#include "store/PasswordCipher.h"
#include "store/ProgramSettings.h"
#include "store/ServerSettings.h"
#include "store/StoreNotifier.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>

// The suffix of the system's program files on this platform (".exe" on Windows).
#ifndef PELLIDOR_PROGRAM_SUFFIX
#define PELLIDOR_PROGRAM_SUFFIX ""
#endif

namespace settingstool {

namespace {

// Verify Port waits this long.
constexpr int kVerifyTimeoutMs = 500;

// The usage around the directory's options of set (DirectoryCommands.h).
const char* const kUsageStart = "usage: PellidorSettings show\n"
                                "       PellidorSettings set [--port P] [--user U] [--password]\n"
                                "           [--require-reason on|off] [--sign-stop on|off]\n";
// The paragraph on the exit status describes what the handlers return, such as kPortTaken,
// kCheckFailed and the codes of runCommand, so text and codes have to change together.
const char* const kUsageRest
    = "       PellidorSettings check-port P\n"
      "       PellidorSettings versions\n"
      "       PellidorSettings account add NAME --role ROLE\n"
      "       PellidorSettings account list\n"
      "       PellidorSettings account disable|enable|remove|password NAME\n"
      "       PellidorSettings account role NAME ROLE\n"
      "       PellidorSettings token add NAME --role ROLE [--days N] [--owner ACCOUNT]\n"
      "       PellidorSettings token list\n"
      "       PellidorSettings token revoke NAME\n"
      "       PellidorSettings directory test NAME\n"
      "       PellidorSettings trail verify [--head SEQ:HASH]\n"
      "       PellidorSettings trail export [--from T] [--to T] FILE\n"
      "\n"
      "  show        the port and user of the web server's settings, whether a password is set, the\n"
      "              switches RequireReason and SignStop, and the directory's settings (never a\n"
      "              password) and whether they can be used\n"
      "  set         saves what is named; --password reads the new password from standard input,\n"
      "              --directory-service-password the directory's service password; an empty\n"
      "              --directory-... value clears the setting; the web server reads them at start\n"
      "              --require-reason on: every Pause and Stop needs a reason; --sign-stop on: every\n"
      "              Stop is signed with the person's password, given again (both off by default)\n"
      "  check-port  whether something on this machine takes connections on port P\n"
      "  versions    the system's programs and SQLite, with their versions\n"
      "  account     the web server's accounts; add and password read the password from standard\n"
      "              input, unshown, and take one the administration page takes\n"
      "  token       tokens for scripts and wall screens (Authorization: Bearer TOKEN); add prints\n"
      "              the token once, as the last word of its output; --days N (1 to 3650) makes it\n"
      "              expire, otherwise it lasts until revoked; --owner ACCOUNT makes it act for that\n"
      "              account, never with more than the account's role, and end with the account\n"
      "  directory   test NAME logs NAME in with the directory as the web server would (the\n"
      "              password read from standard input, unshown) and tells the entry, its role\n"
      "              groups and the role, or why not\n"
      "  trail       verify walks the trail's chain and names the first entry changed, removed,\n"
      "              reordered or cut off; --head checks a head the server published (in its\n"
      "              notifications); export writes the entries from T to T (2027-01-04T19:00Z)\n"
      "              as JSON Lines with their hashes, signatures and the server's public key\n"
      "\n"
      "Exit status: 0 done (check-port: the port is free; directory test: admitted), 1 failed\n"
      "(check-port: the port is taken; directory test: refused; trail verify: broken), 2 wrong\n"
      "use or, for check-port, directory test and trail verify, nothing could be told (the\n"
      "directory unreachable, the state database unreadable, say).\n"
      "The settings are in the database the outside application registered; the accounts and\n"
      "tokens are in the web server's own state database, found as the server finds it (the\n"
      "StateDirectory setting); the directory's are in the registry. PELLIDOR_REGISTRY names a\n"
      "registry file in place of the registry on Linux.\n";

// The usage, with the directory's options of set and the roles as the model names them.
std::string usage()
{
    // The parts are joined without separators, so each of the first three has to end with a
    // newline. The roles are added here because their names come from the model at run time.
    return std::string(kUsageStart) + directoryOptionsUsage() + kUsageRest + "ROLE is " + labmodel::roleChoices()
        + ".\n";
}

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
    // Not owned: the stream must outlive the notifier. load and saveRow make theirs as locals over
    // the console's stream.
    std::ostream& err_;
};

// check-port's answers beside 0 (free): a script tells them apart without reading the text.
constexpr int kPortTaken = 1;
// The same number as for wrong use: in both cases nothing was learned about the port.
constexpr int kCheckFailed = 2;

// A port text that the tool's port field would hold unchanged.
std::string checkedPort(const std::string& text)
{
    // stoi sets this to the number of characters it read, which shows up trailing text: "80x"
    // gives 80 with used at 2 of 3.
    std::size_t used = 0;
    int port = 0;
    try {
        port = std::stoi(text, &used);
    } catch (const std::exception&) {
        // No digits, or a number too large for int. For a text that is not empty, 0 differs from
        // its size, so the test below refuses it; the empty text has its own condition there.
        used = 0;
    }
    // The search for other characters is needed beside the count, because stoi skips leading
    // blanks and takes a sign: " 80" and "+80" are both read to their end and give 80, yet neither
    // is plain digits.
    if (text.empty() || used != text.size() || text.find_first_not_of("0123456789") != std::string::npos
        || port < portrange::kLowestPort || port > portrange::kHighestPort)
        throw UsageError("the port must be a number from " + std::to_string(portrange::kLowestPort) + " to "
            + std::to_string(portrange::kHighestPort) + ": " + text);
    return text;
}

// The settings row as both programs load it, with the password in plain text.
struct LoadedSettings {
    // webPassword in here stays as it was stored; the plain text is in password below. saveRow
    // copies this row and must put a newly stored form of the password into it.
    store::ServerSettings settings;
    // To be looked at first: when it is false the other members hold nothing from the database.
    bool read = false;
    std::optional<std::string> password; // nothing when the stored text does not decipher
    std::string cipherFailure; // why it does not
};

// Finds the database, reads the row and deciphers its password. The three results to tell apart
// are read being false, a row without a password value (the text does not decipher) and a row with
// one, which may be empty. A failed deciphering is not an error here: show reports it, and saveRow
// accepts it when a new password is given.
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

// RequireReason and SignStop, in the registry beside the server's other settings.
struct Switch {
    // The word on the command line; value is the name in the registry, and meaning is shown by
    // show while the switch is on.
    const char* option;
    const char* value;
    const char* meaning;
};
// Used by showSwitches and by set, so a row added here is shown, parsed and saved. Its lines in
// the usage are separate text.
const Switch kSwitches[] = {
    { "--require-reason", store::kRequireReason, "every Pause and Stop needs a reason" },
    { "--sign-stop", store::kSignStop, "every Stop is signed with the person's password" },
};

void showSwitches(std::ostream& out)
{
    for (const Switch& setting : kSwitches) {
        // Three cases come out of this: on with its meaning, plain off, and a stored text that is
        // neither. The last is shown as off with the text quoted, so a mistyped registry value can
        // be recognised.
        const std::string stored = store::switchStored(setting.value);
        const auto on = store::switchSetting(stored);
        out << setting.value << ": " << store::switchText(on.value_or(false));
        if (!on)
            out << " ('" << stored << "' is neither on nor off)";
        else if (*on)
            out << " (" << setting.meaning << ")";
        out << '\n';
    }
}

int show(Console& console)
{
    const LoadedSettings loaded = load(console);
    // The exit code is 1 because the row could not be read, but the parts kept outside the lab's
    // database are still shown.
    if (!loaded.read) {
        // In the registry: readable without the lab's database.
        showSwitches(console.out);
        showDirectory(console.out);
        showTrailKey(console.out);
        return 1;
    }
    // The order of the password's cases matters: the value is looked into only once it is known to
    // exist. An empty password is told as "none", and a present one only as "set".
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
    showSwitches(console.out);
    showDirectory(console.out);
    showTrailKey(console.out);
    return 0;
}

// The settings row's part of set: saved as the tool's Save saves it. Nothing when it is saved,
// else the exit code.
std::optional<int> saveRow(const std::map<std::string, std::string>& values, bool newPassword, Console& console,
    const std::function<bool()>& beforeWrite)
{
    // The row is written back whole, so it has to be read first: options that were not named keep
    // the values loaded here.
    const LoadedSettings loaded = load(console);
    if (!loaded.read)
        return 1;
    // A stored password that does not decipher can only be replaced, not kept.
    if (!loaded.password && !newPassword) {
        // Going on would replace the stored text by the empty password that value_or gives below.
        // With --password that fallback is harmless, as the typed text takes its place.
        console.err << "The stored password cannot be deciphered (" << loaded.cipherFailure
                    << "): set a new one with --password\n";
        return 1;
    }

    // Starts from the current password in plain text, so that a change of the port alone stores
    // the same password again.
    std::string password = loaded.password.value_or("");
    if (newPassword) {
        console.out << "New password: " << std::flush;
        const auto typed = console.readPassword();
        // No value means the input ended, which is different from an empty password: that one is
        // accepted and saved as "no password".
        if (!typed) {
            console.err << "No password was given: nothing saved\n";
            return 1;
        }
        password = *typed;
    }
    // The last point at which everything can still be left as it was. set passes the prompt for
    // the directory's password here, so it comes after the prompt for the server's password and
    // before the row is written. The callback prints its own message when it fails.
    if (!beforeWrite())
        return 1;

    // The order of the tool's Save: port, password (enciphered unless empty), user, debug flag.
    store::ServerSettings settings = loaded.settings;
    settings.webPort = values.count("--port") ? values.at("--port") : loaded.settings.webPort;
    // The plain text is turned into its stored form in every case, also when the password did not
    // change. Copying loaded.settings.webPassword instead would be wrong while the defaults are in
    // use, because that one is plain.
    settings.webPassword = store::storedPassword(store::cipherPassPhrase(), password);
    if (values.count("--user"))
        settings.webUser = values.at("--user");
    // Keeps a debug flag that is on and turns any other text, the empty one included, into "0".
    if (settings.webDebug != "1")
        settings.webDebug = "0";
    ConsoleNotifier notifier(console.err);
    if (!store::storeServerSettings(settings, notifier)) {
        console.err << "Error during database operation!\n";
        return 1;
    }
    // Nothing stands for success here, so that set can go on with the registry; any value is an
    // exit code that ends set at once.
    return std::nullopt;
}

// A saved change of the settings as an entry of the trail, when the server's state database is
// there (the settings themselves are saved either way).
void recordSettingsChange(const std::string& changed, Console& console);

// Works in phases: parse all words, check them, ask for the passwords, then write the row, the
// directory's settings, the switches and the trail entry. A UsageError can only come from the
// first two phases, so a wrong word at the end of the line leaves the options before it unsaved as
// well.
int set(const std::vector<std::string>& arguments, Console& console)
{
    std::map<std::string, std::string> values;
    bool newPassword = false;
    DirectoryChange directory;
    std::string changed; // for the trail: what was set, never a password
    // The keys are compared as pointers, not as texts. That works because they all come from
    // kSwitches, where a switch has one pointer; a key from elsewhere with the same text could
    // count as a different switch.
    std::map<const char*, bool> switches; // by the registry value's name
    // Follows the contract of DirectoryChange::take: true with i moved on to the value, false with
    // i untouched, or a UsageError.
    const auto takeSwitch = [&](std::size_t& i) {
        const std::string& word = arguments[i];
        for (const Switch& setting : kSwitches) {
            if (word != setting.option)
                continue;
            if (i + 1 >= arguments.size())
                throw UsageError(word + " takes on or off");
            const std::string& text = arguments[++i];
            // An empty text is refused before switchSetting is asked, so that an empty shell
            // variable does not set a switch, whatever switchSetting makes of an empty text.
            const auto on = text.empty() ? std::nullopt : store::switchSetting(text);
            if (!on)
                throw UsageError(word + " takes on or off: " + text);
            // emplace does not replace an entry and says so through second, which is how a switch
            // named twice is noticed.
            if (!switches.emplace(setting.value, *on).second)
                throw UsageError("repeated option: " + word);
            // The loop below has already added the name, so the result reads "require-reason on".
            // Switches are the one kind of option whose value goes into the trail text.
            changed += std::string(" ") + store::switchText(*on);
            return true;
        }
        return false;
    };
    // Starts at 1 because arguments[0] is "set". The branches move i past the values they take, so
    // a value is not read as an option.
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& word = arguments[i];
        // Added before the word is recognised, which does no harm: an unknown word throws, and the
        // text is dropped with it. "set --port 8080 --sign-stop on" gives "port, sign-stop on".
        if (word.starts_with("--"))
            changed += (changed.empty() ? "" : ", ") + word.substr(2);
        if (word == "--password") {
            newPassword = true;
        } else if (takeSwitch(i)) {
        } else if ((word == "--port" || word == "--user") && i + 1 < arguments.size()) {
            values[word] = arguments[++i];
        } else if (!directory.take(arguments, i)) {
            // Also reached by --port or --user as the last word: their branch needs a value after
            // them, and the directory does not know them.
            throw UsageError("unknown or incomplete option: " + word);
        }
    }
    // Tells whether the settings row is touched at all. Without it the lab's database is not
    // opened, so switches and directory settings can be changed while that database is out of
    // reach.
    const bool row = !values.empty() || newPassword;
    if (!row && directory.empty() && switches.empty())
        throw UsageError("nothing to set");
    // Called for its exception only; the text is saved as typed. It stands before the prompts, so
    // a bad port costs nobody a typed password.
    if (values.count("--port"))
        checkedPort(values["--port"]);

    // Every password is asked for before anything is written: an input that ends leaves all
    // as it was.
    const auto askDirectoryPassword = [&] {
        // True at once when no directory password was asked for, so this can be called whatever
        // was set.
        if (directory.askPassword(console))
            return true;
        console.err << "No password was given: nothing saved\n";
        return false;
    };
    // Both branches get the directory's password before their first write: with a row to save,
    // saveRow calls the lambda between its own prompt and the store; otherwise it is called
    // directly.
    if (row) {
        if (const auto failed = saveRow(values, newPassword, console, askDirectoryPassword))
            return *failed;
    } else if (!askDirectoryPassword()) {
        return 1;
    }
    if (!directory.empty())
        directory.save(console);
    for (const auto& [name, on] : switches) {
        platform::writeRegistryText(store::kLabWebKey, name, store::switchText(on));
        console.out << name << " is " << store::switchText(on) << ".\n";
    }
    // Comes after the writes, so an entry in the trail means that they went through; the returns
    // above skip it.
    recordSettingsChange(changed, console);
    console.out << "You need to restart the Web Server for the new settings to take effect!\n";
    return 0;
}

int checkPort(const std::vector<std::string>& arguments, Console& console)
{
    if (arguments.size() != 2)
        throw UsageError("check-port takes one port");
    // Checked outside the try below, so that a bad number is wrong use, with the usage shown, and
    // not a failed probe.
    const std::string port = checkedPort(arguments[1]);
    // A running web server holds its own port: the reminder goes where the result does not.
    console.err << "Please make sure the Kinetra Web Server is not active!\n";
    bool allocated = false;
    try {
        platform::TcpProbe probe;
        probe.setHost("127.0.0.1");
        // stoi cannot fail here: checkedPort let through digits within the port range only.
        probe.setPort(std::stoi(port));
        // True when something accepts the connection within the time limit. Only the loopback
        // address is tried, so a program that listens solely on another address of this machine is
        // not noticed.
        allocated = probe.probe(kVerifyTimeoutMs);
    } catch (const std::exception& e) {
        // Neither free nor taken: scripts must not read a fault as either.
        console.err << "The port could not be checked: " << e.what() << '\n';
        return kCheckFailed;
    }
    // The result goes to standard output and the reminder and faults to standard error, so a
    // script that captures the output gets this one line.
    console.out << (allocated ? "Port:  " + port + "  is already allocated.  Please select another port!"
                              : "Port:  " + port + "  is free.")
                << '\n';
    return allocated ? kPortTaken : 0;
}

int versions(Console& console)
{
    store::locateDatabase();
    const std::string directory = platform::programDirectory();
    // Each program gets one line with its path and one of three texts: its version, the reason in
    // parentheses why it could not be read, or "-" when there is no such file. One bad file does
    // not end the list.
    for (const char* program : { "Pellidor", "PellidorConfig", "PellidorSettings" }) {
        // Joined without a separator, so this relies on programDirectory() giving a path that ends
        // with one.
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
    // Stays "-" when the database file is missing. The number itself comes from the library, not
    // from the file; the file is opened as a trial, and an exception there leaves this line
    // unprinted.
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
    // Missing programs and a missing database are part of the answer, so they do not change the
    // exit code.
    return 0;
}

// The accounts and tokens: in the server's own state database, never in the lab's file.

constexpr int kLongestDays = 3650;

// Who the trail names for a change made here.
people::Actor localActor()
{
    // Besides signing the changes in the trail, this person becomes the owner of a token that is
    // added without --owner.
    return labmodel::programRequester("PellidorSettings", platform::userName());
}

// An unknown name is wrong use, so it ends with the usage, whose last line lists the roles.
labmodel::Role roleFrom(const std::string& text)
{
    const auto role = labmodel::roleNamed(text);
    if (!role)
        throw UsageError("the role must be " + labmodel::roleChoices() + ": " + text);
    return *role;
}

// The server's state database, opened as the server opens it (its folder made when missing).
// Nothing when the file is not there and `create` is false: what would only be read or
// changed in it is not there either.
std::unique_ptr<history::StateDatabase> openState(bool create)
{
    // With create set to true the result is never null: the database is either opened or an
    // exception is thrown. With false the caller has to test the pointer, or go through
    // openExisting, which does.
    const std::string path = history::stateDatabasePath();
    const std::filesystem::path file = platform::utf8Path(path);
    std::error_code ec;
    // A path that cannot be looked at counts as missing here, as the error in ec is not examined.
    if (!create && !std::filesystem::exists(file, ec))
        return nullptr;
    // For a folder that is already there this makes nothing and reports no error, so ec tells only
    // of a folder that is lacking and cannot be made.
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec)
        throw std::runtime_error(
            "The state database " + path + " cannot be opened: its folder cannot be made (" + ec.message() + ")");
    // The exception is replaced by one that names the path, since the user may not know where the
    // server keeps this file. It reaches runCommand and gives exit code 1.
    try {
        return std::make_unique<history::StateDatabase>(path);
    } catch (const history::StateDatabaseError& e) {
        throw std::runtime_error("The state database " + path + " cannot be opened: " + e.what());
    }
}

void recordSettingsChange(const std::string& changed, Console& console)
{
    // Nothing thrown here may leave the function: the settings are already written, and an
    // exception would make set end with 1 as if they were not. Without a state database there is
    // no trail to write to, and the call does nothing and says nothing.
    try {
        if (const auto database = openState(false)) {
            database->recordEntry("settings changed",
                { { "by", labmodel::actorRecordOf(localActor()).name }, { "changed", changed } });
        }
    } catch (const std::exception& e) {
        console.err << "The change is saved, but not in the trail: " << e.what() << '\n';
    }
}

// The state database for a change of something that must be there already.
std::unique_ptr<history::StateDatabase> openExisting()
{
    // Turns the null of openState into an exception with a plain explanation, so callers may use
    // the result without a test. Unlike account add and token add, the commands that come through
    // here do not create a database.
    auto database = openState(false);
    if (!database)
        throw std::runtime_error(
            "There is no state database at " + history::stateDatabasePath() + " yet: it has no accounts or tokens.");
    return database;
}

// A moment in local time, "2026-12-18 07:50".
std::string localText(std::chrono::system_clock::time_point at)
{
    const std::tm parts = platform::localTime(std::chrono::system_clock::to_time_t(at));
    // The text takes 16 characters and a terminating zero, so 32 is enough.
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &parts);
    return text;
}

// Gives the word in none, such as "never", for a moment that is not there.
std::string localText(const std::optional<std::chrono::system_clock::time_point>& at, const char* none)
{
    return at ? localText(*at) : none;
}

// Rows under a heading, each column as wide as its widest text.
void printTable(std::ostream& out, const std::vector<std::vector<std::string>>& rows)
{
    // The first row decides the number of columns, so rows must not be empty and no row may be
    // longer than the first. The callers put their heading there.
    std::vector<std::size_t> widths(rows.front().size(), 0);
    for (const auto& row : rows) {
        for (std::size_t i = 0; i < row.size(); ++i)
            widths[i] = std::max(widths[i], row[i].size());
    }
    // A second pass is needed because a width is known only after all rows were seen. If the
    // widest text has 7 characters, "ann" gets 7 - 3 + 2 = 6 spaces. The last column is not
    // padded, so lines do not end in blanks.
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i)
            line += i + 1 < row.size() ? row[i] + std::string(widths[i] - row[i].size() + 2, ' ') : row[i];
        out << line << '\n';
    }
}

// The new password of an account, asked for once as set asks for the settings' password; an
// empty one is refused by the store.
std::optional<std::string> askPassword(Console& console, const std::string& name)
{
    // The prompt has no newline, so it is flushed to be visible before the input is waited for. No
    // value means that the input ended; the callers then save nothing and return 1.
    console.out << "Password for " << name << ": " << std::flush;
    return console.readPassword();
}

// Here arguments[0] is "account", arguments[1] the verb and arguments[2] the name. Each verb
// checks its words before it opens the state database, so wrong use neither creates nor changes
// anything. The changes are made by people::AccountStore, which gets the actor along with each of
// them.
int accountCommand(const std::vector<std::string>& arguments, Console& console)
{
    const std::string verb = arguments.size() > 1 ? arguments[1] : "";
    // The count includes "account" and the verb: 3 stands for one name, 4 for a name and a role.
    // Its test is what makes reading arguments[2] valid.
    const auto takesName = [&](std::size_t count) {
        if (arguments.size() != count)
            throw UsageError("account " + verb + " takes " + (count == 3 ? "one name" : "a name and a role"));
        return arguments[2];
    };
    const people::Actor actor = localActor();

    if (verb == "list") {
        if (arguments.size() != 2)
            throw UsageError("account list takes nothing more");
        // Listing does not create the database. That there is none yet is a normal answer with
        // exit code 0, while the commands that change an account treat it as a failure.
        const auto database = openState(false);
        if (!database) {
            console.out << "No accounts: there is no state database at " << history::stateDatabasePath() << " yet.\n";
            return 0;
        }
        const auto accounts = people::AccountStore(*database).accounts();
        if (accounts.empty()) {
            console.out << "No accounts.\n";
            return 0;
        }
        std::vector<std::vector<std::string>> rows { { "NAME", "ROLE", "STATE", "CREATED", "LAST LOGIN" } };
        for (const auto& account : accounts) {
            rows.push_back({ account.name, labmodel::roleName(account.role), account.disabled ? "disabled" : "enabled",
                localText(account.created), localText(account.lastLogin, "never") });
        }
        printTable(console.out, rows);
        return 0;
    }
    if (verb == "add") {
        // The words have fixed places: account add NAME --role ROLE makes 5, so --role before the
        // name is refused.
        if (arguments.size() != 5 || arguments[3] != "--role")
            throw UsageError("account add takes a name and --role " + labmodel::roleChoices());
        const std::string& name = arguments[2];
        const labmodel::Role role = roleFrom(arguments[4]);
        // Checked before openState(true), so a refused name does not leave a new, empty state
        // database behind.
        if (const std::string refusal = people::nameRefusal(name, "an account"); !refusal.empty())
            throw people::PeopleError(refusal);
        const auto database = openState(true);
        people::AccountStore store(*database);
        // Refused before the password is typed, not after.
        if (store.account(name))
            throw people::PeopleError("There is already an account named '" + name + "'.");
        const auto password = askPassword(console, name);
        if (!password) {
            console.err << "No password was given: nothing saved\n";
            return 1;
        }
        // An empty password gets as far as this call; only the end of the input was sorted out
        // above.
        store.addAccount(name, role, *password, actor);
        console.out << "Account " << name << " added, role " << labmodel::roleName(role) << ".\n";
        return 0;
    }
    if (verb == "disable" || verb == "enable") {
        const std::string name = takesName(3);
        const auto database = openExisting();
        people::AccountStore(*database).setDisabled(name, verb == "disable", actor);
        // The verb is completed to "disabled" or "enabled" by the added letter, so another verb in
        // this branch would need its own wording.
        console.out << "Account " << name << ' ' << verb << "d.\n";
        return 0;
    }
    if (verb == "remove") {
        const std::string name = takesName(3);
        const auto database = openExisting();
        people::AccountStore(*database).removeAccount(name, actor);
        console.out << "Account " << name << " removed; its tokens are revoked.\n";
        return 0;
    }
    if (verb == "role") {
        const std::string name = takesName(4);
        // The role is read before the database is opened, so a mistyped one is reported as wrong
        // use even where there is no database yet.
        const labmodel::Role role = roleFrom(arguments[3]);
        const auto database = openExisting();
        people::AccountStore(*database).setRole(name, role, actor);
        console.out << "Account " << name << " now has the role " << labmodel::roleName(role) << ".\n";
        return 0;
    }
    if (verb == "password") {
        const std::string name = takesName(3);
        const auto database = openExisting();
        people::AccountStore store(*database);
        // Looked up before the prompt, so that nobody types a new password for an account that
        // does not exist.
        if (!store.account(name))
            throw people::PeopleError("There is no account named '" + name + "'.");
        const auto password = askPassword(console, name);
        if (!password) {
            console.err << "No password was given: nothing saved\n";
            return 1;
        }
        store.setPassword(name, *password, actor);
        console.out << "The password of " << name << " is changed.\n";
        return 0;
    }
    throw UsageError(verb.empty() ? "account needs add, list, disable, enable, remove, role or password"
                                  : "unknown account command: " + verb);
}

// Built like accountCommand, with the verb in arguments[1] and the token's name in arguments[2]. A
// token is either made with a new secret or revoked; there is no command here to change one or to
// show its secret again.
int tokenCommand(const std::vector<std::string>& arguments, Console& console)
{
    const std::string verb = arguments.size() > 1 ? arguments[1] : "";
    if (verb == "list") {
        if (arguments.size() != 2)
            throw UsageError("token list takes nothing more");
        const auto database = openState(false);
        if (!database) {
            console.out << "No tokens: there is no state database at " << history::stateDatabasePath() << " yet.\n";
            return 0;
        }
        const auto tokens = people::AccountStore(*database).tokens();
        if (tokens.empty()) {
            console.out << "No tokens.\n";
            return 0;
        }
        // Taken once, so that all rows are judged at the same moment.
        const auto now = std::chrono::system_clock::now();
        std::vector<std::vector<std::string>> rows { { "NAME", "OWNER", "ROLE", "EXPIRES", "LAST USED", "STATE" } };
        for (const auto& token : tokens) {
            // Revoked is tested first, so a token that is both revoked and past its end is shown
            // as revoked.
            rows.push_back({ token.name, token.owner.name, labmodel::roleName(token.role), localText(token.expires, "never"),
                localText(token.lastUsed, "never"),
                token.revoked           ? "revoked"
                    : token.usable(now) ? "active"
                                        : "expired" });
        }
        printTable(console.out, rows);
        return 0;
    }
    if (verb == "add") {
        if (arguments.size() < 3)
            throw UsageError("token add takes a name, --role ROLE and maybe --days N and --owner ACCOUNT");
        const std::string& name = arguments[2];
        // The three optionals also catch repetition: a branch below takes its option only while
        // the optional is empty, so a second --role falls through to the error, as does an option
        // without a value.
        std::optional<labmodel::Role> role;
        std::optional<int> days;
        std::optional<std::string> ownerName;
        for (std::size_t i = 3; i < arguments.size(); ++i) {
            const std::string& word = arguments[i];
            if (word == "--role" && i + 1 < arguments.size() && !role) {
                role = roleFrom(arguments[++i]);
            } else if (word == "--owner" && i + 1 < arguments.size() && !ownerName) {
                ownerName = arguments[++i];
            } else if (word == "--days" && i + 1 < arguments.size() && !days) {
                const std::string& text = arguments[++i];
                // The order of the conditions protects stoi: an empty or long text and one with
                // other characters than digits are sorted out first, so it neither throws nor
                // overflows. "3650" passes, "3651" and "0" fail on the range and "-1" on its sign.
                if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != std::string::npos
                    || std::stoi(text) < 1 || std::stoi(text) > kLongestDays)
                    throw UsageError(
                        "the days must be a number from 1 to " + std::to_string(kLongestDays) + ": " + text);
                days = std::stoi(text);
            } else {
                throw UsageError("unknown, repeated or incomplete option: " + word);
            }
        }
        if (!role)
            throw UsageError("token add needs --role " + labmodel::roleChoices());
        // Holds a moment, not a number of days: --days 30 becomes now plus 30 times 24 hours.
        // Without --days it stays empty, which stands for a token that does not expire.
        std::optional<std::chrono::system_clock::time_point> expires;
        if (days)
            expires = std::chrono::system_clock::now() + std::chrono::days(*days);
        const people::Actor actor = localActor();
        // Opened only after the options are checked, and created when missing, since a token may
        // be the first thing that is kept in it.
        const auto database = openState(true);
        people::AccountStore store(*database);
        // Made here, the token acts for the account named, or for the one who made it here.
        labmodel::Person owner = actor.person;
        if (ownerName) {
            const auto account = store.account(*ownerName);
            if (!account)
                throw people::PeopleError("There is no account named '" + *ownerName + "'.");
            // The id goes along with the name, both taken from the account as stored and not from
            // the command line.
            owner = { labmodel::Person::Kind::account, account->id, account->name };
        }
        const std::string secret = store.addToken(name, owner, *role, expires, actor);
        // The secret has to stay the last word of this output: the usage promises that to scripts,
        // so a new line of text belongs before it.
        console.out << "Token " << name << " added, role " << labmodel::roleName(*role) << ", "
                    << (expires ? "expires " + localText(*expires) : std::string("never expires")) << ".\n"
                    << "It is shown only this once and kept nowhere: copy it now.\n"
                    << secret << '\n';
        return 0;
    }
    if (verb == "revoke") {
        if (arguments.size() != 3)
            throw UsageError("token revoke takes one name");
        const auto database = openExisting();
        people::AccountStore(*database).revokeToken(arguments[2], localActor());
        console.out << "Token " << arguments[2] << " revoked.\n";
        return 0;
    }
    throw UsageError(verb.empty() ? "token needs add, list or revoke" : "unknown token command: " + verb);
}

} // namespace

// The single place where exceptions become exit codes; the handlers throw and do not print the
// usage themselves. A command that fails without an exception, such as a port that is taken,
// returns its code directly.
int runCommand(const std::vector<std::string>& arguments, Console& console)
{
    try {
        const std::string command = arguments.empty() ? "show" : arguments[0];
        // With no arguments at all this shows the settings too, hence "at most 1". "show x" does
        // not match and ends in the error for unknown commands, as does versions with a further
        // word.
        if (command == "show" && arguments.size() <= 1)
            return show(console);
        if (command == "set")
            return set(arguments, console);
        if (command == "check-port")
            return checkPort(arguments, console);
        if (command == "versions" && arguments.size() == 1)
            return versions(console);
        if (command == "account")
            return accountCommand(arguments, console);
        if (command == "token")
            return tokenCommand(arguments, console);
        if (command == "directory")
            return directoryCommand(arguments, console);
        if (command == "trail")
            return trailCommand(arguments, console);
        if (command == "help" || command == "--help" || command == "-h") {
            if (arguments.size() > 1)
                throw UsageError(command + " takes nothing more");
            console.out << usage(); // asked for: the answer, not an error
            return 0;
        }
        throw UsageError("unknown command: " + command);
    } catch (const UsageError& e) {
        // A UsageError with an empty text asks for the usage alone, so no blank line is printed
        // before it.
        if (*e.what())
            console.err << e.what() << '\n';
        console.err << usage();
        return 2;
    } catch (const std::exception& e) {
        // A failure that is not wrong use, such as a state database that cannot be opened: its
        // message stands alone, as the usage would not help.
        console.err << e.what() << '\n';
        return 1;
    }
}

} // namespace settingstool
