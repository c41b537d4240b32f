/*
 * Reads a flat JSON object into a map and builds JSON text piece by piece. readObject checks the
 * size and runs an ObjectReader, whose methods move one shared position through the text and give
 * nothing at the first error, which ends the whole read. Writer appends to one string and keeps a
 * stack with a flag per open object or array, from which beforeValue decides on commas. Its
 * callers must pair each begin with its end and follow each key with one value, since the calls do
 * not check this.
 */
#include "json/Json.h"

#include "platform/CodePage.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace json {

namespace {

using platform::codepage::appendUtf8;
using platform::codepage::nextCodePoint;

// A strict reader of one object of scalars.
class ObjectReader {
public:
    // Keeps a view, so the text has to outlive the reader. The position is not set back, so a
    // reader serves for one object.
    explicit ObjectReader(std::string_view text)
        : text_(text)
    {
    }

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
                // emplace refuses a name that is already there, so a duplicate name fails the
                // whole object instead of one value winning.
                if (!value || !members.emplace(std::move(*name), std::move(*value)).second)
                    return std::nullopt;
                blanks();
                if (take('}'))
                    break;
                // After a comma the loop asks for another name, so a trailing comma before the
                // brace is refused.
                if (!take(','))
                    return std::nullopt;
            }
        }
        blanks();
        // Anything but blanks after the closing brace makes the text invalid.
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
    // Near the end substr gives a shorter piece, which then differs from the word. What follows
    // the word is left to the caller: in nullx the x fails as neither comma nor brace.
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
    // The position may have moved when this fails, which does no harm because the failure ends the
    // read.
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
    // Returns the text with its escapes resolved. Raw control characters, malformed UTF-8, unknown
    // escapes and a missing closing quote all give nothing.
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
                // The bytes of the character just passed are copied as they stand.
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
                    if (!takeWord("\\u"))
                        return std::nullopt;
                    const auto low = hex4();
                    if (!low || *low < 0xDC00 || *low > 0xDFFF)
                        return std::nullopt;
                    point = 0x10000 + ((point - 0xD800) << 10) + (*low - 0xDC00);
                } else if (point >= 0xDC00 && point <= 0xDFFF) {
                    // A low half without a high one before it is no character and has no UTF-8
                    // form.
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
    // Nested objects and arrays are refused without a test of their own: a brace or bracket falls
    // through to the number, where no digit is found.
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
        // A lone 0 passes, but 01 has two digits and starts with 0, so it is refused.
        if (whole == 0 || (whole > 1 && text_[at_ - whole] == '0'))
            return std::nullopt;
        if (take('.') && digitsHere() == 0)
            return std::nullopt;
        if (take('e') || take('E')) {
            if (!take('+'))
                take('-');
            if (digitsHere() == 0)
                return std::nullopt;
        }
        double value = 0;
        // The grammar is checked above because from_chars alone would also take forms JSON does
        // not have, such as inf or 01. A number out of double's range, such as 1e999, comes back
        // as an error and is refused.
        const auto [end, error] = std::from_chars(text_.data() + from, text_.data() + at_, value);
        if (error != std::errc() || end != text_.data() + at_)
            return std::nullopt;
        return Scalar(value);
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

} // namespace

std::optional<std::map<std::string, Scalar>> readObject(std::string_view text, std::size_t limit)
{
    // The limit counts bytes and is itself allowed; a longer text is turned away before any
    // parsing.
    if (text.size() > limit)
        return std::nullopt;
    return ObjectReader(text).object();
}

// Has to run once before each key and each value. A value right after its key takes no comma, as
// the key already had it; otherwise a comma goes in unless this is the level's first member. At
// the top level nothing is added.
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

// Bytes from 0x80 up pass through unchecked, so the text must be UTF-8 already.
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
        // For a"b the run a goes in before the escaped quote, the next run starts at b, and the
        // append after the loop writes it.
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
            // Six characters and the closing zero fit the eight bytes.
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
    // Pushed after beforeValue, so that the comma is decided by the enclosing level and this one
    // starts without members.
    hasMembers_.push_back(false);
    return *this;
}

Writer& Writer::endObject()
{
    out_ += '}';
    // The enclosing level was already marked as having a member when this object began, so its
    // next member gets a comma.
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
    // Tells the next beforeValue to leave out the comma, once.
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
    // ASCII bytes are the same in Windows-1252 and UTF-8, so such text goes in without a
    // conversion.
    const bool ascii = std::all_of(
        windows1252.begin(), windows1252.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    return ascii ? text(windows1252) : text(std::string_view(fromWindows1252(windows1252)));
}

Writer& Writer::number(double value)
{
    // JSON has no infinity or NaN, so null stands in. This comes before beforeValue because null
    // calls it itself, and a second call would add a stray comma.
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

// Puts in finished JSON without looking at it; it has to be one complete value, or the whole text
// becomes invalid.
Writer& Writer::raw(std::string_view json)
{
    beforeValue();
    out_ += json;
    return *this;
}

} // namespace json
