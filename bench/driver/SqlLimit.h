// The database work of a page without the page: the same statements, on the same pattern of
// one connection per operation (file check, open, busy wait, statements, close), straight
// through the SQLite C API. A page can not be cheaper than this.
#pragma once

#include <string>

namespace bench {

// The statements of one device list build: the fill state of both experiment tables, the
// default configuration, and for every available slot its row of each table.
void deviceListStatements(const std::string& databasePath);
// The statements of one observer refresh of the slot: the status row's count and "select *",
// each of its columns taken by name.
void observerRefreshStatements(const std::string& databasePath, int slot);

} // namespace bench
