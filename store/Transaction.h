// A transaction as an object: it begins when made and rolls back when it goes out of scope
// unless commit() ran. A COMMIT that fails is rolled back before its failure passes on, so a
// connection is never left inside a transaction that every later write would trip over.
// (The lab's file is written with the fixed texts of its requests instead, and a failed write
// there rolls back when the operation's connection closes.)
#pragma once

namespace store {

class CppSQLite3DB;

class Transaction {
public:
    enum class Kind { deferred, immediate, exclusive };

    explicit Transaction(CppSQLite3DB& db, Kind kind = Kind::immediate);
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction(); // rolls back unless committed; never throws

    // Commits; on failure rolls back and throws CppSQLite3Exception.
    void commit();

private:
    void rollback() noexcept;

    CppSQLite3DB& db_;
    bool open_ = true; // begun, and neither committed nor rolled back
};

} // namespace store
