/*
 * Reads an optional text setting, turning both a missing value and a RegistryError into the
 * fallback.
 */
#include "platform/Registry.h"

namespace platform {

std::string registryTextOr(const std::string& key, const std::string& name, const std::string& fallback)
{
    try {
        if (auto text = readRegistryText(key, name))
            return *text;
    } catch (const RegistryError&) {
    }
    return fallback;
}

} // namespace platform
