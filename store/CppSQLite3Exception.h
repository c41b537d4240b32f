// The one exception class of the SQLite layer. Every failure of the layer, SQLite's own and
// the layer's (code 1000), leaves through check() with a message of the form
// "NAME[code]: detail", which users see as it stands.
#pragma once

#include <stdexcept>

namespace store {

// Code of the failures that the layer detects itself.
inline constexpr int CPPSQLITE_ERROR = 1000;

// Name of a SQLite primary result code, or "CPPSQLITE_ERROR" for 1000, else "UNKNOWN_ERROR".
const char* codeName(int code);

class CppSQLite3Exception : public std::runtime_error {
public:
    // detail may be null (read as the empty text).
    CppSQLite3Exception(int code, const char* detail);

    int code() const { return code_; }

private:
    int code_; // SQLite primary result code, or CPPSQLITE_ERROR
};

// Throws CppSQLite3Exception(result, detail) unless result is SQLITE_OK (0).
void check(int result, const char* detail);

} // namespace store
