// A connection to one database file. Every database operation of both programs makes one as
// a local object, opens it, runs its statements and closes it again: nothing is pooled.
#pragma once

#include "store/CppSQLite3Query.h"

#include <string>

struct sqlite3;
struct sqlite3_stmt;

namespace store {

class CppSQLite3DB {
public:
    CppSQLite3DB() = default;
    CppSQLite3DB(const CppSQLite3DB&) = delete;
    CppSQLite3DB& operator=(const CppSQLite3DB&) = delete;
    ~CppSQLite3DB(); // closes; never throws

    void openDatabase(const std::string& path);
    // Returns sqlite3_close's result, which every caller ignores.
    int closeDatabase();
    // Executes the whole text; returns the rows it changed.
    int runStatement(const char* sql);
    // Compiles the first statement of the text and takes one step.
    CppSQLite3Query runQuery(const char* sql);
    // The first column of the first row as a decimal integer.
    int runScalarQuery(const char* sql);
    void setBusyWait(int milliseconds);

private:
    sqlite3_stmt* prepareStatement(const char* sql);
    void requireOpen() const;

    sqlite3* db_ = nullptr; // null while closed
    int busyWait_ = 5000; // ms a call waits on a locked file before SQLITE_BUSY
};

} // namespace store
