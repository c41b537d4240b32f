// The outside application's device and experiment tables as the web server uses them: the
// table names and every statement the web server issues on config_tbl, xpsetup_tbl and
// xpstatus_tbl. The texts are the contract with that application and with the databases it
// has written: change none of them, not even a blank. Every new statement on these tables
// belongs here too.
#pragma once

#include "labfile/StoredRows.h"
#include "store/CppSQLite3Query.h"

#include <string>

namespace store {
class CppSQLite3DB;
}

namespace labfile {

inline constexpr const char* kConfigTable = "config_tbl";
inline constexpr const char* kSetupTable = "xpsetup_tbl";
inline constexpr const char* kStatusTable = "xpstatus_tbl";

// The configuration the web server reads: DEFAULT inside double quotes, nine characters. A
// row named DEFAULT without the quotes is some other configuration.
inline constexpr const char* kDefaultConfigName = "\"DEFAULT\"";

// Each '%q' takes one text; a table name stands in the FROM clause as a quoted name, which
// SQLite takes as the table's name. Device texts are the slot number "1" to "8".
inline constexpr const char* kCountConfigurations = "select count(configname) from config_tbl;";
inline constexpr const char* kSelectDeviceData = "select devicedata from config_tbl where configname = '%q';";
inline constexpr const char* kCountRows = "select count(deviceid) from '%q';";
inline constexpr const char* kCountDeviceRows = "select count(deviceid) from '%q' where deviceid = '%q';";
inline constexpr const char* kSelectExperiment
    = "select experimentid,experimentname,status from '%q' where deviceid = '%q';";

// The status model's reads of one slot: the set-up row's identity, summary and flags, and the
// whole status row, whose columns are then taken by name.
inline constexpr const char* kSelectSetupExperiment
    = "select experimentid,experimentname,status,summary,twofilters,secure from '%q' where deviceid = '%q';";
inline constexpr const char* kSelectStatusRow = "select * from '%q' where deviceid = '%q';";

// A Pause's or a Stop's write: whether the status table holds any row, and whether it holds the
// experiment's, both asked before the exclusive transaction opens. The write itself runs inside
// store::Transaction of Kind::exclusive, which issues "begin exclusive transaction;" and
// "commit transaction;" (the lab application's own texts).
inline constexpr const char* kCountStatusExperiments = "select count(experimentid) from xpstatus_tbl;";
inline constexpr const char* kSelectStatusExperiment
    = "select experimentid,deviceid from xpstatus_tbl where experimentid = '%q';";

// The pause and stop requests: the update by experiment identifier, or the insert when the
// experiment has no status row. The runs of blanks in the insert are part of its text.
inline constexpr const char* kUpdateStatus = "update xpstatus_tbl set status = '%q' where experimentid = '%q';";
inline constexpr const char* kInsertStatus
    = "insert into xpstatus_tbl (deviceid,experimentid,experimentname,status,             "
      "timestart,progress,cassette,cover,activity,timetogo,summary,timetarget,timeactive,twofilters,secure) "
      "values              ('%q','%q','%q','%q','%q','%q','%q','%q','%q','%q','%q','%q','%q','%q','%q');";

// Each runs one statement on a connection the caller has opened, finishes its result and
// lets any CppSQLite3Exception pass; the caller closes the connection.

int countConfigurations(store::CppSQLite3DB& db);
// devicedata of the first row of the named configuration; empty when there is none.
std::string readDeviceData(store::CppSQLite3DB& db, const std::string& configName);
// Rows of the table that carry a deviceid.
int countRows(store::CppSQLite3DB& db, const std::string& table);
int countDeviceRows(store::CppSQLite3DB& db, const std::string& table, const std::string& device);

struct ExperimentIdentity {
    std::string experimentId;
    std::string experimentName;
    std::string status;
};
// The three columns of the slot's first row (empty texts when there is none, or for SQL NULL).
ExperimentIdentity readExperimentIdentity(store::CppSQLite3DB& db, const std::string& table, const std::string& device);

// The six columns of the slot's first set-up row, as stored.
SetupRow readSetupRow(store::CppSQLite3DB& db, const std::string& table, const std::string& device);

// The slot's status rows ("select *"): the caller takes the first row's columns by name and
// finishes the result.
store::CppSQLite3Query queryStatusRow(store::CppSQLite3DB& db, const std::string& table, const std::string& device);

int countStatusExperiments(store::CppSQLite3DB& db);
// experimentid of the experiment's first status row; empty when it has none.
std::string readStatusExperimentId(store::CppSQLite3DB& db, const std::string& experimentId);

// The values of a status row that the web server inserts; empty texts are stored as "(NULL)".
// The insert itself adds the activity "Waiting for Service" and "-" in timetogo, timetarget
// and timeactive.
struct StatusRowInsert {
    std::string deviceId;
    std::string experimentId;
    std::string experimentName;
    std::string status;
    std::string timeStart;
    std::string progress;
    std::string cassette;
    std::string cover;
    std::string summary;
    std::string twoFilters;
    std::string secure;
};
// Each returns the count of rows the statement changed; the caller runs them inside its
// exclusive transaction.
int insertStatusRow(store::CppSQLite3DB& db, const StatusRowInsert& row);
int updateStatus(store::CppSQLite3DB& db, const std::string& status, const std::string& experimentId);

} // namespace labfile
