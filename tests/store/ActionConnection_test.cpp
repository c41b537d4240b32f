// Operations inside one action share one connection, and still each test the file first, run
// in autocommit or their own transaction, and leave nothing held for the next operation or
// action.
#include "store/ActionConnection.h"
#include "store/CppSQLite3Exception.h"
#include "store/DatabaseLocation.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

using namespace store;

namespace {

class ActionConnectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setDatabasePath(dir.file("Tamsel.sqb"));
        makeDatabase(databasePath(), "first");
    }

    static void makeDatabase(const std::string& path, const std::string& value)
    {
        testsupport::writeFile(path, "");
        CppSQLite3DB db;
        db.openDatabase(path);
        db.runStatement(("create table t (value text); insert into t values ('" + value + "');").c_str());
    }

    // Another program's write, on a connection of its own that waits for no lock: it fails at
    // once if any connection of ours holds a lock or a transaction on the file.
    static void writeElsewhere(const std::string& value)
    {
        CppSQLite3DB other;
        other.openDatabase(databasePath());
        other.setBusyWait(0);
        other.runStatement("begin exclusive transaction;");
        other.runStatement(("update t set value = '" + value + "';").c_str());
        other.runStatement("commit transaction;");
    }

    // One read operation; empty when the file is missing.
    static std::optional<std::string> readValue()
    {
        OperationConnection connection;
        if (!connection.openIfPresent())
            return std::nullopt;
        CppSQLite3Query query = connection.db().runQuery("select value from t;");
        return query.textOrDefault(0, "");
    }

    // A temporary table lives only as long as the connection that made it: whether an
    // operation runs on the connection an earlier one marked.
    static void markConnection()
    {
        OperationConnection connection;
        ASSERT_TRUE(connection.openIfPresent());
        connection.db().runStatement("create temp table mark (x);");
    }
    static bool onMarkedConnection()
    {
        OperationConnection connection;
        if (!connection.openIfPresent())
            return false;
        return connection.db().runScalarQuery("select count(*) from temp.sqlite_master where name = 'mark';") == 1;
    }

    testsupport::TempDir dir;
};

} // namespace

TEST_F(ActionConnectionTest, TheOperationsOfAnActionShareOneConnectionThatEndsWithIt)
{
    markConnection();
    EXPECT_FALSE(onMarkedConnection()) << "outside an action each operation has its own";
    {
        const ActionConnection action;
        markConnection();
        EXPECT_TRUE(onMarkedConnection());
        {
            const ActionConnection nested; // part of the outer action
            EXPECT_TRUE(onMarkedConnection());
        }
        EXPECT_TRUE(onMarkedConnection());
        ActionConnection::closeForWait();
        EXPECT_FALSE(onMarkedConnection()) << "a designed wait keeps nothing open";
        markConnection();
    }
    const ActionConnection next;
    EXPECT_FALSE(onMarkedConnection()) << "nothing is kept past the action";
}

// What happens to the file between two operations of one action, and what the second one
// reads: the file at the path when it starts, as a connection of its own would. Under Wine only
// the cases that leave the file in place: Windows refuses to delete or replace a file that a
// program holds open, as the action's connection does here.
TEST_F(ActionConnectionTest, EachOperationReadsTheFileFoundAtThePathWhenItStarts)
{
    [[maybe_unused]] const std::string replacement = dir.file("replacement.sqb");
    const struct {
        const char* what;
        std::function<void()> change;
        std::optional<std::string> read;
    } cases[] = {
        { "nothing", [] {}, "first" },
        { "another program commits a change", [] { writeElsewhere("changed"); }, "changed" },
#ifndef _WIN32
        { "deleted", [] { std::filesystem::remove(databasePath()); }, std::nullopt },
        { "renamed over by another database",
            [&] {
                makeDatabase(replacement, "renamed over");
                std::filesystem::rename(replacement, databasePath());
            },
            "renamed over" },
        { "deleted and made again",
            [] {
                std::filesystem::remove(databasePath());
                makeDatabase(databasePath(), "made again");
            },
            "made again" },
        { "written over by a copy",
            [&] {
                makeDatabase(replacement, "copied");
                std::filesystem::copy_file(
                    replacement, databasePath(), std::filesystem::copy_options::overwrite_existing);
                std::filesystem::remove(replacement);
            },
            "copied" },
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(databasePath());
        makeDatabase(databasePath(), "first");
        const ActionConnection action;
        ASSERT_EQ(readValue(), "first");
        c.change();
        EXPECT_EQ(readValue(), c.read);
        if (!c.read) {
            makeDatabase(databasePath(), "back");
            EXPECT_EQ(readValue(), "back") << "the operation after a missing file opens the new one";
        }
    }
}

// After each way an operation can end, another program can lock the file at once, and what
// the operation began and did not commit is not in it.
TEST_F(ActionConnectionTest, NoTransactionOrLockIsHeldFromOneOperationToTheNext)
{
    const struct {
        const char* what;
        std::function<void(CppSQLite3DB&)> operation;
        bool throws;
        // The next operation goes on on the same connection. A failed or unfinished operation
        // takes it along; after a write the file is no longer the one it was opened on.
        bool sameConnectionAfter;
    } cases[] = {
        { "a read", [](CppSQLite3DB& db) { db.runScalarQuery("select count(*) from t;"); }, false, true },
        { "a committed write",
            [](CppSQLite3DB& db) {
                db.runStatement("begin exclusive transaction;");
                db.runStatement("update t set value = 'committed';");
                db.runStatement("commit transaction;");
            },
            false, false },
        { "a write that fails after its begin",
            [](CppSQLite3DB& db) {
                db.runStatement("begin exclusive transaction;");
                db.runStatement("insert into t values ('half done');");
                db.runStatement("insert into missing_table values (1);");
            },
            true, false },
        { "a write left open",
            [](CppSQLite3DB& db) {
                db.runStatement("begin exclusive transaction;");
                db.runStatement("insert into t values ('left open');");
            },
            false, false },
        { "a read whose result is dropped by an error",
            [](CppSQLite3DB& db) {
                CppSQLite3Query query = db.runQuery("select value from t;");
                throw std::runtime_error("dropped " + query.textOrDefault(0, ""));
            },
            true, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ActionConnection action;
        markConnection();
        try {
            OperationConnection connection;
            ASSERT_TRUE(connection.openIfPresent());
            c.operation(connection.db());
            EXPECT_FALSE(c.throws);
        } catch (const std::exception&) {
            EXPECT_TRUE(c.throws);
        }
        EXPECT_EQ(onMarkedConnection(), c.sameConnectionAfter);
        EXPECT_NO_THROW(writeElsewhere("written elsewhere"));
        EXPECT_EQ(readValue(), "written elsewhere");
        CppSQLite3DB check;
        check.openDatabase(databasePath());
        EXPECT_EQ(check.runScalarQuery("select count(*) from t;"), 1) << "nothing uncommitted stays";
    }
}
