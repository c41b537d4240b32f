/*
 * Runs the fixed statements on the configuration, set-up and status tables and hands back plain
 * values. Each function fills a statement's placeholders through a local buffer, runs it on the
 * caller's connection and copies the columns out before it finishes the result. queryStatusRow is
 * the exception: it returns the open query, which the caller must finish. No state is kept between
 * calls.
 */
#include "labfile/DeviceTables.h"

#include "labfile/TableWords.h"
#include "store/CppSQLite3Buffer.h"
#include "store/CppSQLite3DB.h"

namespace labfile {

namespace {

// The column's text in the query's first row ("" for no row or NULL); the query is finished.
std::string firstText(store::CppSQLite3Query&& query, const char* column)
{
    // The text has to be copied out before the statement is finished, as the row is gone
    // afterwards.
    std::string text = query.textOrDefault(column, "");
    query.finishStatement();
    return text;
}

// The experiment's three identity columns, into an ExperimentIdentity or a SetupRow.
template <typename Row> void readIdentityInto(const store::CppSQLite3Query& query, Row& row)
{
    // Leaves the query open, so that readSetupRow can take its further columns from the same row;
    // the caller finishes it.
    row.experimentId = query.textOrDefault("experimentid", "");
    row.experimentName = query.textOrDefault("experimentname", "");
    row.status = query.textOrDefault("status", "");
}

} // namespace

int countConfigurations(store::CppSQLite3DB& db)
{
    return db.runScalarQuery(kCountConfigurations);
}

std::string readDeviceData(store::CppSQLite3DB& db, const std::string& configName)
{
    store::CppSQLite3Buffer sql;
    return firstText(db.runQuery(sql.formatSql(kSelectDeviceData, configName)), "devicedata");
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

// A missing row and a row of NULLs both give three empty texts; countDeviceRows tells the two
// apart.
ExperimentIdentity readExperimentIdentity(store::CppSQLite3DB& db, const std::string& table, const std::string& device)
{
    store::CppSQLite3Buffer sql;
    store::CppSQLite3Query query = db.runQuery(sql.formatSql(kSelectExperiment, table, device));
    ExperimentIdentity identity;
    readIdentityInto(query, identity);
    query.finishStatement();
    return identity;
}

SetupRow readSetupRow(store::CppSQLite3DB& db, const std::string& table, const std::string& device)
{
    store::CppSQLite3Buffer sql;
    store::CppSQLite3Query query = db.runQuery(sql.formatSql(kSelectSetupExperiment, table, device));
    SetupRow setup;
    readIdentityInto(query, setup);
    setup.summary = query.textOrDefault("summary", "");
    setup.twoFilters = query.textOrDefault("twofilters", "");
    setup.secure = query.textOrDefault("secure", "");
    query.finishStatement();
    return setup;
}

// Table comes before device, as in the statement; both are strings, so the compiler would accept
// them swapped.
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
    return firstText(db.runQuery(sql.formatSql(kSelectStatusExperiment, experimentId)), "experimentid");
}

int insertStatusRow(store::CppSQLite3DB& db, const StatusRowInsert& row)
{
    store::CppSQLite3Buffer sql;
    // The fifteen values stand in the order of the column list in kInsertStatus, with the fixed
    // activity ninth and the dashes tenth, twelfth and thirteenth. They are all texts, so a
    // changed order would still compile and fill the wrong columns.
    return db.runStatement(sql.formatSql(kInsertStatus, row.deviceId, row.experimentId, row.experimentName, row.status,
        row.timeStart, row.progress, row.cassette, row.cover, kWaitingForService, "-", row.summary, "-", "-",
        row.twoFilters, row.secure));
}

// Changes each status row that carries the identifier; a result of 0 means that no row matched.
int updateStatus(store::CppSQLite3DB& db, const std::string& status, const std::string& experimentId)
{
    store::CppSQLite3Buffer sql;
    return db.runStatement(sql.formatSql(kUpdateStatus, status, experimentId));
}

} // namespace labfile
