// The one exception class of the SQLite layer. Every failure of the layer, SQLite's own and
// the layer's (code 1000), arrives here with a message of the form "NAME[code]: detail".
#pragma once

namespace store {

// Code of the failures that the layer detects itself.
inline constexpr int CPPSQLITE_ERROR = 1000;

// Name of a SQLite primary result code, or "CPPSQLITE_ERROR" for 1000, else "UNKNOWN_ERROR".
const char* codeName(int code);

class CppSQLite3Exception {
public:
    // detail may be null (read as the empty text). With releaseDetail set, a non-null detail
    // is a text that SQLite allocated and is released with sqlite3_free.
    CppSQLite3Exception(int code, const char* detail, bool releaseDetail = false);
    CppSQLite3Exception(const CppSQLite3Exception& other);
    CppSQLite3Exception& operator=(const CppSQLite3Exception&) = delete;
    virtual ~CppSQLite3Exception();

    int code() const { return code_; }
    // The complete message; null only in a copy of an exception whose message was null.
    const char* message() const { return message_; }

private:
    int code_; // SQLite primary result code, or CPPSQLITE_ERROR
    char* message_; // allocated by sqlite3_mprintf, owned
};

} // namespace store
