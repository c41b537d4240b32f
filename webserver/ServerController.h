// The web server's controller: its settings from the shared database (or the defaults), the
// login check of every request, and each new session's data object.
#pragma once

#include "store/ServerSettings.h"
#include "webframework/ExceptionLog.h"
#include "webframework/ServerControllerBase.h"

#include <string>

namespace webserver {

class ServerController : public webframework::ServerControllerBase {
public:
    // Reads the settings: the pass phrase, the exception log beside the program, the
    // database's location, the settings row or the defaults, the stored password, the port.
    // Never throws: a failing step leaves what was set by then, with a report in the log.
    ServerController();

    // Admits exactly the configured user name and password, byte for byte.
    bool authenticate(const std::string& userName, const std::string& password) override;
    // Gives the session its SessionData.
    void newSession(webframework::Session& session) override;

    const std::string& passPhrase() const { return passPhrase_; }
    const store::ServerSettings& settings() const { return settings_; }
    bool settingsNotRead() const { return settingsNotRead_; }
    // False when the stored password did not decipher: nobody is admitted then.
    bool passwordUsable() const { return passwordUsable_; }
    const webframework::ExceptionLog& exceptionLog() const { return exceptionLog_; }

private:
    void readSettings();
    void readHostSettings();

    webframework::ExceptionLog exceptionLog_; // "WebException.txt" beside the program
    std::string passPhrase_; // copy of cipherPassPhrase
    store::ServerSettings settings_; // webPassword holds the plain password after construction
    bool settingsNotRead_ = false; // the settings row could not be read; the defaults apply
    bool passwordUsable_ = true;
};

} // namespace webserver
