// The database work of a page without the page: the same statements, straight through the
// SQLite C API, on either pattern of connections (each opened with a file test, no creation
// and the 5000 ms busy wait). A page can not be cheaper than this.
#pragma once

#include <string>

namespace bench {

enum class ConnectionPattern {
    perOperation, // each operation: file test, open, its statements, close
    perAction, // each operation tests the file; the action's operations share one connection
};

// The statements of one device list build: the fill state of both experiment tables, the
// default configuration, and for every available slot its row of each table.
void deviceListStatements(const std::string& databasePath, ConnectionPattern pattern);
// The statements of one observer refresh of the slot: the status row's count and "select *",
// each of its columns taken by name. One operation, so the same on either pattern.
void observerRefreshStatements(const std::string& databasePath, int slot);

} // namespace bench
