// The connections that database operations run on. An operation (a count, a read, a write in
// its own transaction) first tests that the database file is there and then runs its
// statements on a connection to it. Inside an ActionConnection scope, which spans one action
// (a page build, a refresh, a Pause or a Stop, a poll of the lab), its operations share one
// connection, opened by the first of them and closed when the action ends; outside one, each
// operation opens and closes a connection of its own.
//
// Sharing the connection changes nothing an operation promises:
// - Each operation still tests the file first. A missing file gives the operation's
//   missing-file result and closes the shared connection; a file that is no longer the one the
//   connection was opened on (deleted and made again, renamed over, written since) is opened
//   anew. So every operation reads the file found at the path when it starts, as a connection
//   of its own would.
// - Each statement runs in autocommit, or in its operation's own transaction. An operation
//   that fails, or that ends with a transaction still open, closes the shared connection,
//   which rolls back what it began: no transaction, lock or statement is held from one
//   operation to the next.
// - Nothing is kept past the action, nor over a designed wait inside it (closeForWait): the
//   outside application may replace or delete its file between actions, and every action
//   reads what has been committed before it.
#pragma once

#include "platform/FileStamp.h"
#include "store/CppSQLite3DB.h"

#include <functional>

namespace store {

class ActionConnection {
public:
    // Opens the calling thread's action. Scopes nest: one opened inside another is part of it.
    ActionConnection();
    ActionConnection(const ActionConnection&) = delete;
    ActionConnection& operator=(const ActionConnection&) = delete;
    ~ActionConnection(); // closes the connection; never throws

    // Closes the calling thread's action connection, if it has one; the next operation opens
    // the file again. Called before a designed wait, so that nothing of the file is held while
    // the thread sleeps.
    static void closeForWait();

private:
    friend class OperationConnection;

    ActionConnection* outer_; // the thread's action when this scope opened; null for the outermost
    CppSQLite3DB db_; // the shared connection, of the outermost scope only
    platform::FileStamp openedOn_; // the file as its test found it just before db_ opened
};

// One operation's connection: the action's, when the calling thread is inside one, else its
// own. Declare it before the operation's results, so that they are finished first.
class OperationConnection {
public:
    OperationConnection();
    OperationConnection(const OperationConnection&) = delete;
    OperationConnection& operator=(const OperationConnection&) = delete;
    // Ends the operation: closes a connection of its own, and the action's when the operation
    // is left by an exception or with a transaction open. Never throws.
    ~OperationConnection();

    // The opening of every operation: tests that the file is at databasePath, then opens it
    // (or takes the action's connection, when that is open on the file found). False, with
    // nothing open, when the file is not there; an open that fails throws
    // CppSQLite3Exception.
    bool openIfPresent();
    CppSQLite3DB& db() { return *db_; }

private:
    CppSQLite3DB own_; // outside an action
    CppSQLite3DB* db_ = nullptr; // own_ or the action's; null until opened
    ActionConnection* action_ = nullptr; // the action whose connection db_ is
    int exceptions_; // std::uncaught_exceptions() at construction
};

// For tests: runs at the start of every operation, before its file test, so that a test can
// delete or replace the file between the operations of one action. Empty by default; set
// while no operation runs.
void setOperationHook(std::function<void()> hook);

} // namespace store
