/*
 * Converts text between UTF-8 and Windows-1252, reads one flat JSON object and builds JSON output.
 * Both the reader and the conversion to Windows-1252 decode through nextCodePoint, so malformed
 * UTF-8 is refused in the same way. The reader moves a single cursor forward over the text and
 * gives either the complete map or nothing, never a partial result. The writer appends to one
 * string and keeps a flag for each open object or array, from which it places the commas; its
 * begin and end calls must therefore pair up, and each key must be followed by one value.
 */
#include "json/Json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace json {

namespace {

// Windows-1252 bytes 0x80 to 0x9F; 0 where the code page has no character (kept as U+FFFD).
constexpr char16_t kHighControls[32] = { 0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030,
    0x0160, 0x2039, 0x0152, 0, 0x017D, 0, 0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122,
    0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178 };

// Writes one to four bytes by the size of the code point: the lead byte carries the length and the
// top bits, each later byte six more. U+20AC becomes E2 82 AC. Surrogates are not checked here, so
// callers must pass real code points.
void appendUtf8(std::string& out, char32_t code)
{
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// The Windows-1252 byte of a code point; 0 when the code page has none.
unsigned char windows1252Byte(char32_t code)
{
    // These two ranges have the same numbers in both sets. U+0080 to U+009F do not, and fall
    // through to the table, which holds none of them.
    if (code < 0x80 || (code >= 0xA0 && code <= 0xFF))
        return static_cast<unsigned char>(code);
    for (unsigned i = 0; i < 32; ++i) {
        // Unassigned entries are 0 and must be skipped, or they would count as characters. U+20AC
        // is found at index 0 and gives byte 0x80.
        if (kHighControls[i] != 0 && kHighControls[i] == code)
            return static_cast<unsigned char>(0x80 + i);
    }
    return 0;
}

// The next code point of well-formed UTF-8 at text[at], advancing at; nothing for anything
// else (overlong forms and surrogates included).
std::optional<char32_t> nextCodePoint(std::string_view text, std::size_t& at)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char first = byte(at);
    if (first < 0x80) {
        ++at;
        return first;
    }
    std::size_t length = 0;
    char32_t code = 0;
    // The smallest code point that needs this length. Anything below it was written longer than
    // necessary: C0 80 decodes to 0, under 0x80, and is refused at the end.
    char32_t least = 0;
    if ((first & 0xE0) == 0xC0) {
        length = 2;
        code = first & 0x1F;
        least = 0x80;
    } else if ((first & 0xF0) == 0xE0) {
        length = 3;
        code = first & 0x0F;
        least = 0x800;
    } else if ((first & 0xF8) == 0xF0) {
        length = 4;
        code = first & 0x07;
        least = 0x10000;
    } else {
        return std::nullopt;
    }
    // Checked before the loop, so a sequence cut off by the end of the text is never read past it.
    if (at + length > text.size())
        return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return std::nullopt;
        code = (code << 6) | (byte(at + i) & 0x3F);
    }
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return std::nullopt;
    // Moved only on success; after a refusal the position still points at the bad sequence's first
    // byte.
    at += length;
    return code;
}

// A strict reader of one object of scalars.
class ObjectReader {
public:
    explicit ObjectReader(std::string_view text)
        : text_(text)
    {
    }

