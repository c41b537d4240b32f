// The outside application's code page and the UTF-8 checks that decide how a settings text is
// read: every byte comes back from its character, characters the code page lacks are refused,
// and only well-formed UTF-8 counts as UTF-8.
#include "platform/CodePage.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

// In C++20 a u8 literal consists of char8_t and does not convert to std::string, so its bytes are
// copied one by one.
std::string utf8(std::u8string_view text)
{
    return { text.begin(), text.end() };
}

} // namespace

TEST(CodePage, EveryByteComesBackFromItsCharacter)
{
    std::string all;
    // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would
    // not end.
    for (int byte = 0; byte < 256; ++byte) {
        SCOPED_TRACE(byte);
        const std::string one(1, static_cast<char>(byte));
        const std::string text = platform::codepage::fromWindows1252(one);
        EXPECT_TRUE(platform::codepage::isUtf8(text));
        EXPECT_EQ(platform::codepage::toWindows1252(text), one);
        // Gathers all 256 bytes, the zero byte among them, to convert them once more as a single
        // text below.
        all += one;
    }
    EXPECT_EQ(platform::codepage::toWindows1252(platform::codepage::fromWindows1252(all)), all);
}

TEST(CodePage, CharactersOfTheCodePage)
{
    struct Case {
        std::string bytes;
        std::string text;
    };
    // Where a text holds a zero byte its length is given, since a string built from a bare literal
    // would stop at that byte.
    const Case cases[] = {
        { "abc", "abc" },
        { "J\xF6rg", utf8(u8"J\u00F6rg") },
        { "\x80\x99\x9F", utf8(u8"\u20AC\u2122\u0178") }, // where the code page differs from Latin-1
        { "\x81\x8D\x8F\x90\x9D", utf8(u8"\u0081\u008D\u008F\u0090\u009D") }, // undefined: the C1 controls
        { std::string("a\0b", 3), std::string("a\0b", 3) },
    };
    // Both directions are checked: byte 80 becomes the euro sign, U+20AC, and that character
    // becomes byte 80 again.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(platform::codepage::fromWindows1252(c.bytes), c.text);
        EXPECT_EQ(platform::codepage::toWindows1252(c.text), c.bytes);
    }
}

TEST(CodePage, TextsTheCodePageCannotHold)
{
    // The conversion is all or nothing. In the first text everything but the last letter fits, and
    // still there is no result, neither a shortened text nor one with a substitute character.
    for (const std::string& text : {
             utf8(u8"J\u00F6rg\u0142"), // a Latin letter it lacks
             utf8(u8"\u20AC \U0001F600"), // outside the Basic Multilingual Plane
             std::string("J\xF6rg"), // no UTF-8
         }) {
        SCOPED_TRACE(text);
        EXPECT_EQ(platform::codepage::toWindows1252(text), std::nullopt);
    }
}

TEST(CodePage, OnlyWellFormedUtf8IsUtf8)
{
    struct Case {
        const char* what;
        std::string bytes;
        bool utf8;
    };
    // Bounds are tested from both sides. E0 A0 80 is U+0800, the first character that needs three
    // bytes; E0 9F BF would be U+07FF, which fits in two and so is overlong. F4 8F BF BF is the
    // last code point, and F4 90 80 80 would be one beyond it.
    const Case cases[] = {
        { "empty", "", true },
        { "ASCII with a zero byte", std::string("a\0b", 3), true },
        { "two bytes, lowest", "\xC2\x80", true },
        { "two bytes, highest", "\xDF\xBF", true },
        { "three bytes, lowest", "\xE0\xA0\x80", true },
        { "below the surrogates", "\xED\x9F\xBF", true },
        { "above the surrogates", "\xEE\x80\x80", true },
        { "four bytes, lowest", "\xF0\x90\x80\x80", true },
        { "U+10FFFF", "\xF4\x8F\xBF\xBF", true },
        { "overlong two bytes", "\xC0\xAF", false },
        { "overlong two bytes, C1", "\xC1\xBF", false },
        { "overlong three bytes", "\xE0\x9F\xBF", false },
        { "overlong four bytes", "\xF0\x8F\xBF\xBF", false },
        { "high surrogate", "\xED\xA0\x80", false },
        { "low surrogate", "\xED\xBF\xBF", false },
        { "above U+10FFFF", "\xF4\x90\x80\x80", false },
        { "lead byte beyond F4", "\xF5\x80\x80\x80", false },
        { "FF", "\xFF", false },
        { "lone continuation byte", "a\x80", false },
        { "two bytes, cut short", "ab\xC3", false },
        { "three bytes, cut short", "\xE2\x82", false },
        { "four bytes, cut short", "\xF0\x9F\x98", false },
        { "lead byte followed by ASCII", "\xC3(", false },
        { "continuation missing mid-text", "\xE2\x82x\xAC", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(platform::codepage::isUtf8(c.bytes), c.utf8);
    }
}

TEST(CodePage, Utf8FormsAtTheBoundsOfEachLength)
{
    struct Case {
        char32_t character;
        std::size_t length;
    };
    // Neighbouring values on either side of a change in length: 7F takes one byte and 80 takes
    // two. U+0000 also takes one byte and must not vanish as an empty text.
    const Case cases[] = { { 0x00, 1 }, { 0x7F, 1 }, { 0x80, 2 }, { 0x7FF, 2 }, { 0x800, 3 }, { 0xFFFF, 3 },
        { 0x10000, 4 }, { 0x10FFFF, 4 } };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<unsigned>(c.character));
        std::string text;
        platform::codepage::appendUtf8(text, c.character);
        EXPECT_EQ(text.size(), c.length);
        EXPECT_EQ(platform::codepage::decodeUtf8(text), std::u32string(1, c.character));
    }
    // Characters of one, two, three and four bytes in a single text, so the decoder has to step on
    // by the right length after each.
    EXPECT_EQ(platform::codepage::decodeUtf8(utf8(u8"J\u00F6rg \u20AC\U0001F600")), U"J\u00F6rg \u20AC\U0001F600");
}
