#include "store/PasswordCipher.h"

#include "store/Blowfish.h"

#include <algorithm>
#include <cstdint>

namespace store {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int base64Value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

} // namespace

std::string encodeBase64(const std::string& bytes)
{
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const size_t n = std::min<size_t>(3, bytes.size() - i);
        uint32_t group = 0;
        for (size_t j = 0; j < 3; ++j)
            group = (group << 8) | (j < n ? static_cast<uint8_t>(bytes[i + j]) : 0u);
        text += kAlphabet[(group >> 18) & 63];
        text += kAlphabet[(group >> 12) & 63];
        text += n > 1 ? kAlphabet[(group >> 6) & 63] : '=';
        text += n > 2 ? kAlphabet[group & 63] : '=';
    }
    return text;
}

std::string decodeBase64(const std::string& text)
{
    // Every character must lie between '+' and 'z'; inside that range only the alphabet and
    // the '=' of a final group are accepted.
    for (char c : text) {
        if (c < '+' || c > 'z')
            throw CipherError("Invalid Base64 Character");
    }
    std::string bytes;
    bytes.reserve(text.size() / 4 * 3);
    // Whole groups of four; an incomplete group at the end carries no whole byte and is ignored.
    for (size_t i = 0; i + 4 <= text.size(); i += 4) {
        int values[4];
        int count = 3;
        for (int j = 0; j < 4; ++j) {
            const char c = text[i + j];
            if (c == '=' && j >= 2) {
                count = std::min(count, j - 1);
                values[j] = 0;
                continue;
            }
            values[j] = base64Value(c);
            if (values[j] < 0 || count < 3)
                throw CipherError("Invalid Base64 Character");
        }
        const uint32_t group = (static_cast<uint32_t>(values[0]) << 18) | (static_cast<uint32_t>(values[1]) << 12)
            | (static_cast<uint32_t>(values[2]) << 6) | static_cast<uint32_t>(values[3]);
        bytes += static_cast<char>((group >> 16) & 0xFF);
        if (count > 1)
            bytes += static_cast<char>((group >> 8) & 0xFF);
        if (count > 2)
            bytes += static_cast<char>(group & 0xFF);
    }
    return bytes;
}

std::string encipherPassword(const std::string& passPhrase, const std::string& password)
{
    const Blowfish cipher(Blowfish::keyOf(passPhrase));
    // n div 8 whole blocks, then a final block with the n mod 8 remaining bytes, zeros, and
    // n mod 8 in its last byte.
    const size_t whole = password.size() / 8;
    std::string data(8 * (whole + 1), '\0');
    password.copy(data.data(), password.size());
    data.back() = static_cast<char>(password.size() % 8);
    for (size_t block = 0; block < data.size(); block += 8)
        cipher.encipher(reinterpret_cast<uint8_t*>(data.data() + block));
    return encodeBase64(data);
}

std::string decipherPassword(const std::string& passPhrase, const std::string& stored)
{
    const Blowfish cipher(Blowfish::keyOf(passPhrase));
    std::string data = decodeBase64(stored);
    if (data.size() < 8)
        throw CipherError("Invalid file format");
    const size_t blocks = data.size() / 8; // bytes after the final block are ignored
    for (size_t block = 0; block < blocks; ++block)
        cipher.decipher(reinterpret_cast<uint8_t*>(data.data() + 8 * block));
    const size_t finalBlock = 8 * (blocks - 1);
    // Encipherment writes 0 to 7 here; a larger count must not reach past the block.
    const size_t kept = std::min<size_t>(static_cast<uint8_t>(data[finalBlock + 7]), 8);
    return data.substr(0, finalBlock + kept);
}

} // namespace store
