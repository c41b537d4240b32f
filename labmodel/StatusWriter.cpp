#include "labmodel/StatusWriter.h"

#include "labfile/DisplayRules.h"
#include "labmodel/LabFailures.h"
#include "labmodel/LabRows.h"
#include "store/ActionConnection.h"
#include "store/CppSQLite3Buffer.h"
#include "store/CppSQLite3DB.h"
#include "store/Transaction.h"

namespace labmodel {

void waitByDesign(const DesignedWait& wait, std::chrono::milliseconds duration)
{
    store::ActionConnection::closeForWait();
    wait(duration);
}

int writeStatus(const labfile::StatusRowInsert& row)
{
    // Without the file the request cannot be passed on to the instrument. Returning as if it
    // had been would leave the requester seeing "paused" or "stopped" for an experiment that
    // runs on: the requester is told instead, as for any other failed write.
    store::OperationConnection connection;
    if (!connection.openIfPresent())
        throw DatabaseMissing();
    store::CppSQLite3DB& db = connection.db();
    bool insert = labfile::countStatusExperiments(db) <= 0;
    if (!insert) {
        const std::string found = labfile::readStatusExperimentId(db, row.experimentId);
        insert = found.empty() || found == store::kNullText;
    }
    store::Transaction transaction(db, store::Transaction::Kind::exclusive);
    const int changed
        = insert ? labfile::insertStatusRow(db, row) : labfile::updateStatus(db, row.status, row.experimentId);
    transaction.commit();
    return changed;
}

labfile::StatusRowInsert statusRowToInsert(const SlotRows& rows, const std::string& word)
{
    labfile::StatusRowInsert row;
    row.deviceId = std::to_string(rows.slot);
    row.status = word;
    if (const auto& status = rows.status) {
        row.experimentId = status->experimentId;
        row.experimentName = status->experimentName;
        row.timeStart = status->timeStart;
        row.progress = status->progress;
        row.cassette = status->cassette;
        row.cover = status->cover;
        row.summary = status->summary;
        row.twoFilters = labfile::flagOfStatusRow(status->twoFilters);
        row.secure = labfile::flagOfStatusRow(status->secure);
    } else if (const auto& setup = rows.setup) {
        row.experimentId = setup->experimentId;
        row.experimentName = setup->experimentName;
        row.summary = setup->summary;
        row.twoFilters = setup->twoFilters;
        row.secure = setup->secure;
    }
    return row;
}

} // namespace labmodel
