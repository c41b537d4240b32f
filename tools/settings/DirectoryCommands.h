// PellidorSettings' part for the institution's directory: its settings under the registry key
// people::directoryKey() (shown by show, written by set's --directory-... options, the service
// password enciphered as the settings row's is), and `directory test NAME`, one login made as
// the server makes it, told in full. The server reads these settings at start only.
#pragma once

#include "tools/settings/SettingsCommands.h"

#include <cstddef>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace settingstool {

// The directory's lines of show: every value, the service password only as set or not set,
// and whether the server can use them.
void showDirectory(std::ostream& out);

// The directory's options of set, checked as they are taken, written together.
class DirectoryChange {
public:
    // Takes arguments[i] when it is one of the directory's options, with its value (i is then
    // the value's index); false when it is none of them. Throws UsageError for a value that
    // cannot be used and for an option named twice. An empty value clears the setting.
    bool take(const std::vector<std::string>& arguments, std::size_t& i);
    bool empty() const { return values_.empty() && !newPassword_; }
    // Asks for the service password, when --directory-service-password was given; false when
    // the input ended without one.
    bool askPassword(Console& console);
    // Writes what was named and tells whether the settings, as they now stand, can be used.
    // Throws platform::RegistryError.
    void save(Console& console);

private:
    std::map<std::string, std::string> values_; // by the registry value's name
    bool newPassword_ = false;
    std::optional<std::string> password_; // typed, plain
};

// The set options' lines of the usage.
const char* directoryOptionsUsage();

// `directory test NAME`: 0 the directory admits NAME with a role, 1 it refuses (a wrong
// password, no such entry, in no role group), 2 it cannot tell (no settings or unusable
// ones, the directory unreachable or unprotected).
int directoryCommand(const std::vector<std::string>& arguments, Console& console);

} // namespace settingstool
