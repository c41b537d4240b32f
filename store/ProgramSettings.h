// What both programs share outside the database: the settings they read from the registry, with their documented
// defaults, and the name of the web server's service.
#pragma once

#include <optional>
#include <string>
#include <string_view>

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

// What a Pause or Stop must carry beyond the requester's role, under the lab web key: a reason
// for every Pause and Stop ("RequireReason"), and the person's signature, their password given
// again, for every Stop ("SignStop"). Both off unless set; the server reads them at start,
// PellidorSettings shows and sets them.
inline constexpr const char* kRequireReason = "RequireReason";
inline constexpr const char* kSignStop = "SignStop";
// A switch as a setting holds it: "1", "on", "yes" or "true" is on; "0", "off", "no", "false"
// or nothing is off (any case); nothing for any other text, which counts as off.
std::optional<bool> switchSetting(std::string_view text);
// "on" or "off", as PellidorSettings writes a switch.
const char* switchText(bool on);
// The switch's stored text ("" when it is not set) and whether it is on.
std::string switchStored(const char* name);
bool switchOn(const char* name);

} // namespace store
