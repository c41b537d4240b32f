// What both programs share outside the database: the settings they read from the registry, with their documented
// defaults, and the name of the web server's service.
#pragma once

#include <string>

namespace store {

// Registry key of the lab web settings.
inline constexpr const char* kLabWebKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorvel\\Lab Web";

// The web server's service ("Caldorin.service" under systemd), which the tool controls; also
// the realm of the server's login.
inline constexpr const char* kServiceName = "Caldorin";

// The pass phrase from which the password cipher's key is derived ("CipherPassPhrase").
// Both programs must read the same value. Never logged.
std::string cipherPassPhrase();
// The web password used when the settings table has no row ("DefaultPassword").
std::string defaultPassword();

} // namespace store
