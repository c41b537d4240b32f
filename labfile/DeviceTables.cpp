#include "labfile/DeviceTables.h"

#include "labfile/TableWords.h"
#include "store/CppSQLite3Buffer.h"
#include "store/CppSQLite3DB.h"

namespace labmodel {

int countConfigurations(store::CppSQLite3DB& db)
{
    return db.runScalarQuery(kCountConfigurations);
}

std::string readDeviceData(store::CppSQLite3DB& db, const std::string& configName)
{
    store::CppSQLite3Buffer sql;
    store::CppSQLite3Query query = db.runQuery(sql.formatSql(kSelectDeviceData, configName));
    std::string data = query.textOrDefault("devicedata", "");
    query.finishStatement();
    return data;
}

int countRows(store::CppSQLite3DB& db, const std::string& table)
{
    store::CppSQLite3Buffer sql;
    return db.runScalarQuery(sql.formatSql(kCountRows, table));
}

int countDeviceRows(store::CppSQLite3DB& db, const std::string& table, const std::string& device)
{
    store::CppSQLite3Buffer sql;
    return db.runScalarQuery(sql.formatSql(kCountDeviceRows, table, device));
}

ExperimentIdentity readExperimentIdentity(store::CppSQLite3DB& db, const std::string& table, const std::string& device)
{
    store::CppSQLite3Buffer sql;
    store::CppSQLite3Query query = db.runQuery(sql.formatSql(kSelectExperiment, table, device));
    ExperimentIdentity identity;
    identity.experimentId = query.textOrDefault("experimentid", "");
    identity.experimentName = query.textOrDefault("experimentname", "");
    identity.status = query.textOrDefault("status", "");
    query.finishStatement();
    return identity;
}

SetupRow readSetupRow(store::CppSQLite3DB& db, const std::string& table, const std::string& device)
{
    store::CppSQLite3Buffer sql;
    store::CppSQLite3Query query = db.runQuery(sql.formatSql(kSelectSetupExperiment, table, device));
    SetupRow setup;
    setup.experimentId = query.textOrDefault("experimentid", "");
    setup.experimentName = query.textOrDefault("experimentname", "");
    setup.status = query.textOrDefault("status", "");
    setup.summary = query.textOrDefault("summary", "");
    setup.twoFilters = query.textOrDefault("twofilters", "");
    setup.secure = query.textOrDefault("secure", "");
    query.finishStatement();
    return setup;
}

store::CppSQLite3Query queryStatusRow(store::CppSQLite3DB& db, const std::string& table, const std::string& device)
{
    store::CppSQLite3Buffer sql;
    return db.runQuery(sql.formatSql(kSelectStatusRow, table, device));
}

int countStatusExperiments(store::CppSQLite3DB& db)
{
    return db.runScalarQuery(kCountStatusExperiments);
}

std::string readStatusExperimentId(store::CppSQLite3DB& db, const std::string& experimentId)
{
    store::CppSQLite3Buffer sql;
    store::CppSQLite3Query query = db.runQuery(sql.formatSql(kSelectStatusExperiment, experimentId));
    std::string found = query.textOrDefault("experimentid", "");
    query.finishStatement();
    return found;
}

int insertStatusRow(store::CppSQLite3DB& db, const StatusRowInsert& row)
{
    store::CppSQLite3Buffer sql;
    return db.runStatement(sql.formatSql(kInsertStatus, row.deviceId, row.experimentId, row.experimentName, row.status,
        row.timeStart, row.progress, row.cassette, row.cover, kWaitingForService, "-", row.summary, "-", "-",
        row.twoFilters, row.secure));
}

int updateStatus(store::CppSQLite3DB& db, const std::string& status, const std::string& experimentId)
{
    store::CppSQLite3Buffer sql;
    return db.runStatement(sql.formatSql(kUpdateStatus, status, experimentId));
}

} // namespace labmodel
