// The SQLite layer: message format, results read from their first row only, the decimal
// conversion of scalar queries, %q formatting and the busy wait.
#include "store/CppSQLite3Buffer.h"
#include "store/CppSQLite3DB.h"
#include "store/CppSQLite3Exception.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <sqlite3.h>
#include <string>
#include <thread>

using namespace store;

namespace {

// Checks the SQLite wrapper against real database files in a temporary folder and compares the
// exact text of its exceptions. Failing calls go through messageOf, which turns a thrown
// CppSQLite3Exception into its text, so a single comparison covers symbolic name, number and
// detail. A call that throws nothing yields a marker unlike any expected message, so a missing
// failure shows as a mismatch. Tests on the fixture each start with a new file and an open
// connection; the lock test adds a second connection on another thread.
std::string messageOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const CppSQLite3Exception& e) {
        return e.what();
    }
    return "<no exception>";
}

class SqliteLayer : public ::testing::Test {
protected:
    void SetUp() override
    {
        path = dir.file("test.sqb");
        // The file has to exist before the open, which refuses a missing one. SQLite accepts a
        // zero-length file as an empty database.
        testsupport::writeFile(path, "");
        db.openDatabase(path);
        // Row 2 holds a NULL for the default-value tests. The value column has no declared type,
        // so 1.5 is stored as a real.
        db.runStatement("create table t (id integer, name text, value);"
                        "insert into t values (1, 'one', 1.5);"
                        "insert into t values (2, 'two', NULL);"
                        "create table empty (id integer);");
    }

    // Members are destroyed in reverse order, so db goes first and the folder object outlives the
    // connection to a file in it.
    testsupport::TempDir dir;
    std::string path;
    CppSQLite3DB db;
};

} // namespace

TEST(CppSQLite3Exception, CodeNames)
{
    // Probes the edges of the named codes: 25 still has a name, 26 does not, and neither do the
    // neighbours -1 and 102. 1000 is the wrapper's own code, outside SQLite's primary result
    // codes.
    const std::pair<int, const char*> cases[] = {
        { 0, "SQLITE_OK" },
        { 1, "SQLITE_ERROR" },
        { 5, "SQLITE_BUSY" },
        { 14, "SQLITE_CANTOPEN" },
        { 19, "SQLITE_CONSTRAINT" },
        { 25, "SQLITE_RANGE" },
        { 26, "UNKNOWN_ERROR" },
        { -1, "UNKNOWN_ERROR" },
        { 100, "SQLITE_ROW" },
        { 101, "SQLITE_DONE" },
        { 102, "UNKNOWN_ERROR" },
        { 1000, "CPPSQLITE_ERROR" },
    };
    for (const auto& [code, name] : cases)
        EXPECT_STREQ(codeName(code), name) << code;
}

TEST(CppSQLite3Exception, MessageFormatCheckAndCopy)
{
    const CppSQLite3Exception busy(5, "database is locked");
    EXPECT_STREQ(busy.what(), "SQLITE_BUSY[5]: database is locked");
    EXPECT_EQ(busy.code(), 5);

    // A null detail is accepted and leaves nothing after the colon and space.
    const CppSQLite3Exception noDetail(1, nullptr);
    EXPECT_STREQ(noDetail.what(), "SQLITE_ERROR[1]: ");

    // Every failure leaves through check(), as a standard exception callers can catch as such.
    EXPECT_NO_THROW(check(0, "fine"));
    try {
        check(CPPSQLITE_ERROR, "owned");
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "CPPSQLITE_ERROR[1000]: owned");
        // The cast on a reference throws std::bad_cast if the object is some other runtime_error,
        // so a wrong type fails the test as well.
        EXPECT_EQ(dynamic_cast<const CppSQLite3Exception&>(e).code(), CPPSQLITE_ERROR);
    }

    const CppSQLite3Exception copy(busy);
    EXPECT_STREQ(copy.what(), busy.what());
    EXPECT_EQ(copy.code(), 5);
}

