#include "store/CppSQLite3DB.h"

#include "store/CppSQLite3Exception.h"
#include "store/SqliteSetup.h"
#include "store/WaitingCall.h"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <memory>
#include <sqlite3.h>
#include <thread>

namespace store {

namespace {

// Decimal conversion of a scalar result: leading blanks skipped, one sign, digits up to the
// first other character; no digits give 0. Overflow saturates instead of wrapping.
int decimalValue(const char* text)
{
    if (!text)
        return 0;
    while (*text == ' ' || (*text >= '\t' && *text <= '\r'))
        ++text;
    bool negative = false;
    if (*text == '+' || *text == '-')
        negative = *text++ == '-';
    long long value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        value = value * 10 + (*text - '0');
        if (value > 2147483648LL)
            value = 2147483648LL;
    }
    if (negative)
        value = -value;
    if (value > 2147483647LL)
        value = 2147483647LL;
    return static_cast<int>(value);
}

BusyWaitObserver g_observer; // written once at start-up, before any connection waits
std::atomic<bool> g_waitsCancelled { false }; // the program stops: no connection waits

} // namespace

void setBusyWaitObserver(BusyWaitObserver observer)
{
    g_observer = observer;
}

void cancelBusyWaits(bool cancelled)
{
    g_waitsCancelled = cancelled;
}

WaitingCall::WaitingCall(CppSQLite3DB& db)
    : db_(db)
{
}

WaitingCall::~WaitingCall()
{
    if (db_.waiting_) {
        db_.waiting_ = false;
        if (g_observer.ends)
            g_observer.ends();
    }
}

// SQLite's own busy wait, as sqlite3_busy_timeout does it (short pauses first, then 100 ms
// ones, until the time is up), but with the waiting told to the observer: a thread that sleeps
// here is blocked for its pool like one in any other designed wait.
int CppSQLite3DB::onBusy(void* connection, int attempts)
{
    static constexpr int kPauses[] = { 1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100 }; // ms
    auto& db = *static_cast<CppSQLite3DB*>(connection);
    const auto now = std::chrono::steady_clock::now();
    if (attempts == 0) {
        db.waitStarted_ = now;
        if (!db.waiting_) {
            db.waiting_ = true;
            if (g_observer.begins)
                g_observer.begins();
        }
    }
    const auto left = std::chrono::milliseconds(db.busyWait_)
        - std::chrono::duration_cast<std::chrono::milliseconds>(now - db.waitStarted_);
    if (left <= std::chrono::milliseconds::zero() || g_waitsCancelled)
        return 0; // SQLITE_BUSY for the caller
    const int pause = kPauses[std::min<std::size_t>(static_cast<std::size_t>(attempts), std::size(kPauses) - 1)];
    std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(pause)));
    return 1;
}

CppSQLite3DB::~CppSQLite3DB()
{
    closeDatabase();
}

void CppSQLite3DB::openDatabase(const std::string& path, OpenOptions options)
{
    configureSqlite();
    // The lab's file opens without SQLITE_OPEN_CREATE: every caller has just seen the file
    // exist, and a file removed in between must fail the operation, not be replaced by an
    // empty database.
    int flags = options.readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
    if (options.create && !options.readOnly)
        flags |= SQLITE_OPEN_CREATE;
    if (options.unshared)
        flags |= SQLITE_OPEN_NOMUTEX;
    const int result = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
    // The handle stays in place on failure, so closing (or destruction) releases it.
    check(result, sqlite3_errmsg(db_));
    setBusyWait(busyWait_);
}

int CppSQLite3DB::closeDatabase()
{
    int result = SQLITE_OK;
    if (db_) {
        result = sqlite3_close(db_);
        db_ = nullptr;
    }
    return result;
}

int CppSQLite3DB::runStatement(const char* sql)
{
    requireOpen();
    char* error = nullptr;
    const WaitingCall call(*this);
    const int result = sqlite3_exec(db_, sql, nullptr, nullptr, &error);
    const std::unique_ptr<char, decltype(&sqlite3_free)> errorText(error, &sqlite3_free);
    check(result, errorText.get());
    return sqlite3_changes(db_);
}

CppSQLite3Query CppSQLite3DB::runQuery(const char* sql)
{
    requireOpen();
    const WaitingCall call(*this);
    sqlite3_stmt* statement = prepareStatement(sql);
    const int result = sqlite3_step(statement);
    if (result != SQLITE_DONE && result != SQLITE_ROW) {
        // The statement was compiled with the legacy interface, whose step reports only
        // SQLITE_ERROR: the finalize gives the specific code.
        const int finalized = sqlite3_finalize(statement);
        check(finalized != SQLITE_OK ? finalized : result, sqlite3_errmsg(db_));
    }
    return CppSQLite3Query(db_, statement, result == SQLITE_DONE);
}

int CppSQLite3DB::runScalarQuery(const char* sql)
{
    CppSQLite3Query query = runQuery(sql);
    if (query.atEnd() || query.columnCount() <= 0)
        check(CPPSQLITE_ERROR, "Invalid scalar query");
    return decimalValue(query.columnText(0));
}

void CppSQLite3DB::setBusyWait(int milliseconds)
{
    busyWait_ = milliseconds;
    if (db_)
        sqlite3_busy_handler(db_, busyWait_ > 0 ? &CppSQLite3DB::onBusy : nullptr, this);
}

bool CppSQLite3DB::inTransaction() const
{
    return db_ && sqlite3_get_autocommit(db_) == 0;
}

sqlite3_stmt* CppSQLite3DB::prepareStatement(const char* sql)
{
    requireOpen();
    sqlite3_stmt* statement = nullptr;
    const WaitingCall call(*this);
    // A failed compile carries the code alone, as users have always seen it.
    check(sqlite3_prepare(db_, sql, -1, &statement, nullptr), nullptr);
    return statement;
}

void CppSQLite3DB::requireOpen() const
{
    if (!db_)
        check(CPPSQLITE_ERROR, "Database not open");
}

} // namespace store
