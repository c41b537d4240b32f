#include "store/Blowfish.h"

#include <algorithm>
#include <nettle/sha2.h>
#include <utility>

namespace store {

namespace {

// nettle reads each word big-endian; the stored format writes them little-endian.
void swapWords(uint8_t* block)
{
    std::swap(block[0], block[3]);
    std::swap(block[1], block[2]);
    std::swap(block[4], block[7]);
    std::swap(block[5], block[6]);
}

} // namespace

Blowfish::Blowfish(const Key& key)
{
    // A weak key (duplicate S-box entries) still works; nettle only reports it.
    blowfish128_set_key(&ctx_, key.data());
}

Blowfish::Key Blowfish::keyOf(const std::string& passPhrase)
{
    sha256_ctx sha;
    sha256_init(&sha);
    sha256_update(&sha, passPhrase.size(), reinterpret_cast<const uint8_t*>(passPhrase.data()));
    std::array<uint8_t, SHA256_DIGEST_SIZE> digest {};
    sha256_digest(&sha, digest.size(), digest.data());
    Key key {};
    std::copy_n(digest.begin(), key.size(), key.begin());
    return key;
}

void Blowfish::encipher(uint8_t* block) const
{
    swapWords(block);
    blowfish_encrypt(&ctx_, BLOWFISH_BLOCK_SIZE, block, block);
    swapWords(block);
}

void Blowfish::decipher(uint8_t* block) const
{
    swapWords(block);
    blowfish_decrypt(&ctx_, BLOWFISH_BLOCK_SIZE, block, block);
    swapWords(block);
}

} // namespace store
