/*
 * Gathers the rows of the versions window. listVersions() builds the program rows from files on
 * disk, then the library row from sqliteLibraryPath() and sqliteVersion(); the boxes passed in
 * tell the user what went wrong.
 */
#include "configtool/core/VersionsList.h"

#include "platform/FileVersion.h"
#include "platform/ProgramDirectory.h"
#include "platform/Utf8Path.h"
#include "store/CppSQLite3DB.h"
#include "store/DatabaseLocation.h"

#include <sqlite3.h>

#include <filesystem>
#include <system_error>

namespace versions {

namespace {

// The programs of the system, in the order the list shows them.
const char* const kPrograms[] = { "Pellidor", "PellidorConfig" };

std::string sqliteVersion(MessageBoxes& boxes)
{
    if (!store::databaseFileExists()) {
        boxes.show({ "Can't find the database file!", "Database Error", MessageIcon::Warning });
        return "-";
    }
    // Opening the database proves the library works with it; the version is the one the
    // library reports.
    store::CppSQLite3DB db;
    db.openDatabase(store::databasePath());
    std::string version = sqlite3_libversion();
    db.closeDatabase();
    return version;
}

} // namespace

std::string sqliteLibraryPath()
{
    // The address of a library function identifies the loaded module that contains it; when no
    // path is found, the fixed name stands in.
    const std::string path = platform::modulePathOf(reinterpret_cast<const void*>(&sqlite3_libversion));
    return path.empty() ? std::string(kSqliteLibrary) : path;
}

std::vector<Row> listVersions(const std::string& programDirectory, MessageBoxes& boxes)
{
    std::vector<Row> rows;
    try {
        for (const char* program : kPrograms) {
            // Added before it is filled, so a throw below leaves the row with what it has so far.
            Row& row = rows.emplace_back();
            row.path = platform::utf8Text(platform::utf8Path(programDirectory) / (std::string(program) + platform::kProgramSuffix));
            // With an error code exists() does not throw on a failed check; it counts as false and
            // gives "-".
            std::error_code unreadable;
            row.version = std::filesystem::exists(platform::utf8Path(row.path), unreadable)
                ? platform::readFileVersion(row.path)
                : "-";
        }
        Row& sqlite = rows.emplace_back();
        sqlite.path = sqliteLibraryPath();
        sqlite.version = sqliteVersion(boxes);
    } catch (...) {
        boxes.show({ "Error during loading...", "Error", MessageIcon::None });
    }
    return rows;
}

} // namespace versions
