// A small JSON writer for the lab's answers: objects, arrays, texts, numbers, true, false and
// null, written in order into one string. Texts from the database are the system's 8-bit
// Windows-1252 texts and go out as UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace monitor {

// The UTF-8 form of a Windows-1252 text (the outside application's code page).
std::string windows1252ToUtf8(std::string_view text);

class JsonWriter {
public:
    JsonWriter& beginObject();
    JsonWriter& endObject();
    JsonWriter& beginArray();
    JsonWriter& endArray();
    // The name of the next member of the object being written.
    JsonWriter& key(std::string_view name);

    JsonWriter& text(std::string_view utf8);
    JsonWriter& ansiText(std::string_view windows1252);
    JsonWriter& number(double value);
    JsonWriter& number(long value);
    JsonWriter& boolean(bool value);
    JsonWriter& null();
    // JSON written elsewhere, taken as one value.
    JsonWriter& raw(std::string_view json);

    // The value, or null for nothing.
    template <typename T> JsonWriter& numberOrNull(const std::optional<T>& value)
    {
        return value ? number(*value) : null();
    }
    JsonWriter& ansiTextOrNull(const std::optional<std::string>& windows1252)
    {
        return windows1252 ? ansiText(*windows1252) : null();
    }
    JsonWriter& textOrNull(const std::optional<std::string>& utf8) { return utf8 ? text(*utf8) : null(); }

    const std::string& json() const { return out_; }
    std::string take() { return std::move(out_); }

private:
    void beforeValue();
    void quoted(std::string_view utf8);

    std::string out_;
    std::vector<bool> hasMembers_; // per open object or array: a value was written in it
    bool afterKey_ = false; // a key was written and waits for its value
};

} // namespace monitor
