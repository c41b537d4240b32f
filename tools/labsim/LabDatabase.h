// The outside application's side of "Tamsel.sqb": creating the file with its four tables and
// the default device configuration, and registering where it lives.
#pragma once

#include <optional>
#include <string>

namespace labsim {

// Availability flags of the demo configuration's eight slots, in slot order.
inline constexpr const char* kDemoFlags[8] = { "1", "1", "1", "1", "1", "1", "1", "0" };

// The devicedata text of a configuration: a quoted name and a flag per slot, colon-separated.
std::string deviceData(const char* const (&flags)[8]);

// Creates dir/Tamsel.sqb with web_tbl, config_tbl (a "DEFAULT" row), xpsetup_tbl and
// xpstatus_tbl. Fails when the file exists already.
void createDatabase(const std::string& dir);

// Makes dir (with its trailing separator) the registered installation path: in the given
// registry file, else in the system's registry.
void registerInstallPath(const std::optional<std::string>& registryFile, const std::string& dir);

} // namespace labsim
