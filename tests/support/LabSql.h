// SQL on a lab database from a test, on a connection of its own: to set up rows the programs
// would not write, and to look at what they wrote.
#pragma once

#include <string>

namespace testsupport {

// Runs the statements on the database file.
void runSql(const std::string& databasePath, const std::string& sql);
// The first column of the first row: "<NULL>" for SQL NULL, "<no row>" when there is none.
std::string cell(const std::string& databasePath, const std::string& sql);

} // namespace testsupport
