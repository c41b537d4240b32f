// The device directory: the eight entries of the device list, built from config_tbl,
// xpsetup_tbl and xpstatus_tbl; a build is one action on one connection
// (store/ActionConnection.h), and each of its reads tests the file first. A missing database
// file is reported to the operator (the system log) by tableFillState and
// readDeviceExperiment and gives databaseMissing or false; database failures (a missing table
// or column, a lock held past the busy wait) pass out as store::CppSQLite3Exception.
#pragma once

#include <string>
#include <vector>

namespace labpages {

struct ExperimentFields;

// How far a table is filled, for the slots: the database file is missing, no row carries a
// deviceid, or some do.
enum class TableFill { databaseMissing, noRows, rows };

// An entry that reads as an unavailable slot. Any "not" counts, also one inside an experiment
// identifier or status: the device list cannot tell them apart.
bool readsUnavailable(const std::string& entry);

class DeviceDirectory {
public:
    // The reads fill the identity fields (experimentId, experimentName, status) of fields,
    // which keep the row read last.
    explicit DeviceDirectory(ExperimentFields& fields);

    // Replaces the list's content with the eight entries, slot 1 first: "Kinetra Device k",
    // with " - not available", or with one " - id - status" per experiment table that holds a
    // row for the slot (the set-up table's first), or with " - No Experiment". False, with
    // nothing to show, when the database file is missing, both experiment tables are empty,
    // there is no default configuration or it has no available slot.
    bool buildDeviceList(std::vector<std::string>& list);
    // Appends the base entries of the named configuration's slots to the list: always eight
    // when its devicedata holds any item, none otherwise. True when a slot is available.
    bool readDeviceConfiguration(const std::string& configName, std::vector<std::string>& list);
    TableFill tableFillState(const std::string& table);
    // Reads the identity of the slot ("1" to "8") from the table; true when the table holds
    // a row for the slot.
    bool readDeviceExperiment(const std::string& table, const std::string& device);

    bool noDeviceAvailable() const { return noDeviceAvailable_; }
    bool noExperimentFound() const { return noExperimentFound_; }

private:
    ExperimentFields& fields_;
    bool noDeviceAvailable_ = false; // no available slot found in the configuration yet
    bool noExperimentFound_ = false; // for the entry being built: no experiment row found yet
};

} // namespace labpages
