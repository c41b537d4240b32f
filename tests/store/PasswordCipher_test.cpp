// The stored password format: Blowfish with little-endian words, the final length block,
// Base64, and the two ways a stored text fails to decipher.
#include "store/Blowfish.h"
#include "store/PasswordCipher.h"
#include "store/ProgramSettings.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

using namespace store;

namespace {

const std::string kPhrase
    = "MarbleFrosty30517RuneCove8402TundraQuayPebble5139Garnet604KLFern318520Opal740381Comet295074";

std::string hex(const uint8_t* bytes, size_t size)
{
    std::string text;
    char two[3];
    for (size_t i = 0; i < size; ++i) {
        std::snprintf(two, sizeof two, "%02X", bytes[i]);
        text += two;
    }
    return text;
}

std::string decipherFailure(const std::string& stored)
{
    try {
        decipherPassword(kPhrase, stored);
    } catch (const CipherError& e) {
        return e.what();
    }
    return "<deciphered>";
}

} // namespace

// Published Blowfish vectors (8-byte keys, written twice to make the 16-byte key, which the
// key schedule cycles through alike). Words are big-endian there and little-endian here.
TEST(Blowfish, PublishedVectorsInLittleEndianWordOrder)
{
    struct Case {
        uint64_t key, plain, cipher;
    };
    const Case cases[] = {
        { 0x0000000000000000, 0x0000000000000000, 0x4EF997456198DD78 },
        { 0xFFFFFFFFFFFFFFFF, 0xFFFFFFFFFFFFFFFF, 0x51866FD5B85ECB8A },
        { 0x3000000000000000, 0x1000000000000001, 0x7D856F9A613063F2 },
        { 0x1111111111111111, 0x1111111111111111, 0x2466DD878B963C9D },
        { 0x0123456789ABCDEF, 0x1111111111111111, 0x61F9C3802281B096 },
    };
    const auto littleEndianWords = [](uint64_t value, uint8_t* block) {
        const uint32_t words[2] = { static_cast<uint32_t>(value >> 32), static_cast<uint32_t>(value) };
        for (int w = 0; w < 2; ++w)
            for (int b = 0; b < 4; ++b)
                block[4 * w + b] = static_cast<uint8_t>(words[w] >> (8 * b));
    };
    for (const Case& c : cases) {
        Blowfish::Key key {};
        for (int i = 0; i < 16; ++i)
            key[static_cast<size_t>(i)] = static_cast<uint8_t>(c.key >> (8 * (7 - i % 8)));
        uint8_t block[8];
        uint8_t expected[8];
        littleEndianWords(c.plain, block);
        littleEndianWords(c.cipher, expected);
        const Blowfish cipher(key);
        cipher.encipher(block);
        EXPECT_EQ(hex(block, 8), hex(expected, 8));
        cipher.decipher(block);
        uint8_t plain[8];
        littleEndianWords(c.plain, plain);
        EXPECT_EQ(hex(block, 8), hex(plain, 8));
    }
}

TEST(PasswordCipher, RoundTripsAndStoredLengths)
{
    for (size_t length = 0; length <= 40; ++length) {
        std::string password;
        for (size_t i = 0; i < length; ++i)
            password += static_cast<char>(i % 2 ? 'a' + i % 26 : 0x80 + i); // high bytes too
        const std::string stored = encipherPassword(kPhrase, password);
        const size_t bytes = 8 * (length / 8 + 1);
        EXPECT_EQ(stored.size(), 4 * ((bytes + 2) / 3)) << length;
        EXPECT_EQ(decipherPassword(kPhrase, stored), password) << length;
    }
    EXPECT_EQ(encipherPassword(kPhrase, "q").size(), 12u);
    EXPECT_EQ(encipherPassword(kPhrase, "q").back(), '=');
    EXPECT_EQ(encipherPassword(kPhrase, "quillmax").size(), 24u);
    EXPECT_EQ(encipherPassword(kPhrase, "quillmaxquillma").size(), 24u);
}

TEST(PasswordCipher, BlocksAreEncipheredIndependently)
{
    // ECB: a shared first block gives a shared first ten characters (60 bits of 64).
    const std::string a = encipherPassword(kPhrase, "SameHeadTailOne");
    const std::string b = encipherPassword(kPhrase, "SameHeadOtherTail");
    EXPECT_EQ(a.substr(0, 10), b.substr(0, 10));
    EXPECT_NE(a, b);
    // Another pass phrase, another key.
    EXPECT_NE(encipherPassword("other", "quillmax"), encipherPassword(kPhrase, "quillmax"));
    EXPECT_NE(decipherPassword("other", encipherPassword(kPhrase, "quillmax")), "quillmax");
}

TEST(PasswordCipher, FailuresToDecipher)
{
    const std::pair<std::string, std::string> cases[] = {
        { "abc=", "Invalid file format" },
        { "", "Invalid file format" },
        { "QUJDREVG", "Invalid file format" }, // six bytes
        { "u8N0btlc Pf4tg2tT", "Invalid Base64 Character" },
        { "u8N0btlcPf4t\ng2tT", "Invalid Base64 Character" },
        { "u8N0btlcPf4tg2tT~", "Invalid Base64 Character" },
        { "u8N0btlc[f4tg2tT", "Invalid Base64 Character" },
        { "u8N0btlcP=4tg2tT", "Invalid Base64 Character" },
    };
    for (const auto& [stored, message] : cases)
        EXPECT_EQ(decipherFailure(stored), message) << stored;
}

TEST(PasswordCipher, DecipherKeepsAtMostTheFinalBlock)
{
    // A final block whose count byte is above 7, which encipherment never writes, keeps the
    // eight bytes of the block and nothing beyond; trailing bytes after it are ignored.
    const Blowfish cipher(Blowfish::keyOf(kPhrase));
    std::string data = "ABCDEFG";
    data += static_cast<char>(200);
    cipher.encipher(reinterpret_cast<uint8_t*>(data.data()));
    std::string withTail = data + "xyz";
    EXPECT_EQ(decipherPassword(kPhrase, encodeBase64(data)).size(), 8u);
    EXPECT_EQ(decipherPassword(kPhrase, encodeBase64(withTail)).size(), 8u);
}

TEST(PasswordCipher, Base64PaddingRules)
{
    EXPECT_EQ(decodeBase64("QQ=="), "A");
    EXPECT_EQ(decodeBase64("QUI="), "AB");
    EXPECT_EQ(decodeBase64("QUJD"), "ABC");
    EXPECT_EQ(encodeBase64("ABC"), "QUJD");
    EXPECT_EQ(encodeBase64("AB"), "QUI=");
}
