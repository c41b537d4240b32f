// The web server's settings: one row of web_tbl (webid 1), loaded by both programs and
// stored by the configuration tool (and by labsim, which seeds demo databases). The password
// is stored enciphered (PasswordCipher.h); plainPassword and storedPassword turn one form into
// the other the same way for every program.
#pragma once

#include <string>

namespace store {

class StoreNotifier;

inline constexpr const char* kSettingsTable = "web_tbl";
inline constexpr const char* kSettingsKey = "1"; // webid of the row both programs use

struct ServerSettings {
    std::string webPort; // web1: TCP port as decimal text
    std::string webPassword; // web2: stored (enciphered) text, or "(NULL)" for an empty password
    std::string webDebug; // web3: "1" or "0"
    std::string webUser; // web4
    bool defaultsUsed = false; // the defaults were taken because the table has no row
};

// Puts the four documented defaults into settings and sets defaultsUsed.
void applyDefaultSettings(ServerSettings& settings);

// True when the database was read. A missing file and database failures go to the notifier
// and give false; values assigned before a failure keep their new values.
bool loadServerSettings(ServerSettings& settings, StoreNotifier& notifier);
// Writes the settings as they stand (the password already in its stored form). True when
// the data statement changed at least one row.
bool storeServerSettings(const ServerSettings& settings, StoreNotifier& notifier);

// The password of a stored row in plain text: "(NULL)" and the empty text are no password,
// anything else is deciphered under the pass phrase. Throws CipherError when it does not
// decipher.
std::string plainPassword(const std::string& passPhrase, const std::string& stored);
// The stored form of a typed password: no password stays empty (SQLite's %q then writes
// "(NULL)"), anything else is enciphered.
std::string storedPassword(const std::string& passPhrase, const std::string& plain);

} // namespace store
