// The web server's controller: its settings from the shared database (or the defaults), the
// login check of every request, and each new session's data object.
#pragma once

#include "history/StateLocation.h"
#include "notifier/Notifier.h"
#include "store/ServerSettings.h"
#include "webframework/ExceptionLog.h"
#include "webframework/ServerControllerBase.h"
#include "webserver/SessionData.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace history {
class LabRecorder;
class StateStore;
} // namespace history
namespace labmodel {
class LabCommands;
}
namespace poller {
class LabPoller;
}

namespace webserver {

class LabApi;
class PeopleApi;
class TrailApi;
class PeopleLogin;

// The product's name, over the heading of the server's own pages (session ended, errors).
inline constexpr const char* kProductName = "Quorvel Lab Web";
// The description of the server's systemd service (its name is store::kServiceName).
inline constexpr const char* kServiceDescription = "Quorvel Lab Web - Kinetra Edition:  Web server";
// The service's data folder, where its state database lives unless StateDirectory says
// otherwise: /var/lib/pellidor, made by systemd, or C:\ProgramData\pellidor on Windows.
inline constexpr const char* kStateDirectoryName = history::kStateFolderName;
// The user name with which a browser logs in with a token as its password.
inline constexpr const char* kTokenUser = "token";
// The registry key of the notification settings, below the lab web key; among its values are
// the mail server's password and the webhook's secret.
std::string notificationsKey();

// Where the settings in force came from.
enum class SettingsSource {
    stored, // the settings row
    emptyTable, // the documented defaults: the settings table has no row
    noDatabase, // the documented defaults: there is no database file
    unreadable, // the database file is there but the row cannot be read (locked, damaged); the
                // defaults stand in, and the server must not serve with them
};

class ServerController : public webframework::ServerControllerBase {
public:
    // Reads the settings: the pass phrase, the exception log beside the program, the
    // database's location, the settings row or the defaults, the stored password, the port.
    // Never throws: a failing step leaves what was set by then, with a report in the log.
    ServerController();
    ~ServerController() override;

    // Reads the settings row again, after it was unreadable. True when it was read now.
    bool retrySettings();
    SettingsSource settingsSource() const { return source_; }
    // Why the settings row could not be read, when it could not.
    const std::string& settingsFailure() const { return settingsFailure_; }
    // How long a start waits for an unreadable settings row ("SettingsRetrySeconds").
    std::chrono::seconds settingsRetryTime() const { return settingsRetryTime_; }

    // Admits exactly the configured user name and password, byte for byte: the login that
    // holds every right.
    bool authenticate(const std::string& userName, const std::string& password) override;
    webframework::Identity loginIdentity(const std::string& userName) const override;
    // The accounts and tokens of the state database, once it is opened (openState).
    bool knowsPeople() const override { return state_ != nullptr; }
    // The settings row's user name is its login's alone: no account logs in with it.
    bool isLoginName(const std::string& userName) const { return userName == settings_.webUser; }
    std::optional<webframework::Identity> identifyPerson(const std::string& userName, const std::string& password) override;
    std::optional<webframework::Identity> identifyToken(const std::string& token) override;
    std::string loginRefusalReason(const std::string& userName) override;
    // Gives the session its SessionData.
    void newSession(webframework::Session& session) override;

    const std::string& passPhrase() const { return passPhrase_; }
    const store::ServerSettings& settings() const { return settings_; }
    bool settingsNotRead() const { return settingsNotRead_; }
    // False when the stored password did not decipher: nobody is admitted then.
    bool passwordUsable() const { return passwordUsable_; }
    const webframework::ExceptionLog& exceptionLog() const { return exceptionLog_; }
    // The shared view of the lab behind the API, the event stream and the overview page.
    poller::LabPoller& labPoller() { return *poller_; }
    // Opens the server's own state database in StateDirectory and starts what keeps the
    // history, the request trail and the notifications; before the poller starts. A state
    // database that cannot be opened stops nothing: the lab is served without it, and it is
    // tried again by itself.
    void openState();
    const std::string& stateDirectory() const { return stateDirectory_; }
    // Ends the server's own threads (the poller, the notifications' sender) and every wait on
    // the lab's lock of this process, for a stop within its time; a send in progress stays
    // queued. Once the program stops.
    void stopBackground();
    // An entry of the server's own in the trail ("server started", "server stopped", once).
    void recordInTrail(const std::string& kind);

private:
    void readSettings();
    void loadRow();
    void readHostSettings();
    // The directory's settings, checked; its logins set up, and a first connection tried in the
    // background, whose outcome the log tells.
    void setUpDirectory();
    // RequireReason and SignStop, for every face's Pause and Stop.
    void setCommandRules();
    // A signature's password, checked now as a login is first checked: empty when it is the
    // requester's own, else why not.
    std::string confirmPassword(const labmodel::Requester& requester, const std::string& password);
    static notifier::NotificationSettings readNotificationSettings();

    webframework::ExceptionLog exceptionLog_; // "WebException.txt" beside the program
    std::string passPhrase_; // copy of cipherPassPhrase
    store::ServerSettings settings_; // webPassword holds the plain password after construction
    bool settingsNotRead_ = false; // the settings row could not be read; the defaults apply
    bool passwordUsable_ = true;
    SettingsSource source_ = SettingsSource::unreadable;
    std::string settingsFailure_;
    std::chrono::seconds settingsRetryTime_ { 60 };
    std::string stateDirectory_; // "StateDirectory", where the state database lives
    std::chrono::days historyDays_ { 90 }; // "HistoryDays": history kept this long
    notifier::NotificationSettings notifications_;
    std::unique_ptr<history::StateStore> state_; // made when the server starts serving
    std::atomic<bool> stopRecorded_ { false };
    std::unique_ptr<notifier::Notifier> notifier_;
    std::unique_ptr<history::LabRecorder> recorder_;
    std::unique_ptr<poller::LabPoller> poller_; // made once the host settings are read
    // Pause and Stop of every face; its listeners are set up before the server serves.
    std::shared_ptr<labmodel::LabCommands> commands_;
    std::unique_ptr<LabApi> api_;
    std::unique_ptr<PeopleLogin> people_; // the remembered logins of accounts and tokens
    std::unique_ptr<PeopleApi> peopleApi_;
    std::unique_ptr<TrailApi> trailApi_;
    std::jthread directoryCheck_; // the first connection to the directory, at start
};

} // namespace webserver
