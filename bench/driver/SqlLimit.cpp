#include "bench/driver/SqlLimit.h"

#include "labfile/DeviceData.h"
#include "labfile/DeviceTables.h"
#include "store/SqliteSetup.h"

#include <sqlite3.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <stdexcept>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace bench {

namespace {

// The file test that opens every operation, as the store makes it.
void requireFile(const std::string& path)
{
    // The word struct is needed, because stat is also the name of the function called below.
    struct stat info { };
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        throw std::runtime_error(path + " does not exist");
}

// A connection as the store opens it: no creation, the 5000 ms busy wait.
class Connection {
public:
    explicit Connection(const std::string& path)
    {
        store::configureSqlite(); // SQLite set up as the server's store sets it up
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
            throw std::runtime_error("cannot open " + path);
        // A statement that meets another connection's lock waits up to this long before it fails,
        // and that failure then surfaces as an exception from query() or count().
        sqlite3_busy_timeout(db_, 5000);
    }
    ~Connection() { sqlite3_close(db_); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Runs the statement made from format and its texts (each '%q'), reads the named columns
    // of the first row and finishes it; the texts come back in columns' order.
    template <typename... Texts>
    std::vector<std::string> query(std::span<const char* const> columns, const char* format, Texts... texts)
    {
        // The texts go through C varargs, so they must be const char pointers and not std::string.
        // '%q' doubles single quotes, so a text cannot end the SQL literal it stands in.
        char* sql = sqlite3_mprintf(format, texts...);
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare(db_, sql, -1, &statement, nullptr) != SQLITE_OK) {
            sqlite3_free(sql);
            throw std::runtime_error(sqlite3_errmsg(db_));
        }
        sqlite3_free(sql);
        const int stepped = sqlite3_step(statement);
        if (stepped != SQLITE_ROW && stepped != SQLITE_DONE) {
            // Finalized before the message is read: for a statement made by sqlite3_prepare, the
            // specific error is reported at this point and not by the step.
            sqlite3_finalize(statement);
            throw std::runtime_error(sqlite3_errmsg(db_));
        }
        std::vector<std::string> values;
        const int count = sqlite3_column_count(statement);
        // Adds one value per requested name, whatever the row holds. A column that is absent, a
        // NULL and a result without rows all become an empty text, so callers may index the result
        // without checking its size.
        for (const char* name : columns) {
            int index = 0;
            while (index < count && std::strcmp(sqlite3_column_name(statement, index), name) != 0)
                ++index;
            const unsigned char* text
                = stepped == SQLITE_ROW && index < count ? sqlite3_column_text(statement, index) : nullptr;
            values.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
        }
        // Ends the life of the column texts, which is why they were copied into values first.
        sqlite3_finalize(statement);
        return values;
    }

    // Reads the first column of the first row as a number, with NULL as 0. The format takes the
    // table first and the device second; arguments it has no place for are ignored, so a statement
    // without texts can leave both off.
    int count(const char* format, const char* table = nullptr, const char* device = nullptr)
    {
        char* sql = sqlite3_mprintf(format, table, device);
        sqlite3_stmt* statement = nullptr;
        const int prepared = sqlite3_prepare(db_, sql, -1, &statement, nullptr);
        sqlite3_free(sql);
        if (prepared != SQLITE_OK || sqlite3_step(statement) != SQLITE_ROW) {
            // Also right when the prepare failed: the statement is then null, and finalizing null
            // does nothing.
            sqlite3_finalize(statement);
            throw std::runtime_error(sqlite3_errmsg(db_));
        }
        const unsigned char* text = sqlite3_column_text(statement, 0);
        const int value = text ? std::atoi(reinterpret_cast<const char*>(text)) : 0;
        sqlite3_finalize(statement);
        return value;
    }

private:
    sqlite3* db_ = nullptr;
};

// The operations of one action on the pattern's connections.
class Action {
public:
    Action(const std::string& path, ConnectionPattern pattern)
        : path_(path)
        , pattern_(pattern)
    {
    }

    // One operation: the file test, then work on the action's connection or on one of its own.
    template <typename Work> auto operation(Work&& work)
    {
        // Made for each operation, also when the shared connection is already open.
        requireFile(path_);
        if (pattern_ == ConnectionPattern::perOperation) {
            // Closed when the operation returns. The result is built before that, so work must
            // return values and nothing that refers to the connection.
            Connection own(path_);
            return work(own);
        }
        // Opened by the first operation and closed with the action.
        if (!shared_)
            shared_.emplace(path_);
        return work(*shared_);
    }

private:
    // A reference, so the caller's path must outlive the action.
    const std::string& path_;
    ConnectionPattern pattern_;
    std::optional<Connection> shared_;
};

constexpr const char* kDeviceDataColumn[] = { "devicedata" };
constexpr const char* kIdentityColumns[] = { "experimentid", "experimentname", "status" };
constexpr const char* kStatusColumns[] = { "experimentid", "experimentname", "status", "summary", "timestart",
    "progress", "cassette", "cover", "activity", "timetogo", "error", "alert", "timeactive", "timetarget",
    "measureinterval", "measureat", "shaketype", "shakeduration", "variation", "variationat", "twofilters", "secure" };

} // namespace

void deviceListStatements(const std::string& databasePath, ConnectionPattern pattern)
{
    Action action(databasePath, pattern);
    const int setupRows
        = action.operation([](Connection& db) { return db.count(labfile::kCountRows, labfile::kSetupTable); });
    const int statusRows
        = action.operation([](Connection& db) { return db.count(labfile::kCountRows, labfile::kStatusTable); });
    const std::string deviceData = action.operation([](Connection& db) {
        return db.count(labfile::kCountConfigurations) > 0
            ? db.query(kDeviceDataColumn, labfile::kSelectDeviceData, labfile::kDefaultConfigName)[0]
            : std::string();
    });
    // The slots the page lists, split by the page's own reader of the devicedata text.
    const std::vector<std::string> items = labfile::splitDeviceData(deviceData);
    for (int slot = 1; slot <= labfile::kSlotCount; ++slot) {
        if (!labfile::slotAvailable(items, slot))
            continue;
        const std::string device = std::to_string(slot);
        const std::pair<const char*, int> tables[]
            = { { labfile::kSetupTable, setupRows }, { labfile::kStatusTable, statusRows } };
        for (const auto& [table, rows] : tables) {
            if (rows == 0)
                continue;
            action.operation([&](Connection& db) {
                if (db.count(labfile::kCountDeviceRows, table, device.c_str()) > 0)
                    db.query(kIdentityColumns, labfile::kSelectExperiment, table, device.c_str());
            });
        }
    }
}

void observerRefreshStatements(const std::string& databasePath, int slot)
{
    const std::string device = std::to_string(slot);
    requireFile(databasePath);
    Connection db(databasePath);
    if (db.count(labfile::kCountDeviceRows, labfile::kStatusTable, device.c_str()) <= 0)
        return;
    db.query(kStatusColumns, labfile::kSelectStatusRow, labfile::kStatusTable, device.c_str());
    // Whether the slot is still in the configuration, which the page's Pause and Stop follow:
    // a second operation on the same connection, after its own file test.
    requireFile(databasePath);
    const std::string deviceData = db.count(labfile::kCountConfigurations) > 0
        ? db.query(kDeviceDataColumn, labfile::kSelectDeviceData, labfile::kDefaultConfigName)[0]
        : std::string();
    [[maybe_unused]] const bool available = labfile::slotAvailable(labfile::splitDeviceData(deviceData), slot);
}

} // namespace bench
