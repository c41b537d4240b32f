// Whether another program holds the lab's file locked is asked without taking anything a reader
// of the file needs. On Windows the question is itself a lock, and a reader there takes the
// pending byte alone for a moment before its shared lock: a question that held that byte would
// make the reader fail, and the reader may be the outside application.
#include "store/CppSQLite3DB.h"
#include "store/CppSQLite3Exception.h"
#include "store/DatabaseLocation.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace {

TEST(LockQuestion, AskedAsFastAsItCanBeItNeverFailsAReaderThatDoesNotWait)
{
    testsupport::TempDir dir;
    const std::string path = dir.file("Tamsel.sqb");
    {
        store::CppSQLite3DB db;
        db.openDatabase(path, { .create = true });
        db.runStatement("create table t (n integer); insert into t values (1), (2), (3);");
    }
    store::setDatabasePath(path);

    std::atomic<bool> done { false };
    std::atomic<long> questions { 0 };
    std::thread asker([&] {
        while (!done) {
            EXPECT_FALSE(store::databaseLocked());
            ++questions;
        }
    });
    store::CppSQLite3DB reader;
    reader.openDatabase(path);
    reader.setBusyWait(0); // a lock met is a failure at once
    int failures = 0;
    std::string firstFailure;
    for (int i = 0; i < 5000 || questions < 5000; ++i) {
        try {
            reader.runScalarQuery("select count(*) from t;");
        } catch (const store::CppSQLite3Exception& e) {
            if (failures++ == 0)
                firstFailure = e.what();
        }
    }
    done = true;
    asker.join();
    EXPECT_EQ(failures, 0) << "first: " << firstFailure;
}

} // namespace
