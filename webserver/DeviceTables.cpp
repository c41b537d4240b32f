/*
 * Runs the device queries and returns their results as plain values. Where a query depends on a
 * table, device or configuration name, formatSql first puts it into the statement's template; the
 * counts then come from a scalar query, the texts from named columns.
 */
#include "DeviceTables.h"

#include "CppSQLite3Buffer.h"
#include "CppSQLite3DB.h"

namespace devicetables {

int countConfigurations(store::CppSQLite3DB& db)
{
    return db.runScalarQuery(kCountConfigurations);
}

std::string readDeviceData(store::CppSQLite3DB& db, const std::string& configName)
{
    // Declared before the query, so the buffer with the statement's text is destroyed after it.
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
    // The columns are copied into the result's own strings before the statement is finished; each
    // falls back to empty text separately.
    ExperimentIdentity identity;
    identity.experimentId = query.textOrDefault("experimentid", "");
    identity.experimentName = query.textOrDefault("experimentname", "");
    identity.status = query.textOrDefault("status", "");
    query.finishStatement();
    return identity;
}

} // namespace devicetables
