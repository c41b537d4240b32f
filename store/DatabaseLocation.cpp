/*
 * Keeps the database path and lets a connection open only after a regular file was found there.
 * The path starts empty, so locateDatabase or setDatabasePath must run before the file tests.
 */
#include "store/DatabaseLocation.h"

#include "platform/ProgramDirectory.h"
#include "platform/Registry.h"
#include "store/CppSQLite3DB.h"

namespace store {

namespace {
std::string g_databasePath; // written once at start-up
}

std::string locatedDatabasePath(const std::string& programDirectory)
{
    // The program directory must end with a separator as well, since none is inserted.
    const std::string fallback = programDirectory + kDatabaseFileName;
    try {
        const auto path = platform::readRegistryText(kAppPathsKey, "Path");
        // Joined as they stand: the registered path is expected to end with a separator.
        return !path || path->empty() ? fallback : *path + kDatabaseFileName;
    } catch (const platform::RegistryError&) {
        return fallback;
    }
}

void locateDatabase()
{
    setDatabasePath(locatedDatabasePath(platform::programDirectory()));
}

const std::string& databasePath()
{
    return g_databasePath;
}

void setDatabasePath(const std::string& path)
{
    g_databasePath = path;
}

bool databaseFileExists()
{
    return databaseFileStamp().has_value();
}

std::optional<platform::FileStamp> databaseFileStamp()
{
    return platform::regularFileStamp(g_databasePath);
}

bool openDatabaseIfPresent(CppSQLite3DB& db)
{
    if (!databaseFileExists())
        return false;
    // If the file vanishes after the test, this throws: the default options do not create one.
    db.openDatabase(g_databasePath);
    return true;
}

} // namespace store
