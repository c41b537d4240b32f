// A connection to one database file. Every database operation of both programs makes one as
// a local object, opens it, runs its statements and closes it again: nothing is pooled.
#pragma once

#include "store/CppSQLite3Query.h"

#include <chrono>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

namespace store {

// What a thread does while one of its connections waits on a locked file: a program whose
// threads are pooled tells its pool, whose stand-ins then serve others meanwhile. Set once at
// start-up, before any connection waits; both null by default.
struct BusyWaitObserver {
    void (*begins)() = nullptr; // the first pause of a wait
    void (*ends)() = nullptr; // the call that waited returns, whether it got the lock or not
};
void setBusyWaitObserver(BusyWaitObserver observer);

// A program that stops gives up every wait on a locked file at once (and every one that
// begins afterwards): the call fails with SQLITE_BUSY, as at the end of its busy wait. False
// waits again.
void cancelBusyWaits(bool cancelled = true);

// How a connection opens its file; the default is the lab's: the file must exist, and is read
// and written.
struct OpenOptions {
    bool create = false; // a missing file is made (the server's own database)
    bool readOnly = false; // nothing is written, not even a journal mode
    bool unshared = false; // the caller uses the connection from one thread at a time: SQLite's
                           // own mutex is left out
};

class CppSQLite3DB {
public:
    CppSQLite3DB() = default;
    CppSQLite3DB(const CppSQLite3DB&) = delete;
    CppSQLite3DB& operator=(const CppSQLite3DB&) = delete;
    ~CppSQLite3DB(); // closes; never throws

    void openDatabase(const std::string& path, OpenOptions options = {});
    // Returns sqlite3_close's result, which every caller ignores.
    int closeDatabase();
    // Executes the whole text; returns the rows it changed.
    int runStatement(const char* sql);
    // Compiles the first statement of the text and takes one step.
    CppSQLite3Query runQuery(const char* sql);
    // The first column of the first row as a decimal integer.
    int runScalarQuery(const char* sql);
    void setBusyWait(int milliseconds);

    bool isOpen() const { return db_ != nullptr; }
    // A transaction was begun and has not ended: the connection holds its locks.
    bool inTransaction() const;

private:
    friend class WaitingCall;
    friend class Statement;
    static int onBusy(void* connection, int attempts);
    sqlite3_stmt* prepareStatement(const char* sql);
    void requireOpen() const;

    sqlite3* db_ = nullptr; // null while closed
    int busyWait_ = 5000; // ms a call waits on a locked file before SQLITE_BUSY
    std::chrono::steady_clock::time_point waitStarted_; // the current lock wait's first pause
    bool waiting_ = false; // the observer was told a wait begins, and not yet that it ended
};

} // namespace store
