// JSON for the server's answers and notifications: a small writer (objects, arrays, texts,
// numbers, true, false and null, written in order into one string) and a strict reader of the
// one-level objects that requests send. Texts of the lab's database are the system's 8-bit
// Windows-1252 texts and go out as UTF-8; a text that comes in is turned back to compare it.
#pragma once

#include "platform/CodePage.h"

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace json {

// The lab's texts in Windows-1252 go out as UTF-8 and come back through the project's one
// codec (platform/CodePage.h).
using platform::codepage::fromWindows1252;
using platform::codepage::isUtf8;
using platform::codepage::toWindows1252;

// A value of a request's object: null, true or false, a number, or a text (UTF-8).
using Scalar = std::variant<std::nullptr_t, bool, double, std::string>;
// A JSON object whose members are all scalars, as a request sends it: {"experimentId":"K3"}.
// Nothing for any other text: malformed JSON, nesting, a member named twice, a text that is
// not UTF-8 or more than limit bytes in all.
std::optional<std::map<std::string, Scalar>> readObject(std::string_view text, std::size_t limit = 64 * 1024);

class Writer {
public:
    Writer& beginObject();
    Writer& endObject();
    Writer& beginArray();
    Writer& endArray();
    // The name of the next member of the object being written.
    Writer& key(std::string_view name);

    Writer& text(std::string_view utf8);
    Writer& ansiText(std::string_view windows1252);
    Writer& number(double value);
    Writer& number(long value);
    Writer& boolean(bool value);
    Writer& null();
    // JSON written elsewhere, taken as one value.
    Writer& raw(std::string_view json);

    // The value, or null for nothing.
    template <typename T> Writer& numberOrNull(const std::optional<T>& value)
    {
        return value ? number(*value) : null();
    }
    Writer& ansiTextOrNull(const std::optional<std::string>& windows1252)
    {
        return windows1252 ? ansiText(*windows1252) : null();
    }
    Writer& textOrNull(const std::optional<std::string>& utf8) { return utf8 ? text(*utf8) : null(); }

    const std::string& json() const { return out_; }
    std::string take() { return std::move(out_); }

private:
    void beforeValue();
    void quoted(std::string_view utf8);

    std::string out_;
    std::vector<bool> hasMembers_; // per open object or array: a value was written in it
    bool afterKey_ = false; // a key was written and waits for its value
};

} // namespace json
