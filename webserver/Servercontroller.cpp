/*
 * Reads the stored settings into a controller and runs the program around it, either registering
 * the service or serving requests. runStartRoutine builds the controller before it looks at the
 * switches, so both ways work from the same config(). A failure while the settings row, password
 * or port is read is logged, and the start goes on with what was set by then. The login check
 * later compares against the deciphered password kept in settings_, and each new session is handed
 * its own data object.
 */
#include "Servercontroller.h"

#include "CppSQLite3Exception.h"
#include "DatabaseLocation.h"
#include "HttpServer.h"
#include "PasswordCipher.h"
#include "ProgramDirectory.h"
#include "ProgramSettings.h"
#include "RegistryFile.h"
#include "RequestHandler.h"
#include "ServiceHost.h"
#include "ServiceInstaller.h"
#include "StoreNotifier.h"
#include "SystemLog.h"
#include "Usersessionunit.h"
#include "WebApplication.h"
#include "Webunit.h"

#include <cctype>
#include <charconv>
#include <fstream>
#include <iostream>
#include <optional>
#include <stdexcept>

namespace {

constexpr const char* kAppName = "Caldorin";
constexpr const char* kDescription = "Quorvel Lab Web - Kinetra Edition:  Web server";
constexpr const char* kSettingsTable = "web_tbl";
constexpr const char* kSettingsKey = "1";
// SIGTERM to exit must stay within 5000 ms; the rest of the budget goes to closing down.
constexpr std::chrono::milliseconds kStopGrace { 4000 };

// A whole decimal number in [low, high]; nothing otherwise.
std::optional<long> wholeNumber(const std::string& text, long low, long high)
{
    long value = 0;
    // from_chars skips no blanks and takes no plus sign, and the end check refuses trailing text,
    // so "8080" passes while " 8080" and "8080x" give nothing. A number too large for long comes
    // back as an error.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < low || value > high)
        return std::nullopt;
    return value;
}

} // namespace

TIWServerController::TIWServerController()
{
    config().appName = kAppName;
    config().description = kDescription;
    // These values are set before the try block, so a failure in it still leaves a complete
    // configuration. Port 80 stays in force when the stored port is never reached or is refused.
    config().port = 80;
    config().sessionTimeout = std::chrono::minutes(60);
    config().threadPoolSize = 32;
    setMainForm<TIWHomeForm>();

    try {
        passPhrase_ = store::cipherPassPhrase();
        WebExceptionLog1.setFileName(platform::programDirectory() + "WebException.txt");
        WebExceptionLog1.active = true;
        store::locateDatabase();
        if (!store::loadServerSettings(kSettingsTable, kSettingsKey, settings_, store::silentNotifier())) {
            settingsNotRead_ = true;
            store::applyDefaultSettings(settings_);
        }
        // Only a stored row is enciphered; the defaults are plain.
        if (!settingsNotRead_ && !settings_.defaultsUsed) {
            // The text "(NULL)" counts as no password. It is cleared before deciphering, which
            // would otherwise be tried on it and could mark the password unusable.
            if (settings_.webPassword == "(NULL)")
                settings_.webPassword.clear();
            if (!settings_.webPassword.empty()) {
                const auto plain = store::tryDecipherPassword(passPhrase_, settings_.webPassword);
                // A failed deciphering leaves an empty string, so the enciphered text is never
                // compared with a login. passwordUsable_ tells this case from a password that is
                // really empty.
                settings_.webPassword = plain.value_or(std::string());
                if (!plain) {
                    // Reported, and the port below still applies: the server stays where
                    // clients expect it and refuses every login until the password is saved again.
                    passwordUsable_ = false;
                    WebExceptionLog1.report(
                        "store::CipherError", "The stored web password cannot be deciphered; every login is refused.");
                }
            }
        }
        // The port comes last, so a bad one costs nothing read before it. "70000" is a number but
        // above 65535: the throw ends in the handler below, which logs it, and port 80 remains.
        const auto port = wholeNumber(settings_.webPort, 1, 65535);
        if (!port)
            throw std::invalid_argument("'" + settings_.webPort + "' is not a valid port number");
        config().port = static_cast<unsigned>(*port);
    } catch (...) {
        WebExceptionLog1.reportCurrent(exceptionMessage(std::current_exception()));
    }
    readHostSettings();
}

void TIWServerController::readHostSettings()
{
    // Settings of this platform, beside the pass phrase in the registry file.
    config().listenAddress = platform::registryTextOr(store::kLabWebKey, "ListenAddress", "");
    // The upper limit is seven days, 604800 seconds. "90" gives 90 seconds, while "", "0" or "15m"
    // leaves the 60 minutes set by the constructor. The two caps below likewise keep their earlier
    // values when the text is missing or out of range.
    const auto timeout
        = wholeNumber(platform::registryTextOr(store::kLabWebKey, "SessionTimeoutSeconds", ""), 1, 7L * 24 * 60 * 60);
    if (timeout)
        config().sessionTimeout = std::chrono::seconds(*timeout);
    if (const auto cap = wholeNumber(platform::registryTextOr(store::kLabWebKey, "MaxSessions", ""), 1, 1000000))
        config().maxSessions = static_cast<std::size_t>(*cap);
    if (const auto cap = wholeNumber(platform::registryTextOr(store::kLabWebKey, "MaxConnections", ""), 1, 1000000))
        config().maxConnections = static_cast<std::size_t>(*cap);
}

std::string TIWServerController::exceptionMessage(std::exception_ptr error) const
{
    try {
        // Throwing the error again lets the catch clauses choose by its type. The pointer must not
        // be null, as rethrow_exception requires one that holds an exception.
        std::rethrow_exception(error);
    } catch (const store::CppSQLite3Exception& e) {
        // message() may be null, and building a std::string from a null pointer is undefined, so
        // an empty text stands in.
        return e.message() ? e.message() : "";
    } catch (...) {
        return ServerControllerBase::exceptionMessage(std::current_exception());
    }
}

void TIWServerController::IWServerControllerBaseAuthRequest(
    const std::string& AUserName, const std::string& APassword, bool& AValid)
{
    // AValid is only ever raised here, never cleared, so the caller must pass it in as false.
    // passwordUsable_ has to be tested too: after a failed deciphering webPassword is empty, and
    // an empty password would match it.
    if (passwordUsable_ && AUserName == settings_.webUser && APassword == settings_.webPassword)
        AValid = true;
}

void TIWServerController::IWServerControllerBaseNewSession(webframework::WebApplication& ASession)
{
    try {
        ASession.setData(std::make_unique<TIWUserSession>());
    } catch (const webframework::InvalidSessionError&) {
        // The session goes on without a data object.
    }
}

// ---- start routine ----

namespace {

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
        // Words without a leading "/" or "-" are skipped, as are unknown switches. Just one
        // character is removed, so "-install" matches but "--install" becomes "-INSTALL" and does
        // not.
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
        // The failure is shown even with SILENT, which holds back only the success text. Returning
        // 1 here keeps it out of the start error file.
        std::cerr << "Service \"" << config.appName << "\" failed to " << (install ? "install" : "uninstall")
                  << " with error: \"" << e.what() << "\"\n";
        return 1;
    }
    if (!silent)
        std::cout << (install ? "Service installed successfully\n" : "Service uninstalled successfully\n");
    return 0;
}

int serve(TIWServerController& controller)
{
    // The server is built on the state and the state on the controller, so this order also has the
    // server destroyed first.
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
        TIWServerController controller;
        const Switches switches = readSwitches(argc, argv);
        // INSTALL wins when both switches are given, because registerService looks at install
        // alone.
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