TEST(CppSQLite3Buffer, QuotesAndWritesEmptyTextsAsNull)
{
    CppSQLite3Buffer sql;
    EXPECT_STREQ(
        sql.formatSql("select count(webid) from '%q';", std::string("web_tbl")), "select count(webid) from 'web_tbl';");
    EXPECT_STREQ(sql.formatSql("'%q'", std::string("it's")), "'it''s'");
    // The quotes come from the format, so an empty argument ends up as a six-character text
    // literal, not as an SQL NULL.
    EXPECT_STREQ(sql.formatSql("'%q','%q'", std::string(), ""), "'(NULL)','(NULL)'");
    EXPECT_STREQ(sql.formatSql("%d", 42), "42");
    sql.releaseText();
    EXPECT_EQ(sql.text(), nullptr);
}

TEST_F(SqliteLayer, ScalarQueries)
{
    EXPECT_EQ(db.runScalarQuery("select count(*) from t;"), 2);
    // A count over no rows still returns one row holding 0. The next query returns no row at all,
    // and that is what makes a scalar query invalid.
    EXPECT_EQ(db.runScalarQuery("select count(id) from empty;"), 0);
    EXPECT_EQ(messageOf([&] { db.runScalarQuery("select id from t where id = 99;"); }),
        "CPPSQLITE_ERROR[1000]: Invalid scalar query");
    EXPECT_EQ(
        messageOf([&] { db.runScalarQuery("create table u (x);"); }), "CPPSQLITE_ERROR[1000]: Invalid scalar query");

    // Leading blanks are skipped, a sign is taken, and digits are read up to the first other
    // character: '  -12abc' gives -12 and 3.9 is cut to 3. No digits give 0, and a number too
    // large stops at the highest int instead of wrapping.
    const std::pair<const char*, int> conversions[] = {
        { "'  -12abc'", -12 },
        { "'+7'", 7 },
        { "'abc'", 0 },
        { "''", 0 },
        { "'\t 3.9'", 3 },
        { "'99999999999'", 2147483647 },
    };
    for (const auto& [literal, expected] : conversions)
        EXPECT_EQ(db.runScalarQuery(("select " + std::string(literal) + ";").c_str()), expected) << literal;
}

TEST_F(SqliteLayer, QueryReadsTheFirstRowByCaseSensitiveName)
{
    CppSQLite3Query query = db.runQuery("select id, name, value from t order by id;");
    EXPECT_FALSE(query.atEnd());
    EXPECT_EQ(query.columnCount(), 3);
    EXPECT_EQ(query.textOrDefault("name", "x"), "one");
    EXPECT_EQ(query.textOrDefault(0, "x"), "1");
    EXPECT_DOUBLE_EQ(query.realOrDefault("value", -1), 1.5);
    // SQL ignores the case of column names, but this lookup does not. A null name gets the same
    // error as an unknown one.
    EXPECT_EQ(messageOf([&] { query.columnIndexOf("NAME"); }), "CPPSQLITE_ERROR[1000]: Invalid field name requested");
    EXPECT_EQ(messageOf([&] { query.columnIndexOf(nullptr); }), "CPPSQLITE_ERROR[1000]: Invalid field name requested");
    // Three columns make 0 to 2 valid, so 3 and -1 are the nearest indexes outside at either end.
    EXPECT_EQ(messageOf([&] { query.columnText(3); }), "CPPSQLITE_ERROR[1000]: Invalid field index requested");
    EXPECT_EQ(messageOf([&] { query.columnTypeOf(-1); }), "CPPSQLITE_ERROR[1000]: Invalid field index requested");

    query.finishStatement();
    // A finished query throws even when asked whether it is at its end; it does not report true.
    EXPECT_EQ(messageOf([&] { query.atEnd(); }), "CPPSQLITE_ERROR[1000]: Null Virtual Machine pointer");
    query.finishStatement(); // a second finish is harmless
}

