/*
 * Reads columns of the row its statement already stands on, and finalizes that statement.
 * Accessors check that the statement is still held, and reads by index then check the range,
 * before SQLite is asked. Reads by name resolve to an index first. Once the statement is finished,
 * every accessor throws code 1000.
 */
#include "store/CppSQLite3Query.h"

#include "store/CppSQLite3Exception.h"

#include <cstring>
#include <sqlite3.h>

namespace store {

CppSQLite3Query::CppSQLite3Query(sqlite3* db, sqlite3_stmt* statement, bool atEnd)
    : db_(db)
    , statement_(statement)
    , atEnd_(atEnd)
    , columnCount_(sqlite3_column_count(statement))
{
}

CppSQLite3Query::~CppSQLite3Query()
{
    // finishStatement can throw, and an exception leaving a destructor would end the program.
    try {
        finishStatement();
    } catch (...) {
    }
}

bool CppSQLite3Query::atEnd() const
{
    requireStatement();
    return atEnd_;
}

int CppSQLite3Query::columnCount() const
{
    requireStatement();
    return columnCount_;
}

const char* CppSQLite3Query::columnText(int index) const
{
    requireStatement();
    requireIndex(index);
    // The text belongs to SQLite and dies with the statement; copy it to keep it.
    return reinterpret_cast<const char*>(sqlite3_column_text(statement_, index));
}

int CppSQLite3Query::columnTypeOf(int index) const
{
    requireStatement();
    requireIndex(index);
    return sqlite3_column_type(statement_, index);
}

int CppSQLite3Query::columnIndexOf(const char* name) const
{
    requireStatement();
    int found = -1;
    // A null name skips the loop and is reported like an unknown one.
    for (int index = 0; name && found < 0 && index < columnCount_; ++index) {
        const char* columnName = sqlite3_column_name(statement_, index);
        if (columnName && std::strcmp(columnName, name) == 0)
            found = index;
    }
    if (found < 0)
        check(CPPSQLITE_ERROR, "Invalid field name requested");
    return found;
}

std::string CppSQLite3Query::textOrDefault(int index, const std::string& defaultText) const
{
    // The type is asked first, because reading the text may convert the value and leave its type
    // undefined.
    if (columnTypeOf(index) == SQLITE_NULL)
        return defaultText;
    const char* text = columnText(index);
    return text ? std::string(text) : defaultText;
}

std::string CppSQLite3Query::textOrDefault(const char* name, const std::string& defaultText) const
{
    return textOrDefault(columnIndexOf(name), defaultText);
}

double CppSQLite3Query::realOrDefault(int index, double defaultValue) const
{
    if (columnTypeOf(index) == SQLITE_NULL)
        return defaultValue;
    return sqlite3_column_double(statement_, index);
}

double CppSQLite3Query::realOrDefault(const char* name, double defaultValue) const
{
    return realOrDefault(columnIndexOf(name), defaultValue);
}

void CppSQLite3Query::finishStatement()
{
    if (!statement_)
        return;
    const int result = sqlite3_finalize(statement_);
    // Cleared before check can throw, so the destructor does not finalize twice.
    statement_ = nullptr;
    check(result, sqlite3_errmsg(db_));
}

void CppSQLite3Query::requireStatement() const
{
    if (!statement_)
        check(CPPSQLITE_ERROR, "Null Virtual Machine pointer");
}

void CppSQLite3Query::requireIndex(int index) const
{
    // With no columns the upper bound is -1, so every index is refused.
    if (index < 0 || index > columnCount_ - 1)
        check(CPPSQLITE_ERROR, "Invalid field index requested");
}

} // namespace store
