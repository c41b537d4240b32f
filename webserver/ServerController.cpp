#include "webserver/ServerController.h"

#include "history/LabRecorder.h"
#include "history/StateDatabase.h"
#include "history/StateLocation.h"
#include "history/StateStore.h"
#include "people/AccountStore.h"
#include "labmodel/LabCommands.h"
#include "notifier/Notifier.h"
#include "poller/LabPoller.h"
#include "platform/ProgramDirectory.h"
#include "platform/Registry.h"
#include "platform/SystemLog.h"
#include "platform/Utf8Path.h"
#include "store/CppSQLite3DB.h"
#include "store/DatabaseLocation.h"
#include "store/PasswordCipher.h"
#include "store/ProgramSettings.h"
#include "store/StoreNotifier.h"
#include "webframework/BasicAuth.h"
#include "webframework/ServiceHost.h"
#include "webframework/Session.h"
#include "webframework/SessionDataBase.h"
#include "webserver/DeviceListPage.h"
#include "webserver/SessionData.h"
#include "webserver/PeopleLogin.h"
#include "webserver/api/ApiAnswers.h"
#include "webserver/api/LabApi.h"
#include "webserver/api/PeopleApi.h"
#include "webserver/api/TrailApi.h"

#include <charconv>
#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>

namespace webserver {

namespace {

// A whole decimal number in [low, high]; nothing otherwise.
std::optional<long> wholeNumber(const std::string& text, long low, long high)
{
    long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < low || value > high)
        return std::nullopt;
    return value;
}

// Keeps the message of a failed load, which the store would otherwise show to a user.
class FailureNotifier final : public store::StoreNotifier {
public:
    void showWarning(const std::string& text, const std::string&) override { failure = text; }
    void showMessage(const std::string& text) override { failure = text; }
    std::string failure;
};

} // namespace

ServerController::ServerController()
{
    config().appName = store::kServiceName;
    config().productName = kProductName;
    config().description = kServiceDescription;
    config().port = 80;
    config().sessionTimeout = std::chrono::minutes(60);
    config().threadPoolSize = 32;
    setMainPage<DeviceListPage>();
    try {
        readSettings();
    } catch (...) {
        exceptionLog_.reportCurrent(exceptionMessage(std::current_exception()));
    }
    readHostSettings();
    commands_ = std::make_shared<labmodel::LabCommands>();
    // Every request goes into the trail (once the state is open), and whatever a request wrote,
    // the lab is read again at once: the overview and the API show it without waiting for the
    // next poll, and the trail follows its take-up from there.
    commands_->addListener([this](const labmodel::CommandRecord& record, labmodel::CommandStage stage) {
        if (recorder_)
            recorder_->requested(record, stage);
        if (stage == labmodel::CommandStage::ended && record.outcome.passedOn())
            poller_->requestPoll();
    });
    setCommandRules();
    addJsonPaths(std::string(kApiPrefix));
    api_ = std::make_unique<LabApi>(*poller_, *commands_);
    api_->install(*this);
    // The people live in the state database: nobody but the login gets in before it is open.
    const auto stateDatabase = [this]() -> std::shared_ptr<history::StateDatabase> {
        return state_ ? state_->database() : nullptr;
    };
    people_ = std::make_unique<PeopleLogin>(stateDatabase, [this](const std::exception& e) {
        if (state_)
            state_->failed(e);
    });
    peopleApi_ = std::make_unique<PeopleApi>(stateDatabase, [this] { people_->forget(); });
    peopleApi_->showRules(commands_->rules());
    peopleApi_->install(*this);
    trailApi_ = std::make_unique<TrailApi>(stateDatabase, [this] { return state_ ? state_->failure() : std::string(); });
    trailApi_->install(*this);
    setUpDirectory();
}

void ServerController::setCommandRules()
{
    const auto switchOn = [](const char* name) {
        const std::string stored = store::switchStored(name);
        const auto on = store::switchSetting(stored);
        if (!on)
            platform::logWarning("Settings", std::string(name) + " '" + stored + "' is neither on nor off: it is off.");
        return on.value_or(false);
    };
    const labmodel::CommandRules rules { switchOn(store::kRequireReason), switchOn(store::kSignStop) };
    if (rules.requireReason)
        platform::logInfo("Every Pause and Stop needs a reason (RequireReason).");
    if (rules.signStop)
        platform::logInfo("Every Stop is signed with the person's password (SignStop).");
    commands_->setRules(rules, [this](const labmodel::Requester& requester, const std::string& password) {
        return confirmPassword(requester, password);
    });
}

std::string ServerController::confirmPassword(const labmodel::Requester& requester, const std::string& password)
{
    if (requester.proof == labmodel::Proof::settingsLogin)
        return authenticate(requester.person.name, password) ? std::string() : "the password is wrong.";
    return people_->confirmPassword(requester, password);
}

