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

namespace {

void addNumber(std::string& mark, std::int64_t number)
{
    mark.append(reinterpret_cast<const char*>(&number), sizeof number);
}

void addStamp(std::string& mark, const platform::FileStamp& stamp, bool withTime)
{
    addNumber(mark, static_cast<std::int64_t>(stamp.device));
    addNumber(mark, static_cast<std::int64_t>(stamp.file));
    addNumber(mark, stamp.size);
    if (withTime)
        addNumber(mark, stamp.modifiedNs);
}

} // namespace

std::string databaseMark()
{
    const auto stamp = platform::regularFileStamp(g_databasePath);
    if (!stamp)
        return {};
    std::string mark = "db";
    addStamp(mark, *stamp, false);
    // The header: bytes 24 to 31 are the change counter and the size in pages, 92 to 99 the
    // counter they are valid for and the version of SQLite that wrote them.
    if (const auto header = platform::fileStart(g_databasePath, 100); header && header->size() == 100)
        mark += header->substr(24, 8) + header->substr(92, 8);
    // WAL mode: frames are appended to the WAL and made visible in its index (the -shm file,
    // which is written through a mapping, so the WAL's own time stands beside it).
    if (const auto wal = platform::regularFileStamp(g_databasePath + "-wal")) {
        mark += "wal";
        addStamp(mark, *wal, true);
        if (const auto index = platform::fileStart(g_databasePath + "-shm", 48))
            mark += *index;
    }
    return mark;
}

bool databaseLocked()
{
    // SQLite's shared range, 510 bytes past the lock bytes at 1 GiB: readers share it, a writer
    // that holds the file (a commit under way, a transaction begun exclusive) takes it whole.
    // The pending byte beside it is not asked: on Windows the question is a lock of its own,
    // and every reader there takes that byte alone for a moment on its way to a shared lock, so
    // a reader that met the question would fail, and the question would take the reader for a
    // writer.
    constexpr std::uint64_t kSharedFirst = 0x40000000 + 2;
    return platform::rangeWriteLocked(g_databasePath, kSharedFirst, 510);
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
