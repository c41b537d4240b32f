// The registry stand-in: a text file in the Windows registry export format
// ("Windows Registry Editor Version 5.00", [HKEY_...\Key] sections, "Name"="text" values).
// Key and value names are matched without regard to case, as the Windows registry does.
// Linux reads its registry from such a file (Registry.h); every platform uses the format for
// the files that tests and labsim hand to the registry.
#pragma once

#include "platform/Registry.h"

#include <map>
#include <string>
#include <vector>

namespace platform {

class RegistryFile {
public:
    struct Value {
        std::string type; // "sz" for "text" values, else "dword", "hex", "hex(N)"
        std::string data; // the text of an sz value; the raw text after the colon otherwise
    };

    // $PELLIDOR_REGISTRY when set and not empty, else /etc/pellidor/registry.reg.
    static std::string defaultPath();

    // A missing file reads as an empty registry; a malformed one throws RegistryError.
    static RegistryFile load(const std::string& path);
    static RegistryFile parse(const std::string& content);

    bool keyExists(const std::string& key) const;
    bool valueExists(const std::string& key, const std::string& name) const;
    // Throws RegistryError when the value is missing or is not a text value.
    std::string readString(const std::string& key, const std::string& name) const;

    void writeString(const std::string& key, const std::string& name, const std::string& text);
    void writeDword(const std::string& key, const std::string& name, unsigned value);
    std::string toText() const;
    // Writes the whole file, through a temporary file renamed into place.
    void save(const std::string& path) const;

private:
    struct Key {
        std::string name; // as first written
        std::vector<std::pair<std::string, Value>> values; // in file order
    };
    Key* findKey(const std::string& key);
    const Key* findKey(const std::string& key) const;
    Key& makeKey(const std::string& key);
    void setValue(const std::string& key, const std::string& name, Value value);

    std::vector<Key> keys_; // in file order
};

} // namespace platform
