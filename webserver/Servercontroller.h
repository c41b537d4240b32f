// The web server's start routine and its server controller TIWServerController: the
// settings from the shared database (or the defaults), the login check of every request,
// and each new session's data object.
#pragma once

#include "ExceptionLog.h"
#include "ServerControllerBase.h"
#include "ServerSettings.h"

#include <string>

class TIWServerController : public webframework::ServerControllerBase {
public:
    // Reads the settings: the pass phrase, the exception log beside the program, the
    // database's location, the settings row or the defaults, the stored password, the port.
    // Never throws: a failing step leaves what was set by then, with a report in the log.
    TIWServerController();

    void authRequest(const std::string& userName, const std::string& password, bool& valid) override
    {
        IWServerControllerBaseAuthRequest(userName, password, valid);
    }
    void newSession(webframework::WebApplication& session) override { IWServerControllerBaseNewSession(session); }
    // Knows the database layer's errors besides the standard ones.
    std::string exceptionMessage(std::exception_ptr error) const override;

    // Admits exactly the configured user name and password, byte for byte.
    void IWServerControllerBaseAuthRequest(const std::string& AUserName, const std::string& APassword, bool& AValid);
    // Gives the session its TIWUserSession.
    void IWServerControllerBaseNewSession(webframework::WebApplication& ASession);

    const std::string& passPhrase() const { return passPhrase_; }
    const store::ServerSettings& settings() const { return settings_; }
    bool settingsNotRead() const { return settingsNotRead_; }
    // False when the stored password did not decipher: nobody is admitted then.
    bool passwordUsable() const { return passwordUsable_; }

    webframework::ExceptionLog WebExceptionLog1; // "WebException.txt" beside the program

private:
    void readHostSettings();

    std::string passPhrase_; // copy of cipherPassPhrase
    store::ServerSettings settings_; // webPassword holds the plain password after construction
    bool settingsNotRead_ = false; // the settings row could not be read; the defaults apply
    bool passwordUsable_ = true;
};

// The program's start: with INSTALL or UNINSTALL (after "/" or "-", any case; SILENT keeps
// the success text back) it registers or removes the systemd service, otherwise it serves
// in the foreground until SIGTERM or SIGINT. Returns the exit code.
int runStartRoutine(int argc, char** argv);
