// The statement and transaction classes of the server's own database: values bound and every
// row read; a transaction rolls back unless committed, and a COMMIT that fails is rolled back
// too, so that the connection is never left inside a transaction every later write trips over.
#include "store/CppSQLite3DB.h"
#include "store/CppSQLite3Exception.h"
#include "store/Statement.h"
#include "store/Transaction.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

class OwnDatabase : public ::testing::Test {
protected:
    void SetUp() override
    {
        db.openDatabase(dir.file("own.sqlite"), { .create = true, .unshared = true });
        db.runStatement("pragma foreign_keys = on;"
                        "create table parent (id integer primary key);"
                        "create table child (parent integer references parent (id) deferrable initially deferred);");
    }
    int children() { return db.runScalarQuery("select count(*) from child;"); }

    testsupport::TempDir dir;
    store::CppSQLite3DB db;
};

} // namespace

TEST_F(OwnDatabase, StatementsBindAndReadEveryRow)
{
    store::Statement insert(db, "insert into parent (id) values (?);");
    for (std::int64_t id = 1; id <= 3; ++id) {
        insert.bind(1, id).run();
        insert.reset();
    }
    store::Statement query(db, "select id, null, 'x' from parent where id >= ? order by id;");
    query.bind(1, std::int64_t { 2 });
    std::string seen;
    while (query.step())
        seen += std::to_string(query.integer(0)) + (query.optionalText(1) ? "?" : "-") + query.text(2);
    EXPECT_EQ(seen, "2-x3-x");
    try {
        store::Statement wrong(db, "select x from nowhere;");
        FAIL() << "prepared";
    } catch (const store::CppSQLite3Exception& e) {
        EXPECT_EQ(std::string(e.what()), "SQLITE_ERROR[1]: no such table: nowhere");
    }
}

TEST_F(OwnDatabase, TransactionsRollBackUnlessCommittedAndAFailedCommitToo)
{
    {
        store::Transaction transaction(db);
        db.runStatement("insert into parent values (1);");
    } // not committed
    EXPECT_EQ(db.runScalarQuery("select count(*) from parent;"), 0);

    // The deferred foreign key fails only at the COMMIT.
    {
        store::Transaction transaction(db);
        db.runStatement("insert into child values (42);");
        EXPECT_THROW(transaction.commit(), store::CppSQLite3Exception);
        EXPECT_FALSE(db.inTransaction());
    }
    EXPECT_EQ(children(), 0);
    // The connection takes the next transaction as if nothing had happened.
    store::Transaction next(db);
    db.runStatement("insert into parent values (42); insert into child values (42);");
    next.commit();
    EXPECT_EQ(children(), 1);
}
