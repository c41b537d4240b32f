// The web server's settings: one row of web_tbl (webid 1), loaded by both programs and
// stored by the configuration tool.
#pragma once

#include <string>

namespace store {

class StoreNotifier;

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
bool loadServerSettings(
    const std::string& table, const std::string& key, ServerSettings& settings, StoreNotifier& notifier);
// Writes the settings as they stand (the password already in its stored form). True when
// the data statement changed at least one row.
bool storeServerSettings(
    const std::string& table, const std::string& key, const ServerSettings& settings, StoreNotifier& notifier);

} // namespace store
