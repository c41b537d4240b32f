#include "store/ProgramSettings.h"

#include "platform/Registry.h"

#include <algorithm>
#include <cctype>

namespace store {

std::string cipherPassPhrase()
{
    return platform::registryTextOr(kLabWebKey, "CipherPassPhrase",
        "MarbleFrosty30517RuneCove8402TundraQuayPebble5139Garnet604KLFern318520Opal740381Comet295074");
}

std::string defaultPassword()
{
    return platform::registryTextOr(kLabWebKey, "DefaultPassword", "quillmax");
}

std::optional<bool> switchSetting(std::string_view text)
{
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const char* on : { "1", "on", "yes", "true" }) {
        if (lower == on)
            return true;
    }
    for (const char* off : { "", "0", "off", "no", "false" }) {
        if (lower == off)
            return false;
    }
    return std::nullopt;
}

const char* switchText(bool on)
{
    return on ? "on" : "off";
}

std::string switchStored(const char* name)
{
    return platform::registryTextOr(kLabWebKey, name, "");
}

bool switchOn(const char* name)
{
    return switchSetting(switchStored(name)).value_or(false);
}

} // namespace store
