// The registry as a file in the registry export format ($PELLIDOR_REGISTRY, else
// /etc/pellidor/registry.reg): a missing file reads as an empty registry.
#include "platform/Registry.h"

#include "platform/RegistryFile.h"

#include <filesystem>

namespace platform {

std::optional<std::string> readRegistryText(const std::string& key, const std::string& name)
{
    const RegistryFile registry = RegistryFile::load(RegistryFile::defaultPath());
    if (!registry.valueExists(key, name))
        return std::nullopt;
    return registry.readString(key, name);
}

void writeRegistryText(const std::string& key, const std::string& name, const std::string& text)
{
    const std::string path = RegistryFile::defaultPath();
    const auto parent = std::filesystem::path(path).parent_path();
    if (!parent.empty())
        std::filesystem::create_directories(parent);
    RegistryFile registry = RegistryFile::load(path);
    registry.writeString(key, name, text);
    registry.save(path);
}

void keepRegistryKeyPrivate(const std::string&)
{
}

} // namespace platform
