#include "store/Transaction.h"

#include "store/CppSQLite3DB.h"

namespace store {

namespace {

const char* beginText(Transaction::Kind kind)
{
    switch (kind) {
    case Transaction::Kind::deferred:
        return "begin transaction;";
    case Transaction::Kind::exclusive:
        return "begin exclusive transaction;";
    case Transaction::Kind::immediate:
        break;
    }
    return "begin immediate transaction;";
}

} // namespace

Transaction::Transaction(CppSQLite3DB& db, Kind kind)
    : db_(db)
{
    db_.runStatement(beginText(kind));
}

Transaction::~Transaction()
{
    rollback();
}

void Transaction::commit()
{
    try {
        db_.runStatement("commit transaction;");
        open_ = false;
    } catch (...) {
        rollback();
        throw;
    }
}

void Transaction::rollback() noexcept
{
    if (!open_)
        return;
    open_ = false;
    // After some failures (a full disk, an I/O error) SQLite has rolled back on its own; the
    // statement then fails and nothing is left to undo.
    if (db_.inTransaction()) {
        try {
            db_.runStatement("rollback transaction;");
        } catch (...) {
        }
    }
}

} // namespace store