    // Blanks are skipped around every token, and a comma must be followed by another member, so
    // {"a":1,} is refused while {} gives an empty map.
    std::optional<std::map<std::string, Scalar>> object()
    {
        std::map<std::string, Scalar> members;
        blanks();
        if (!take('{'))
            return std::nullopt;
        blanks();
        if (!take('}')) {
            for (;;) {
                blanks();
                auto name = string();
                blanks();
                if (!name || !take(':'))
                    return std::nullopt;
                blanks();
                auto value = scalar();
                // emplace does not overwrite, so a name that occurs twice refuses the whole object
                // instead of letting one of the values win.
                if (!value || !members.emplace(std::move(*name), std::move(*value)).second)
                    return std::nullopt;
                blanks();
                if (take('}'))
                    break;
                if (!take(','))
                    return std::nullopt;
            }
        }
        blanks();
        // Anything but blanks after the closing brace is an error, a second object included.
        if (at_ != text_.size())
            return std::nullopt;
        return members;
    }

private:
    bool take(char c)
    {
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    // Compares without moving on a mismatch, so words can be tried one after another. The cursor
    // never passes the end of the text, which keeps substr from throwing.
    bool takeWord(std::string_view word)
    {
        if (text_.substr(at_, word.size()) != word)
            return false;
        at_ += word.size();
        return true;
    }
    void blanks()
    {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r'))
            ++at_;
    }
    // Exactly four digits, of either case, the first the most significant: 20AC gives 0x20AC. A
    // failure may leave the cursor part way, which is harmless because the caller gives up too.
    std::optional<unsigned> hex4()
    {
        if (at_ + 4 > text_.size())
            return std::nullopt;
        unsigned value = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = text_[at_++];
            value <<= 4;
            if (c >= '0' && c <= '9')
                value |= static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f')
                value |= static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                value |= static_cast<unsigned>(c - 'A' + 10);
            else
                return std::nullopt;
        }
        return value;
    }
    // Returns the decoded text without its quotes. Raw control characters below 0x20 are refused
    // and must come as escapes; a text that ends before the closing quote gives nothing.
    std::optional<std::string> string()
    {
        if (!take('"'))
            return std::nullopt;
        std::string out;
        while (at_ < text_.size()) {
            const char c = text_[at_];
            if (c == '"') {
                ++at_;
                return out;
            }
            if (static_cast<unsigned char>(c) < 0x20)
                return std::nullopt;
            if (c != '\\') {
                const std::size_t from = at_;
                if (!nextCodePoint(text_, at_))
                    return std::nullopt;
                // Copies the bytes of the checked character as they are, which spares encoding it
                // again.
                out.append(text_.substr(from, at_ - from));
                continue;
            }
            ++at_;
            if (at_ >= text_.size())
                return std::nullopt;
            const char escaped = text_[at_++];
            switch (escaped) {
            case '"':
            case '\\':
            case '/':
                out += escaped;
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                auto code = hex4();
                if (!code)
                    return std::nullopt;
                char32_t point = *code;
                if (point >= 0xD800 && point <= 0xDBFF) {
                    // A high surrogate means nothing alone: the low one must follow at once as a
                    // second escape.
                    if (!takeWord("\\u"))
                        return std::nullopt;
                    const auto low = hex4();
                    if (!low || *low < 0xDC00 || *low > 0xDFFF)
                        return std::nullopt;
                    // Each half carries ten bits above 0x10000: D83D and DE00 give 0x10000 +
                    // 0xF400 + 0x200 = 0x1F600.
                    point = 0x10000 + ((point - 0xD800) << 10) + (*low - 0xDC00);
                } else if (point >= 0xDC00 && point <= 0xDFFF) {
                    return std::nullopt;
                }
                appendUtf8(out, point);
                break;
            }
            default:
                return std::nullopt;
            }
        }
        return std::nullopt;
    }
    // Tells the kinds apart by their first characters; whatever is no string or word must be a
    // number. A nested object or array has no digit there and is refused. A word with letters
    // after it, such as nullx, fails in object(), which expects a comma or brace next.
    std::optional<Scalar> scalar()
    {
        if (at_ >= text_.size())
            return std::nullopt;
        const char c = text_[at_];
        if (c == '"') {
            auto text = string();
            return text ? std::optional<Scalar>(std::move(*text)) : std::nullopt;
        }
        if (takeWord("null"))
            return Scalar(nullptr);
        if (takeWord("true"))
            return Scalar(true);
        if (takeWord("false"))
            return Scalar(false);
        // A number as JSON writes it: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
        const std::size_t from = at_;
        take('-');
        const auto digitsHere = [this] {
            const std::size_t start = at_;
            while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9')
                ++at_;
            return at_ - start;
        };
        const std::size_t whole = digitsHere();
        // At least one digit, and no leading zero unless it is the only digit: 0 and 0.5 pass, 01
        // and a lone minus do not.
        if (whole == 0 || (whole > 1 && text_[at_ - whole] == '0'))
            return std::nullopt;
        if (take('.') && digitsHere() == 0)
            return std::nullopt;
        if (take('e') || take('E')) {
            // At most one sign: the minus is tried only when there was no plus.
            if (!take('+'))
                take('-');
            if (digitsHere() == 0)
                return std::nullopt;
        }
        double value = 0;
        // The grammar was checked above, so this only converts, independently of the locale. A
        // number outside the range of a double, such as 1e999, reports an error and is refused.
        const auto [end, error] = std::from_chars(text_.data() + from, text_.data() + at_, value);
        if (error != std::errc() || end != text_.data() + at_)
            return std::nullopt;
        return Scalar(value);
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

} // namespace

