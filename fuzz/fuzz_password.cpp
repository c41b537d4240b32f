// Stored password texts from a damaged or hostile web_tbl row: deciphering must either give
// a text or fail with one of its two messages, never read or write out of bounds.
#include "store/PasswordCipher.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const std::string plain = store::decipherPassword("fuzz", text);
        if (plain.size() > text.size())
            __builtin_trap();
    } catch (const store::CipherError&) {
    }
    // Any byte string enciphers and comes back unchanged.
    if (store::decipherPassword("fuzz", store::encipherPassword("fuzz", text)) != text)
        __builtin_trap();
    return 0;
}
