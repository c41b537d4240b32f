#include "people/PasswordHash.h"

#include "platform/SystemRandom.h"

#include <nettle/pbkdf2.h>
#include <nettle/sha2.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace people {

namespace {

constexpr std::string_view kMethod = "pbkdf2-sha256";
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kKeyBytes = SHA256_DIGEST_SIZE;
// A kept text asking for more is not one of ours: reading it must not cost minutes.
constexpr unsigned long kMostRounds = 10000000;
// A salt longer than this is no salt of ours either.
constexpr std::size_t kMostSaltBytes = 256;

std::string hexOf(const std::uint8_t* bytes, std::size_t size)
{
    static const char* const kDigits = "0123456789abcdef";
    std::string hex;
    hex.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        hex += kDigits[bytes[i] >> 4];
        hex += kDigits[bytes[i] & 15];
    }
    return hex;
}

int digitOf(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// The bytes of lowercase hex; nothing for an odd length or another character.
std::optional<std::vector<std::uint8_t>> bytesOf(std::string_view hex)
{
    if (hex.size() % 2 != 0)
        return std::nullopt;
    std::vector<std::uint8_t> bytes;
    bytes.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = digitOf(hex[i]);
        const int low = digitOf(hex[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    return bytes;
}

// Whether two byte strings of the same length are equal, in a time that does not depend on
// where they differ.
bool sameBytes(const std::uint8_t* a, const std::uint8_t* b, std::size_t size)
{
    std::uint8_t difference = 0;
    for (std::size_t i = 0; i < size; ++i)
        difference |= static_cast<std::uint8_t>(a[i] ^ b[i]);
    return difference == 0;
}

std::vector<std::uint8_t> derivedKey(std::string_view password, unsigned rounds, const std::vector<std::uint8_t>& salt)
{
    std::vector<std::uint8_t> key(kKeyBytes);
    pbkdf2_hmac_sha256(password.size(), reinterpret_cast<const std::uint8_t*>(password.data()), rounds, salt.size(),
        salt.data(), key.size(), key.data());
    return key;
}

// The next field of a kept text up to '$' (or its end), taken off the text.
std::string_view field(std::string_view& text)
{
    const auto end = text.find('$');
    const std::string_view taken = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    return taken;
}

} // namespace

std::string hashPassword(std::string_view password, unsigned rounds)
{
    std::vector<std::uint8_t> salt(kSaltBytes);
    platform::fillRandom(salt.data(), salt.size());
    const auto key = derivedKey(password, rounds, salt);
    return std::string(kMethod) + "$" + std::to_string(rounds) + "$" + hexOf(salt.data(), salt.size()) + "$"
        + hexOf(key.data(), key.size());
}

bool passwordMatches(std::string_view password, std::string_view kept)
{
    std::string_view rest = kept;
    if (field(rest) != kMethod)
        return false;
    const std::string_view roundsText = field(rest);
    const std::string_view saltText = field(rest);
    const std::string_view keyText = rest;
    if (keyText.find('$') != std::string_view::npos)
        return false;
    // Digits only, no sign or space, and at most eight of them before the limit is looked at.
    if (roundsText.empty() || roundsText.size() > 8
        || roundsText.find_first_not_of("0123456789") != std::string_view::npos)
        return false;
    const unsigned long rounds = std::stoul(std::string(roundsText));
    if (rounds == 0 || rounds > kMostRounds)
        return false;
    const auto salt = bytesOf(saltText);
    const auto key = bytesOf(keyText);
    if (!salt || salt->empty() || salt->size() > kMostSaltBytes || !key || key->size() != kKeyBytes)
        return false;
    const auto derived = derivedKey(password, static_cast<unsigned>(rounds), *salt);
    return sameBytes(derived.data(), key->data(), kKeyBytes);
}

std::string randomHex(std::size_t bytes)
{
    std::vector<std::uint8_t> random(bytes);
    platform::fillRandom(random.data(), random.size());
    return hexOf(random.data(), random.size());
}

std::string sha256Hex(std::string_view text)
{
    sha256_ctx context;
    sha256_init(&context);
    sha256_update(&context, text.size(), reinterpret_cast<const std::uint8_t*>(text.data()));
    std::uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&context, sizeof digest, digest);
    return hexOf(digest, sizeof digest);
}

} // namespace people
