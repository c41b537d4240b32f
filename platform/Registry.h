// The system registry, where the outside application registers its installation path and
// where both programs find their optional settings: on Windows the registry itself
// (HKEY_LOCAL_MACHINE), elsewhere the registry file of RegistryFile.h. Keys are named in full,
// "HKEY_LOCAL_MACHINE\SOFTWARE\...", texts are UTF-8.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>

namespace platform {

// A registry failure: a malformed file, a value read as the wrong type, or a refused access.
class RegistryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The text of a value; nothing when the key or the value is missing. Throws RegistryError
// when the value is not a text, or the registry cannot be read.
std::optional<std::string> readRegistryText(const std::string& key, const std::string& name);
// Creates the key when needed. Throws RegistryError.
void writeRegistryText(const std::string& key, const std::string& name, const std::string& text);

// Makes the key, when needed, readable and writable by the administrators and the system only,
// for values that are secrets: on Windows every user may read HKEY_LOCAL_MACHINE\SOFTWARE
// otherwise. The registry file elsewhere is one file, readable as its mode says: nothing to do
// there. Throws RegistryError.
void keepRegistryKeyPrivate(const std::string& key);

// The text of a value, or the fallback when the key or value is missing or the registry
// cannot be read. Meant for optional settings with documented defaults.
std::string registryTextOr(const std::string& key, const std::string& name, const std::string& fallback);

} // namespace platform
