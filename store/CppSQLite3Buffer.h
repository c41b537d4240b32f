// SQL text formatted with SQLite's printf, whose %q doubles single quotes inside a text.
#pragma once

#include <string>

namespace store {

// What %q writes for an empty text, and so what "no value" reads as in stored data.
inline constexpr const char* kNullText = "(NULL)";

class CppSQLite3Buffer {
public:
    CppSQLite3Buffer() = default;
    CppSQLite3Buffer(const CppSQLite3Buffer&) = delete;
    CppSQLite3Buffer& operator=(const CppSQLite3Buffer&) = delete;
    ~CppSQLite3Buffer() { releaseText(); }

    // Formats with sqlite3_vmprintf and keeps the result until the next format. Text arguments
    // (std::string or const char*) that are empty reach SQLite as null, so %q writes them as
    // the six characters "(NULL)": the stored data of both programs relies on it.
    template <typename... Args> const char* formatSql(const char* format, const Args&... args)
    {
        return formatVarArgs(format, sqlArg(args)...);
    }

    void releaseText();
    const char* text() const { return text_; }

private:
    const char* formatVarArgs(const char* format, ...);

    static const char* sqlArg(const std::string& text) { return text.empty() ? nullptr : text.c_str(); }
    static const char* sqlArg(const char* text) { return text && *text ? text : nullptr; }
    static int sqlArg(int value) { return value; }

    char* text_ = nullptr; // allocated by SQLite, owned; null before the first format
};

} // namespace store
