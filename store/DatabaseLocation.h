// Where the shared database file "Tamsel.sqb" is: the outside application's registered
// installation path, else the program's own directory.
#pragma once

#include "platform/FileStamp.h"

#include <optional>
#include <string>

namespace store {

class CppSQLite3DB;

inline constexpr const char* kDatabaseFileName = "Tamsel.sqb";
inline constexpr const char* kAppPathsKey
    = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Tessaran.exe";

// Sets databasePath from the registry and the program directory. Never fails on a registry
// problem: a missing key or "Path", an empty or non-text "Path", a registry that cannot be
// read all lead to the program directory.
void locateDatabase();
// The path locateDatabase settles on for a given program directory.
std::string locatedDatabasePath(const std::string& programDirectory);

// Set once at start-up, before any reader runs; only read afterwards.
const std::string& databasePath();
void setDatabasePath(const std::string& path);

// Every database operation tests this before it opens the file.
bool databaseFileExists();
// The same test, with what it found: empty when no regular file is at databasePath.
std::optional<platform::FileStamp> databaseFileStamp();

// What the commits to the database have made of its file, in a few bytes read without opening
// it or waiting for its lock: the file's identity and size, the change counter and page count
// of its header (which every commit in a rollback journal moves), and in WAL mode the WAL's
// size and time with the header of its index (whose change count every commit moves). Equal
// marks, nothing committed in between; a touch or a rollback leaves it as it was. Empty when
// there is no file.
std::string databaseMark();
// Whether another process holds the database's lock against readers (a commit under way, or a
// transaction begun exclusive), looked at without waiting and without reading the file.
bool databaseLocked();

// The opening of every database operation: opens db on databasePath when the file is there.
// False, with db left closed, when it is not; an open that fails throws CppSQLite3Exception.
bool openDatabaseIfPresent(CppSQLite3DB& db);

} // namespace store
