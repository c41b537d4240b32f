// devicedata texts as the outside application (or a damaged file) may hold them: splitting
// never reads past the text nor invents characters, and every slot gets an answer.
#include "labfile/DeviceData.h"
#include "labfile/DisplayRules.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto items = labfile::splitDeviceData(text);
    size_t characters = 0;
    for (const auto& item : items)
        characters += item.size();
    if (characters > text.size() || items.size() > text.size() + 1)
        __builtin_trap();
    for (int slot = 1; slot <= labfile::kSlotCount; ++slot)
        (void)labfile::slotAvailable(items, slot);
    (void)labfile::parseDecimal(text);
    return 0;
}