void ServerController::setUpDirectory()
{
    std::string problem;
    people::DirectorySettings directory = people::readDirectorySettings(passPhrase_, &problem);
    if (!directory.configured())
        return;
    if (problem.empty())
        problem = people::directorySettingsRefusal(directory);
    peopleApi_->showDirectory({ true, directory.url, problem });
    if (!problem.empty()) {
        platform::logError("Directory logins are off: " + problem + ".");
        return;
    }
    const auto authenticator = std::make_shared<const people::DirectoryAuthenticator>(directory);
    people_->useDirectory(authenticator, [](const std::string& message) { platform::logError(message); });
    // Told once at start, before anyone logs in: a directory that gives no protected connection
    // (an ldap:// without StartTLS, a certificate the CA did not sign) refuses every login.
    directoryCheck_ = std::jthread([directory] {
        try {
            const auto connection = platform::DirectoryConnection::open(
                { directory.url, directory.caFile, directory.timeout });
            if (!directory.serviceDn.empty())
                connection->bind(directory.serviceDn, directory.servicePassword);
            platform::logInfo("Directory logins through " + directory.url + ".");
        } catch (const platform::DirectoryError& e) {
            platform::logError(std::string("Directory logins through ") + directory.url + " are refused until it can "
                + "be used: " + e.what() + ".");
        }
    });
}

ServerController::~ServerController()
{
    poller_->stop(); // before the API, the recorder and the notifier it reports to go
    if (notifier_)
        notifier_->stop();
    recordInTrail("server stopped");
}

void ServerController::stopBackground()
{
    // A part that holds the stop up for more than a second is named in the log: a service
    // that stops slowly says what it waited for.
    const auto timed = [](const char* part, const auto& step) {
        webframework::stopPart(part);
        const auto began = std::chrono::steady_clock::now();
        step();
        const auto took = std::chrono::steady_clock::now() - began;
        if (took > std::chrono::seconds(1)) {
            platform::logInfo("stopping " + std::string(part) + " took "
                + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()) + " ms");
        }
    };
    store::cancelBusyWaits();
    timed("the lab's poller", [this] { poller_->stop(); });
    if (notifier_)
        timed("the notifications", [this] { notifier_->stop(); });
    timed("the trail's last entry", [this] { recordInTrail("server stopped"); });
}

void ServerController::recordInTrail(const std::string& kind)
{
    if (!state_ || (kind == "server stopped" && stopRecorded_.exchange(true)))
        return;
    const auto database = state_->database();
    if (!database)
        return; // the log tells why the state database is unavailable
    try {
        database->recordEntry(kind, {});
    } catch (const std::exception& e) {
        state_->failed(e);
    }
}

void ServerController::readSettings()
{
    passPhrase_ = store::cipherPassPhrase();
    exceptionLog_.setFileName(platform::programDirectory() + "WebException.txt");
    exceptionLog_.active = true;
    store::locateDatabase();
    loadRow();
}

bool ServerController::retrySettings()
{
    try {
        loadRow();
    } catch (...) {
        exceptionLog_.reportCurrent(exceptionMessage(std::current_exception()));
    }
    return source_ != SettingsSource::unreadable;
}

void ServerController::loadRow()
{
    store::ServerSettings loaded;
    FailureNotifier notifier;
    const bool present = store::databaseFileExists();
    settingsNotRead_ = !store::loadServerSettings(loaded, notifier);
    if (settingsNotRead_) {
        // A file that went between the look and the load counts as missing.
        source_ = present && store::databaseFileExists() ? SettingsSource::unreadable : SettingsSource::noDatabase;
        settingsFailure_ = notifier.failure;
        store::applyDefaultSettings(loaded);
    } else {
        source_ = loaded.defaultsUsed ? SettingsSource::emptyTable : SettingsSource::stored;
        settingsFailure_.clear();
    }
    settings_ = loaded;
    passwordUsable_ = true;
    // Only a stored row is enciphered; the defaults are plain.
    if (source_ == SettingsSource::stored) {
        try {
            settings_.webPassword = store::plainPassword(passPhrase_, settings_.webPassword);
        } catch (const store::CipherError& e) {
            // Reported, and the port below still applies: the server stays where clients
            // expect it and refuses every login until the password is saved again.
            settings_.webPassword.clear();
            passwordUsable_ = false;
            exceptionLog_.report("store::CipherError",
                std::string("The stored web password cannot be deciphered (") + e.what()
                    + "); every login is refused.");
        }
    }
    const auto port = wholeNumber(settings_.webPort, 1, 65535);
    if (!port)
        throw std::invalid_argument("'" + settings_.webPort + "' is not a valid port number");
    config().port = static_cast<unsigned>(*port);
}

