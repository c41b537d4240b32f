// The first row of a query's result. The layer never advances past it: every caller needs
// at most one row and asks SQLite for counts with an aggregate.
#pragma once

#include <string>

struct sqlite3;
struct sqlite3_stmt;

namespace store {

class CppSQLite3Query {
public:
    // Takes ownership of the statement.
    CppSQLite3Query(sqlite3* db, sqlite3_stmt* statement, bool atEnd);
    CppSQLite3Query(const CppSQLite3Query&) = delete;
    CppSQLite3Query& operator=(const CppSQLite3Query&) = delete;
    ~CppSQLite3Query(); // finishes the statement; never throws

    bool atEnd() const;
    int columnCount() const;
    // Null for an SQL NULL.
    const char* columnText(int index) const;
    int columnTypeOf(int index) const;
    // First column whose name equals name byte for byte.
    int columnIndexOf(const char* name) const;
    // The default when the column holds SQL NULL (as every column of a result at its end does).
    std::string textOrDefault(int index, const std::string& defaultText) const;
    std::string textOrDefault(const char* name, const std::string& defaultText) const;
    double realOrDefault(int index, double defaultValue) const;
    double realOrDefault(const char* name, double defaultValue) const;
    // Finalizes the statement; throws when SQLite reports a failure of it.
    void finishStatement();

private:
    void requireStatement() const;
    void requireIndex(int index) const;

    sqlite3* db_; // connection the result came from, not owned
    sqlite3_stmt* statement_; // owned; null once finished
    bool atEnd_; // the statement produced no row
    int columnCount_; // sqlite3_column_count when the result was made
};

} // namespace store
