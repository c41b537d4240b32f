// Registry files as an administrator or a broken tool might leave them: parsing either
// succeeds or throws RegistryError, and what parses writes back to a text that parses alike.
#include "platform/RegistryFile.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const auto registry = platform::RegistryFile::parse(text);
        const std::string written = registry.toText();
        if (platform::RegistryFile::parse(written).toText() != written)
            __builtin_trap();
        (void)registry.valueExists("HKEY_LOCAL_MACHINE\\SOFTWARE\\Test", "Path");
    } catch (const platform::RegistryError&) {
    }
    return 0;
}