TEST_F(SqliteLayer, DefaultsForNullAndForAResultAtItsEnd)
{
    {
        CppSQLite3Query query = db.runQuery("select name, value from t where id = 2;");
        EXPECT_EQ(query.textOrDefault("value", "dflt"), "dflt");
        EXPECT_DOUBLE_EQ(query.realOrDefault("value", -1), -1);
    }
    CppSQLite3Query query = db.runQuery("select name from t where id = 99;");
    // Without a row the column name still resolves, so reading by name or by index gives the
    // default instead of throwing.
    EXPECT_TRUE(query.atEnd());
    EXPECT_EQ(query.textOrDefault("name", ""), "");
    EXPECT_EQ(query.textOrDefault(0, "dflt"), "dflt");
}

TEST_F(SqliteLayer, FailuresCarryTheirCodeAndDetail)
{
    // A failed query carries only the code, while a failed statement also carries SQLite's own
    // text.
    EXPECT_EQ(messageOf([&] { db.runQuery("select * from missing;"); }), "SQLITE_ERROR[1]: ");
    EXPECT_EQ(messageOf([&] { db.runStatement("insert into missing values (1);"); }),
        "SQLITE_ERROR[1]: no such table: missing");

    CppSQLite3DB closed;
    EXPECT_EQ(messageOf([&] { closed.runQuery("select 1;"); }), "CPPSQLITE_ERROR[1000]: Database not open");
    EXPECT_EQ(messageOf([&] { closed.runStatement("select 1;"); }), "CPPSQLITE_ERROR[1000]: Database not open");
    EXPECT_EQ(closed.closeDatabase(), SQLITE_OK);

    testsupport::writeFile(dir.file("text.sqb"), std::string(4096, 'x'));
    CppSQLite3DB notADatabase;
    // SQLite reads the file only when first needed, so opening this text file succeeds and the
    // query is what fails.
    notADatabase.openDatabase(dir.file("text.sqb"));
    EXPECT_EQ(messageOf([&] { notADatabase.runQuery("select 1 from t;"); }), "UNKNOWN_ERROR[26]: ");
}

TEST_F(SqliteLayer, OpeningNeverCreatesAMissingFile)
{
    CppSQLite3DB other;
    // rfind from position 0 can match only at the start, so the detail after the prefix is left
    // open.
    EXPECT_EQ(messageOf([&] { other.openDatabase(dir.file("gone.sqb")); }).rfind("SQLITE_CANTOPEN[14]: ", 0), 0u);
    EXPECT_FALSE(std::filesystem::exists(dir.file("gone.sqb")));
}

TEST_F(SqliteLayer, BusyWaitOutlastsAShortLockButNotALongOne)
{
    using namespace std::chrono;
    // The promise is fulfilled only once the exclusive lock is held, so the waiting test cannot
    // run its update too early.
    const auto holdLock = [this](milliseconds hold, std::promise<void>& locked) {
        CppSQLite3DB writer;
        writer.openDatabase(path);
        writer.runStatement("begin exclusive transaction;");
        locked.set_value();
        std::this_thread::sleep_for(hold);
        writer.runStatement("commit transaction;");
    };

    {
        std::promise<void> locked;
        std::thread holder(holdLock, milliseconds(800), std::ref(locked));
        locked.get_future().wait();
        // The update waits out the rest of the 800 ms and then returns 1, the number of rows
        // changed.
        EXPECT_EQ(db.runStatement("update t set name = 'uno' where id = 1;"), 1);
        holder.join();
    }
    {
        std::promise<void> locked;
        // 6500 ms outlasts the connection's busy wait, so the update gives up while the lock is
        // still held.
        std::thread holder(holdLock, milliseconds(6500), std::ref(locked));
        locked.get_future().wait();
        EXPECT_EQ(messageOf([&] { db.runStatement("update t set name = 'one' where id = 1;"); }),
            "SQLITE_BUSY[5]: database is locked");
        // The thread must be joined before its scope ends: destroying a joinable std::thread
        // terminates the program, and it uses the promise by reference.
        holder.join();
    }
}
