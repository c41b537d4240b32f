/*
 * Reads the rows of every slot over a single connection into one array. The default configuration
 * is read first, because its flags decide which slots are looked up at all; for an available slot
 * the set-up row and the status row are then fetched independently, so either may be absent.
 * Nothing is caught here: a failure at one slot ends the whole read, and the caller gets no
 * partial lab.
 */
#include "labmodel/LabReading.h"

#include "labmodel/DeviceData.h"
#include "labmodel/DeviceTables.h"
#include "labmodel/ExperimentStatusModel.h"
#include "store/ActionConnection.h"
#include "store/CppSQLite3Query.h"

#include <utility>

namespace labmodel {

namespace {

// The status row's columns by name, in the order the status model reads them.
constexpr std::pair<const char*, std::string StatusRow::*> kStatusColumns[] = {
    { "experimentid", &StatusRow::experimentId },
    { "experimentname", &StatusRow::experimentName },
    { "status", &StatusRow::status },
    { "summary", &StatusRow::summary },
    { "timestart", &StatusRow::timeStart },
    { "progress", &StatusRow::progress },
    { "cassette", &StatusRow::cassette },
    { "cover", &StatusRow::cover },
    { "activity", &StatusRow::activity },
    { "timetogo", &StatusRow::timeToGo },
    { "error", &StatusRow::error },
    { "alert", &StatusRow::alert },
    { "timeactive", &StatusRow::timeActive },
    { "timetarget", &StatusRow::timeTarget },
    { "measureinterval", &StatusRow::measureInterval },
    { "measureat", &StatusRow::measureAt },
    { "shaketype", &StatusRow::shakeType },
    { "shakeduration", &StatusRow::shakeDuration },
    { "variation", &StatusRow::variation },
    { "variationat", &StatusRow::variationAt },
    { "twofilters", &StatusRow::twoFilters },
    { "secure", &StatusRow::secure },
};

// Walks the table of column names and member pointers, so a further column needs a member in
// StatusRow and an entry in that table, but no change here. The empty default stands in for SQL
// NULL, which makes NULL and an empty text look the same to callers.
StatusRow statusRowOf(const store::CppSQLite3Query& row)
{
    StatusRow status;
    for (const auto& [name, member] : kStatusColumns)
        status.*member = row.textOrDefault(name, "");
    return status;
}

} // namespace

LabRows readLab()
{
    store::OperationConnection connection;
    if (!connection.openIfPresent())
        throw DatabaseMissing();
    store::CppSQLite3DB& db = connection.db();
    // Without a stored configuration the flags are taken from an empty text, so readDeviceData is
    // not asked for a row that does not exist.
    const std::string data = countConfigurations(db) > 0 ? readDeviceData(db, kDefaultConfigName) : std::string();
    const auto items = splitDeviceData(data);

    LabRows lab;
    for (int slot = 1; slot <= kSlotCount; ++slot) {
        // Slots count from 1 and the array from 0: slot 1 goes to index 0, slot 8 to index 7.
        SlotRows& rows = lab[static_cast<std::size_t>(slot - 1)];
        rows.slot = slot;
        // A slot that is not available keeps its number and flag only; its rows stay unset even
        // where the tables hold some.
        rows.available = slotAvailable(items, slot);
        if (!rows.available)
            continue;
        const std::string device = std::to_string(slot);
        if (countDeviceRows(db, kSetupTable, device) > 0) {
            const SetupExperiment setup = readSetupExperiment(db, kSetupTable, device);
            rows.setup = SetupRow { setup.experimentId, setup.experimentName, setup.status, setup.summary,
                setup.twoFilters, setup.secure };
        }
        if (countDeviceRows(db, kStatusTable, device) > 0) {
            store::CppSQLite3Query row = queryStatusRow(db, kStatusTable, device);
            rows.status = statusRowOf(row);
            row.finishStatement();
        }
    }
    return lab;
}

} // namespace labmodel
