/*
 * Looks into the lab database from outside the server and can record the writes made to it. Every
 * call goes through query, which opens a connection of its own, runs the statements in turn and
 * closes it, so nothing is kept between calls but what the database file holds. Failures to open,
 * prepare or step come out as std::runtime_error. For the audit, installWriteAudit has to come
 * first, since serverWrites and clearWriteAudit use the table it creates.
 */
#include "tests/robustness/DatabaseProbe.h"

#include <sqlite3.h>

#include <functional>
#include <stdexcept>

namespace robustness {

namespace {

std::string databaseFile(const std::string& databaseDir)
{
    return databaseDir + "/Tamsel.sqb";
}

// Runs sql on its own connection (waiting out the other programs' locks) and hands each row
// to the callback.
void query(
    const std::string& databaseDir, const std::string& sql,
    const std::function<void(sqlite3_stmt*)>& row = [](sqlite3_stmt*) {})
{
    sqlite3* db = nullptr;
    // Without SQLITE_OPEN_CREATE a missing file is an error here and no empty database appears in
    // its place.
    if (sqlite3_open_v2(databaseFile(databaseDir).c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        throw std::runtime_error("cannot open the lab database");
    }
    sqlite3_busy_timeout(db, 30000);
    const char* tail = sql.c_str();
    // Each prepare moves tail past one statement; trailing blanks or a comment give a null
    // statement, which is not stepped.
    while (tail && *tail) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, tail, -1, &statement, &tail) != SQLITE_OK) {
            // The message belongs to the connection, so it is copied before the close.
            const std::string message = sqlite3_errmsg(db);
            sqlite3_close(db);
            throw std::runtime_error(message + " in " + sql);
        }
        int result = SQLITE_OK;
        while (statement && (result = sqlite3_step(statement)) == SQLITE_ROW)
            row(statement);
        sqlite3_finalize(statement);
        if (statement && result != SQLITE_DONE) {
            const std::string message = sqlite3_errmsg(db);
            sqlite3_close(db);
            throw std::runtime_error(message + " in " + sql);
        }
    }
    sqlite3_close(db);
}

std::string text(sqlite3_stmt* statement, int column)
{
    const auto* value = sqlite3_column_text(statement, column);
    return value ? reinterpret_cast<const char*>(value) : "";
}

std::string firstText(const std::string& databaseDir, const std::string& sql, const std::string& none)
{
    std::string found = none;
    bool first = true;
    query(databaseDir, sql, [&](sqlite3_stmt* statement) {
        // The flag marks the first row, so a NULL or empty value there gives an empty text and not
        // none.
        if (first)
            found = text(statement, 0);
        first = false;
    });
    return found;
}

} // namespace

std::string statusOfSlot(const std::string& databaseDir, int slot)
{
    // If a slot has several rows, the one with the lowest rowid counts.
    return firstText(databaseDir,
        "select status from xpstatus_tbl where deviceid = '" + std::to_string(slot) + "' order by rowid;", "<no row>");
}

std::string experimentOfSlot(const std::string& databaseDir, int slot)
{
    return firstText(databaseDir,
        "select experimentid from xpstatus_tbl where deviceid = '" + std::to_string(slot) + "' order by rowid;",
        "<no row>");
}

std::string integrityCheck(const std::string& databaseDir)
{
    std::string result;
    query(databaseDir, "pragma integrity_check;",
        [&](sqlite3_stmt* statement) { result += (result.empty() ? "" : "\n") + text(statement, 0); });
    return result;
}

void installWriteAudit(const std::string& databaseDir)
{
    // total_changes() counts the rows changed so far by the connection that fires the trigger. The
    // flag is therefore 1 only while that connection has completed no earlier change; a program
    // that has already written on the same connection is recorded with 0.
    query(databaseDir,
        "create table if not exists test_audit (experimentid text, status text, bywebserver integer);"
        "create trigger if not exists test_audit_update after update on xpstatus_tbl begin "
        "insert into test_audit values (new.experimentid, new.status, total_changes() = 0); end;"
        "create trigger if not exists test_audit_insert after insert on xpstatus_tbl begin "
        "insert into test_audit values (new.experimentid, new.status, total_changes() = 0); end;");
}

WriteCounts serverWrites(const std::string& databaseDir)
{
    WriteCounts counts;
    query(databaseDir,
        "select experimentid, status, count(*) from test_audit where bywebserver group by experimentid, status;",
        [&](sqlite3_stmt* statement) {
            counts[{ text(statement, 0), text(statement, 1) }] = sqlite3_column_int(statement, 2);
        });
    return counts;
}

void clearWriteAudit(const std::string& databaseDir)
{
    // The triggers stay, so later writes are recorded from zero.
    query(databaseDir, "delete from test_audit;");
}

} // namespace robustness
