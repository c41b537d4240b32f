// Blowfish on 8-byte blocks read as two little-endian 32-bit words, the word order of the
// stored password format, over nettle's big-endian implementation.
#pragma once

#include <array>
#include <cstdint>
#include <nettle/blowfish.h>
#include <string>

namespace store {

class Blowfish {
public:
    using Key = std::array<uint8_t, 16>;

    explicit Blowfish(const Key& key);

    // The key of a pass phrase: the first 16 bytes of its SHA-256 digest.
    static Key keyOf(const std::string& passPhrase);

    void encipher(uint8_t* block) const;
    void decipher(uint8_t* block) const;

private:
    blowfish_ctx ctx_ {};
};

} // namespace store
