// The test's own look into a lab database beside the server under test: status words,
// SQLite's integrity check, and an audit of the web server's writes to xpstatus_tbl.
#pragma once

#include <map>
#include <string>
#include <utility>

namespace robustness {

// The status word of the slot's xpstatus_tbl row; "<no row>" when there is none.
std::string statusOfSlot(const std::string& databaseDir, int slot);
// The experiment identifier of the slot's xpstatus_tbl row.
std::string experimentOfSlot(const std::string& databaseDir, int slot);
// What PRAGMA integrity_check says ("ok" for a sound file).
std::string integrityCheck(const std::string& databaseDir);

// Triggers that log every row the web server writes into xpstatus_tbl. The web server writes
// that table with a connection of its own whose first change is the write itself, while
// labsim's writes come after the set-up row's in the same transaction: SQLite's
// total_changes() of the writing connection, still 0 during the web server's statement,
// tells them apart.
void installWriteAudit(const std::string& databaseDir);
// (experiment identifier, status word) -> number of rows the web server wrote.
using WriteCounts = std::map<std::pair<std::string, std::string>, int>;
WriteCounts serverWrites(const std::string& databaseDir);
void clearWriteAudit(const std::string& databaseDir);

} // namespace robustness
