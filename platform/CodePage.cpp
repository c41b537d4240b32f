/*
 * Converts text between Windows-1252 bytes and UTF-8, with code points as the middle step both
 * ways. Going out, a byte becomes a character through the table or by its own number and is then
 * encoded; coming back, the whole text is decoded first and each character is looked up in the
 * same table. One strict decoder, nextCodePoint, serves decodeUtf8, isUtf8 and through them
 * toWindows1252, so they agree on what is well-formed.
 */
#include "platform/CodePage.h"

#include <algorithm>
#include <iterator>

namespace platform::codepage {

namespace {

// Characters of 0x80..0x9F, where Windows-1252 differs from Latin-1; Latin-1 holds the rest.
constexpr char16_t kHigh[32] = { 0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC,
    0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178 };

} // namespace

char16_t windows1252Char(unsigned char byte)
{
    if (byte >= 0x80 && byte < 0xA0)
        return kHigh[byte - 0x80];
    return static_cast<char16_t>(byte);
}

std::string fromWindows1252(std::string_view bytes)
{
    std::string text;
    text.reserve(bytes.size());
    for (const char byte : bytes)
        appendUtf8(text, windows1252Char(static_cast<unsigned char>(byte)));
    return text;
}

std::optional<std::string> toWindows1252(std::string_view utf8)
{
    const std::optional<std::u32string> characters = decodeUtf8(utf8);
    if (!characters)
        return std::nullopt;
    std::string bytes;
    bytes.reserve(characters->size());
    for (const char32_t c : *characters) {
        // The table goes first: U+20AC is at index 0 and gives byte 0x80, U+0081 at index 1 gives
        // 0x81. U+0080 is not in it and is refused below, since its byte already means U+20AC.
        const auto high = std::find(std::begin(kHigh), std::end(kHigh), c);
        if (high != std::end(kHigh))
            bytes += static_cast<char>(0x80 + (high - std::begin(kHigh)));
        else if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
            bytes += static_cast<char>(c);
        else
            return std::nullopt;
    }
    return bytes;
}

// On failure at stays where it was, on the lead byte that could not be read.
std::optional<char32_t> nextCodePoint(std::string_view bytes, std::size_t& at)
{
    const auto lead = static_cast<unsigned char>(bytes[at]);
    std::size_t length = 0;
    char32_t c = 0;
    char32_t smallest = 0; // below it the form is overlong
    // Leads 0xC0 and 0xC1 could only start overlong forms, and 0xF5 upwards only values above
    // U+10FFFF.
    if (lead < 0x80) {
        ++at;
        return lead;
    } else if (lead >= 0xC2 && lead < 0xE0) {
        length = 2;
        c = lead & 0x1F;
        smallest = 0x80;
    } else if (lead >= 0xE0 && lead < 0xF0) {
        length = 3;
        c = lead & 0x0F;
        smallest = 0x800;
    } else if (lead >= 0xF0 && lead < 0xF5) {
        length = 4;
        c = lead & 0x07;
        smallest = 0x10000;
    } else {
        return std::nullopt;
    }
    // Keeps the loop below from reading past the end of a cut-off sequence.
    if (bytes.size() - at < length)
        return std::nullopt;
    // E2 82 AC: c starts as 2, becomes 0x82, then 0x20AC.
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(bytes[at + k]);
        if ((next & 0xC0) != 0x80)
            return std::nullopt;
        c = (c << 6) | (next & 0x3F);
    }
    // Catches what the lead alone cannot: E0 80 80 (overlong), ED A0 80 (a surrogate), F4 90 80 80
    // (0x110000).
    if (c < smallest || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return std::nullopt;
    at += length;
    return c;
}

std::optional<std::u32string> decodeUtf8(std::string_view bytes)
{
    std::u32string text;
    text.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        const std::optional<char32_t> c = nextCodePoint(bytes, at);
        if (!c)
            return std::nullopt;
        text += *c;
    }
    return text;
}

bool isUtf8(std::string_view bytes)
{
    // Each success moves at by one byte or more, so the loop ends; an empty text is well-formed.
    for (std::size_t at = 0; at < bytes.size();) {
        if (!nextCodePoint(bytes, at))
            return false;
    }
    return true;
}
// Encodes c unchecked: the caller must pass no surrogate and nothing above U+10FFFF.
void appendUtf8(std::string& text, char32_t c)
{
    if (c < 0x80) {
        text += static_cast<char>(c);
    } else if (c < 0x800) {
        text += static_cast<char>(0xC0 | (c >> 6));
        text += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        text += static_cast<char>(0xE0 | (c >> 12));
        text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        text += static_cast<char>(0xF0 | (c >> 18));
        text += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (c & 0x3F));
    }
}

} // namespace platform::codepage
