#include "tools/labsim/LabDatabase.h"

#include "platform/RegistryFile.h"
#include "platform/Utf8Path.h"
#include "store/CppSQLite3Buffer.h"
#include "store/CppSQLite3DB.h"
#include "store/DatabaseLocation.h"
#include "store/Transaction.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace labsim {

namespace {

// Every column but webid is text, day numbers and percentages included. Nothing here makes
// deviceid unique: one row per slot holds because writeRow in ExperimentRun.cpp updates first and
// inserts only when no row matched. Its column names must match these.
const char* const kSchema = R"sql(
create table web_tbl (webid integer primary key autoincrement, web1 text, web2 text, web3 text, web4 text);
create table config_tbl (configname text, devicedata text);
create table xpsetup_tbl (deviceid text, experimentid text, experimentname text, status text, summary text,
                          twofilters text, secure text);
create table xpstatus_tbl (deviceid text, experimentid text, experimentname text, status text, summary text,
                           timestart text, progress text, cassette text, cover text, activity text, timetogo text,
                           error text, alert text, timeactive text, timetarget text, measureinterval text,
                           measureat text, shaketype text, shakeduration text, variation text, variationat text,
                           twofilters text, secure text);
)sql";

} // namespace

std::string deviceData(const char* const (&flags)[8])
{
    std::string text;
    for (int slot = 1; slot <= 8; ++slot) {
        // The colon also stands between name and flag, so two slots read "Kinetra 1":1:"Kinetra
        // 2":1.
        if (slot > 1)
            text += ':';
        text += "\"Kinetra " + std::to_string(slot) + "\":" + flags[slot - 1];
    }
    return text;
}

void createDatabase(const std::string& dir)
{
    std::filesystem::create_directories(platform::utf8Path(dir));
    const std::string path = platform::utf8Text(platform::utf8Path(dir) / store::kDatabaseFileName);
    if (std::filesystem::exists(platform::utf8Path(path)))
        throw std::runtime_error(path + " exists already");
    // An empty file is an empty SQLite database; the store opens only existing files.
    std::ofstream(path, std::ios::binary).close();

    store::CppSQLite3DB db;
    db.openDatabase(path);
    store::Transaction transaction(db, store::Transaction::Kind::exclusive);
    db.runStatement(kSchema);
    store::CppSQLite3Buffer sql;
    db.runStatement(sql.formatSql(
        "insert into config_tbl (configname, devicedata) values ('%q', '%q');", "\"DEFAULT\"", deviceData(kDemoFlags)));
    transaction.commit();
}

void registerInstallPath(const std::optional<std::string>& registryFile, const std::string& dir)
{
    std::string installPath = platform::utf8Text(std::filesystem::absolute(platform::utf8Path(dir)).lexically_normal());
    const char separator = static_cast<char>(std::filesystem::path::preferred_separator);
    // Normalizing keeps a trailing separator that dir already had, so one is added only when
    // missing.
    if (installPath.back() != separator)
        installPath += separator;
    if (!registryFile) {
        platform::writeRegistryText(store::kAppPathsKey, "Path", installPath);
        return;
    }
    const auto parent = platform::utf8Path(*registryFile).parent_path();
    // A bare file name has an empty parent, and there is no directory to create.
    if (!parent.empty())
        std::filesystem::create_directories(parent);
    auto registry = platform::RegistryFile::load(*registryFile);
    registry.writeString(store::kAppPathsKey, "Path", installPath);
    registry.save(*registryFile);
}

} // namespace labsim