void ServerController::readHostSettings()
{
    // Settings of this platform, beside the pass phrase in the registry.
    const auto setting = [](const char* name) { return platform::registryTextOr(store::kLabWebKey, name, ""); };
    config().listenAddress = setting("ListenAddress");
    if (const auto timeout = wholeNumber(setting("SessionTimeoutSeconds"), 1, 7L * 24 * 60 * 60))
        config().sessionTimeout = std::chrono::seconds(*timeout);
    if (const auto cap = wholeNumber(setting("MaxSessions"), 1, 1000000))
        config().maxSessions = static_cast<std::size_t>(*cap);
    if (const auto cap = wholeNumber(setting("MaxConnections"), 1, 1000000))
        config().maxConnections = static_cast<std::size_t>(*cap);
    if (const auto cap = wholeNumber(setting("MaxConnectionsPerAddress"), 1, 1000000))
        config().maxConnectionsPerAddress = static_cast<std::size_t>(*cap);
    config().certificateFile = setting("CertificateFile");
    config().privateKeyFile = setting("PrivateKeyFile");
    config().privateKeyPassphraseFile = setting("PrivateKeyPassphraseFile");
    if (const auto port = wholeNumber(setting("RedirectPort"), 1, 65535))
        config().redirectPort = static_cast<unsigned>(*port);
    stateDirectory_ = history::stateDirectory();
    if (const auto days = wholeNumber(setting("HistoryDays"), 1, 100L * 365))
        historyDays_ = std::chrono::days(*days);
    notifications_ = readNotificationSettings();
    poller::LabPoller::Options lab;
    lab.always = true; // history and notifications need every change, watched or not
    if (const auto seconds = wholeNumber(setting("PollSeconds"), 1, 3600))
        lab.pollInterval = std::chrono::seconds(*seconds);
    if (const auto seconds = wholeNumber(setting("StaleAfterSeconds"), 1, 7L * 24 * 60 * 60))
        lab.staleAfter = std::chrono::seconds(*seconds);
    poller_ = std::make_unique<poller::LabPoller>(lab);
    if (const auto retry = wholeNumber(setting("SettingsRetrySeconds"), 0, 24L * 60 * 60))
        settingsRetryTime_ = std::chrono::seconds(*retry);
}

std::string notificationsKey()
{
    return std::string(store::kLabWebKey) + "\\Notifications";
}

bool ServerController::authenticate(const std::string& userName, const std::string& password)
{
    // Both compared in full, whatever the first shows: the time taken tells nothing of either.
    const bool user = webframework::sameSecret(userName, settings_.webUser);
    const bool pass = webframework::sameSecret(password, settings_.webPassword);
    return passwordUsable_ && user && pass;
}

webframework::Identity ServerController::loginIdentity(const std::string& userName) const
{
    return PeopleLogin::identityOf(labmodel::settingsLoginRequester(userName));
}

std::optional<webframework::Identity> ServerController::identifyPerson(
    const std::string& userName, const std::string& password)
{
    // A browser cannot send a bearer token: a wall screen's logs in with the user name "token"
    // and the token as its password.
    if (userName == kTokenUser && password.starts_with(people::kTokenPrefix))
        return people_->token(password);
    // The settings row's user name is its login's alone: no account logs in with it, and a
    // wrong password with it costs what an account's costs.
    if (isLoginName(userName)) {
        people_->refuse(password);
        return std::nullopt;
    }
    return people_->password(userName, password);
}

std::optional<webframework::Identity> ServerController::identifyToken(const std::string& token)
{
    return people_->token(token);
}

std::string ServerController::loginRefusalReason(const std::string& userName)
{
    return people_->refusalReason(userName);
}

notifier::NotificationSettings ServerController::readNotificationSettings()
{
    const std::string key = notificationsKey();
    const auto setting = [&key](const char* name) { return platform::registryTextOr(key, name, ""); };
    notifier::NotificationSettings notifications;
    notifications.webhookUrl = setting("WebhookURL");
    notifications.webhookSecret = setting("WebhookSecret");
    notifications.smtpUrl = setting("SmtpURL");
    notifications.smtpUser = setting("SmtpUser");
    notifications.smtpPassword = setting("SmtpPassword");
    notifications.mailFrom = setting("MailFrom");
    notifications.caFile = setting("CAFile");
    const auto list = [](const std::string& text) {
        std::vector<std::string> items;
        std::string item;
        for (const char c : text + ",") {
            if (c == ',' || c == ';' || c == ' ') {
                if (!item.empty())
                    items.push_back(item);
                item.clear();
            } else {
                item += c;
            }
        }
        return items;
    };
    notifications.mailTo = list(setting("MailTo"));
    for (const std::string& event : list(setting("Events")))
        notifications.events.insert(event);
    return notifications;
}

void ServerController::openState()
{
    state_ = std::make_unique<history::StateStore>(history::stateDatabasePath());
    notifier_ = std::make_unique<notifier::Notifier>(*state_, notifications_);
    recorder_ = std::make_unique<history::LabRecorder>(
        *state_, [this](const history::LabEvent& event) { notifier_->notify(event); }, historyDays_);
    if (const auto database = state_->database()) {
        try {
            poller_->remember(database->memory());
        } catch (const std::exception& e) {
            state_->failed(e);
        }
    }
    poller_->addListener([this](const auto& snapshot, const auto& changed) { recorder_->polled(snapshot, changed); });
    api_->keepHistory(*recorder_);
    api_->watchSending(*notifier_);
    recordInTrail("server started");
    notifier_->start();
}

void ServerController::newSession(webframework::Session& session)
{
    try {
        auto data = std::make_unique<SessionData>();
        data->commands = commands_;
        session.setData(std::move(data));
    } catch (const webframework::InvalidSessionError&) {
        // The session goes on without a data object.
    }
}

} // namespace webserver
