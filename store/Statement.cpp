#include "store/Statement.h"

#include "store/CppSQLite3DB.h"
#include "store/CppSQLite3Exception.h"
#include "store/WaitingCall.h"

#include <sqlite3.h>

namespace store {

Statement::Statement(CppSQLite3DB& db, std::string_view sql)
    : db_(db)
{
    db_.requireOpen();
    const WaitingCall call(db_);
    // The length goes along, so the view needs no terminating zero. The null last argument drops
    // the tail: only the first statement of the text is compiled.
    const int result
        = sqlite3_prepare_v2(db_.db_, sql.data(), static_cast<int>(sql.size()), &statement_, nullptr);
    // No destructor runs when a constructor throws, but a failed prepare leaves statement_ null,
    // so nothing leaks.
    if (result != SQLITE_OK)
        fail(result);
}

Statement::~Statement()
{
    sqlite3_finalize(statement_);
}

// SQLITE_IOERR_WRITE, for example, is 778, and 778 & 0xff gives 10, SQLITE_IOERR.
void Statement::fail(int result) const
{
    // The primary code names the failure (an extended one, such as SQLITE_IOERR_WRITE, has no
    // name of its own in the layer's messages).
    throw CppSQLite3Exception(result & 0xff, sqlite3_errmsg(db_.db_));
}

Statement& Statement::bind(int index, std::int64_t value)
{
    if (const int result = sqlite3_bind_int64(statement_, index, value); result != SQLITE_OK)
        fail(result);
    return *this;
}

Statement& Statement::bind(int index, double value)
{
    if (const int result = sqlite3_bind_double(statement_, index, value); result != SQLITE_OK)
        fail(result);
    return *this;
}

Statement& Statement::bind(int index, std::string_view text)
{
    // SQLITE_TRANSIENT makes SQLite copy the text during the call, so the caller's string may be
    // gone before step.
    const int result = sqlite3_bind_text64(
        statement_, index, text.data(), static_cast<sqlite3_uint64>(text.size()), SQLITE_TRANSIENT, SQLITE_UTF8);
    if (result != SQLITE_OK)
        fail(result);
    return *this;
}

Statement& Statement::bind(int index, const std::optional<std::string>& text)
{
    return text ? bind(index, std::string_view(*text)) : bindNull(index);
}

Statement& Statement::bind(int index, const std::optional<double>& value)
{
    return value ? bind(index, *value) : bindNull(index);
}

Statement& Statement::bindNull(int index)
{
    if (const int result = sqlite3_bind_null(statement_, index); result != SQLITE_OK)
        fail(result);
    return *this;
}

bool Statement::step()
{
    const WaitingCall call(db_);
    const int result = sqlite3_step(statement_);
    if (result == SQLITE_ROW)
        return true;
    if (result != SQLITE_DONE)
        fail(result);
    return false;
}

int Statement::run()
{
    while (step()) { }
    // SQLite counts for the connection's latest insert, update or delete, so the number means
    // nothing after a select.
    return sqlite3_changes(db_.db_);
}

void Statement::reset()
{
    sqlite3_reset(statement_);
}

bool Statement::isNull(int column) const
{
    return sqlite3_column_type(statement_, column) == SQLITE_NULL;
}

std::int64_t Statement::integer(int column) const
{
    return sqlite3_column_int64(statement_, column);
}

double Statement::real(int column) const
{
    return sqlite3_column_double(statement_, column);
}

std::string Statement::text(int column) const
{
    // The text is fetched before its size, since fetching may convert the value to UTF-8 and
    // change the byte count. NULL gives a null pointer and so an empty string.
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
    return bytes ? std::string(bytes, static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)))
                 : std::string();
}

std::optional<std::string> Statement::optionalText(int column) const
{
    return isNull(column) ? std::nullopt : std::optional<std::string>(text(column));
}

std::optional<double> Statement::optionalReal(int column) const
{
    return isNull(column) ? std::nullopt : std::optional<double>(real(column));
}

int Statement::columnCount() const
{
    return sqlite3_column_count(statement_);
}

std::string Statement::columnName(int column) const
{
    const char* name = sqlite3_column_name(statement_, column);
    return name ? name : "";
}

bool Statement::isInteger(int column) const
{
    return sqlite3_column_type(statement_, column) == SQLITE_INTEGER;
}

} // namespace store
