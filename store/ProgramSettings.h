// Settings that both programs read from the registry file, with their documented defaults.
#pragma once

#include <string>

namespace store {

// Registry key of the lab web settings.
inline constexpr const char* kLabWebKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorvel\\Lab Web";

// The pass phrase from which the password cipher's key is derived ("CipherPassPhrase").
// Both programs must read the same value. Never logged.
std::string cipherPassPhrase();
// The web password used when the settings table has no row ("DefaultPassword").
std::string defaultPassword();

} // namespace store