bool isUtf8(std::string_view text)
{
    for (std::size_t at = 0; at < text.size();) {
        if (!nextCodePoint(text, at))
            return false;
    }
    return true;
}

std::optional<std::string> toWindows1252(std::string_view utf8)
{
    std::string out;
    // Each code point gives one byte, so the result is never longer than the input.
    out.reserve(utf8.size());
    for (std::size_t at = 0; at < utf8.size();) {
        const auto code = nextCodePoint(utf8, at);
        if (!code)
            return std::nullopt;
        const unsigned char byte = windows1252Byte(*code);
        // Byte 0 means "no such character" except for U+0000 itself, which is kept. One character
        // without a byte refuses the whole text; nothing is replaced.
        if (byte == 0 && *code != 0)
            return std::nullopt;
        out += static_cast<char>(byte);
    }
    return out;
}

std::optional<std::map<std::string, Scalar>> readObject(std::string_view text, std::size_t limit)
{
    // The limit counts bytes, and a text of exactly that size is still read.
    if (text.size() > limit)
        return std::nullopt;
    return ObjectReader(text).object();
}

std::string fromWindows1252(std::string_view text)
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

// Every key and value passes here first. A value right after its key takes no comma; otherwise one
// is written unless it is the first in its container. Two members a and b come out as
// {"a":1,"b":2}, with the comma placed by the second key. At the top level nothing is added.
void Writer::beforeValue()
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

void Writer::quoted(std::string_view utf8)
{
    out_ += '"';
    // Runs of characters that need no escape go in at once.
    const auto plain = [](char c) { return static_cast<unsigned char>(c) >= 0x20 && c != '"' && c != '\\'; };
    std::size_t run = 0;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const char c = utf8[i];
        if (plain(c))
            continue;
        out_.append(utf8.data() + run, i - run);
        // The next run starts after the escaped character. For a"b the loop appends a and the
        // escaped quote, and the last append adds b.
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
    out_.append(utf8.data() + run, utf8.size() - run);
    out_ += '"';
}

Writer& Writer::beginObject()
{
    beforeValue();
    out_ += '{';
    hasMembers_.push_back(false);
    return *this;
}

// Drops the flag of the container being closed, so one must be open. The parent's flag was set
// when this object began, so the next sibling gets its comma.
Writer& Writer::endObject()
{
    out_ += '}';
    hasMembers_.pop_back();
    return *this;
}

Writer& Writer::beginArray()
{
    beforeValue();
    out_ += '[';
    hasMembers_.push_back(false);
    return *this;
}

Writer& Writer::endArray()
{
    out_ += ']';
    hasMembers_.pop_back();
    return *this;
}

Writer& Writer::key(std::string_view name)
{
    beforeValue();
    quoted(name);
    out_ += ':';
    // Makes the next value follow the colon directly, without a comma.
    afterKey_ = true;
    return *this;
}

Writer& Writer::text(std::string_view utf8)
{
    beforeValue();
    quoted(utf8);
    return *this;
}

Writer& Writer::ansiText(std::string_view windows1252)
{
    // ASCII has the same bytes in both encodings, so such text skips the conversion and its extra
    // string.
    const bool ascii = std::all_of(
        windows1252.begin(), windows1252.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    return ascii ? text(windows1252) : text(std::string_view(fromWindows1252(windows1252)));
}

Writer& Writer::number(double value)
{
    // JSON has no infinity or NaN. This must come before beforeValue(), which null() calls itself;
    // calling it twice would add a stray comma in an array.
    if (!std::isfinite(value))
        return null();
    beforeValue();
    // The shortest text that reads back as the same number, with "." whatever the locale.
    char digits[32];
    const auto written = std::to_chars(digits, digits + sizeof digits, value);
    out_.append(digits, written.ptr);
    return *this;
}

Writer& Writer::number(long value)
{
    beforeValue();
    out_ += std::to_string(value);
    return *this;
}

Writer& Writer::boolean(bool value)
{
    beforeValue();
    out_ += value ? "true" : "false";
    return *this;
}

Writer& Writer::null()
{
    beforeValue();
    out_ += "null";
    return *this;
}

// The text goes in unquoted and unchecked, so it must be exactly one complete JSON value; commas
// around it are still handled here.
Writer& Writer::raw(std::string_view json)
{
    beforeValue();
    out_ += json;
    return *this;
}

} // namespace json
