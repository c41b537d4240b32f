/*
 * Builds JSON text by appending to one string, placing commas and escapes as it goes. Keys and
 * values pass through one check that decides on the comma, using a stack with one flag per open
 * object or array and a mark for a key that awaits its value. Database texts are converted to
 * UTF-8 before they are quoted. The writer does not check nesting: the caller must match every
 * begin with its end and follow each key with one value.
 */
#include "monitor/Json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace monitor {

namespace {

// Windows-1252 bytes 0x80 to 0x9F; 0 where the code page has no character (kept as U+FFFD).
constexpr char16_t kHighControls[32] = { 0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030,
    0x0160, 0x2039, 0x0152, 0, 0x017D, 0, 0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122,
    0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178 };

// Writes one to three bytes, so the code must not exceed 0xFFFF; the table's entries and single
// bytes stay below that. 0x20AC becomes E2 82 AC.
void appendUtf8(std::string& out, char32_t code)
{
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

} // namespace

std::string windows1252ToUtf8(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80)
            out += c;
        else if (byte < 0xA0)
            appendUtf8(out, kHighControls[byte - 0x80] ? kHighControls[byte - 0x80] : 0xFFFD);
        else
            appendUtf8(out, byte); // Latin-1 above 0x9F
    }
    return out;
}

// A value right after its key takes no comma, because key() came through here first and wrote it.
// With no object or array open there is nothing to separate. For {"a":1,"b":2} the comma is
// written by the second key.
void JsonWriter::beforeValue()
{
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (!hasMembers_.empty()) {
        if (hasMembers_.back())
            out_ += ',';
        hasMembers_.back() = true;
    }
}

void JsonWriter::quoted(std::string_view utf8)
{
    out_ += '"';
    // Runs of characters that need no escape go in at once.
    const auto plain = [](char c) { return static_cast<unsigned char>(c) >= 0x20 && c != '"' && c != '\\'; };
    // Start of the characters not yet copied. Bytes from 0x80 up count as plain, so UTF-8
    // sequences pass through unchanged and unchecked.
    std::size_t run = 0;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const char c = utf8[i];
        if (plain(c))
            continue;
        out_.append(utf8.data() + run, i - run);
        run = i + 1;
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"':
            out_ += "\\\"";
            break;
        case '\\':
            out_ += "\\\\";
            break;
        case '\n':
            out_ += "\\n";
            break;
        case '\r':
            out_ += "\\r";
            break;
        case '\t':
            out_ += "\\t";
            break;
        default:
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out_ += escaped;
        }
    }
    // The tail after the last escape, or the whole text when nothing needed one.
    out_.append(utf8.data() + run, utf8.size() - run);
    out_ += '"';
}

JsonWriter& JsonWriter::beginObject()
{
    beforeValue();
    out_ += '{';
    hasMembers_.push_back(false);
    return *this;
}

JsonWriter& JsonWriter::endObject()
{
    out_ += '}';
    // Needs an open object; popping an empty stack is undefined behaviour.
    hasMembers_.pop_back();
    return *this;
}

JsonWriter& JsonWriter::beginArray()
{
    beforeValue();
    out_ += '[';
    hasMembers_.push_back(false);
    return *this;
}

JsonWriter& JsonWriter::endArray()
{
    out_ += ']';
    hasMembers_.pop_back();
    return *this;
}

JsonWriter& JsonWriter::key(std::string_view name)
{
    beforeValue();
    quoted(name);
    out_ += ':';
    afterKey_ = true;
    return *this;
}

JsonWriter& JsonWriter::text(std::string_view utf8)
{
    beforeValue();
    quoted(utf8);
    return *this;
}

JsonWriter& JsonWriter::ansiText(std::string_view windows1252)
{
    // ASCII bytes are the same in both encodings, so such a text is written without a converted
    // copy.
    const bool ascii = std::all_of(
        windows1252.begin(), windows1252.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    return ascii ? text(windows1252) : text(std::string_view(windows1252ToUtf8(windows1252)));
}

JsonWriter& JsonWriter::number(double value)
{
    // JSON has no infinity or NaN. This returns before beforeValue, since null() calls it itself
    // and a second call would add a stray comma.
    if (!std::isfinite(value))
        return null();
    beforeValue();
    // The shortest text that reads back as the same number, with "." whatever the locale.
    char digits[32];
    const auto written = std::to_chars(digits, digits + sizeof digits, value);
    out_.append(digits, written.ptr);
    return *this;
}

JsonWriter& JsonWriter::number(long value)
{
    beforeValue();
    out_ += std::to_string(value);
    return *this;
}

JsonWriter& JsonWriter::boolean(bool value)
{
    beforeValue();
    out_ += value ? "true" : "false";
    return *this;
}

JsonWriter& JsonWriter::null()
{
    beforeValue();
    out_ += "null";
    return *this;
}

JsonWriter& JsonWriter::raw(std::string_view json)
{
    // The text goes in unescaped and unchecked, so it must be exactly one complete JSON value.
    beforeValue();
    out_ += json;
    return *this;
}

} // namespace monitor
