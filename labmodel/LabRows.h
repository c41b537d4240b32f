// The rows of the lab as the outside application stored them: for each slot its availability,
// its set-up row and its status row (labfile/StoredRows.h), every column the pages read, texts
// as stored ("" for SQL NULL).
#pragma once

#include "labfile/DeviceData.h"
#include "labfile/StoredRows.h"

#include <array>
#include <optional>
#include <string>

namespace store {
class CppSQLite3DB;
} // namespace store

namespace labmodel {

struct SlotRows {
    int slot = 0; // 1 to 8
    bool available = false; // by the "DEFAULT" configuration's flags
    std::optional<labfile::SetupRow> setup; // the slot's first row of xpsetup_tbl
    std::optional<labfile::StatusRow> status; // the slot's first row of xpstatus_tbl
    bool operator==(const SlotRows&) const = default;
};

using LabRows = std::array<SlotRows, labfile::kSlotCount>;

// Reads all eight slots, with the device directory's and the status model's statements on one
// connection. Throws DatabaseMissing when the database file is not there, and
// store::CppSQLite3Exception for database failures (a missing table or column included).
LabRows readLab();
// Reads one slot (1 to 8) the same way: the configuration's flag, then its two rows.
SlotRows readSlot(int slot);
// The slot's flag (1 to 8) in the "DEFAULT" configuration, on the connection the caller opened:
// what readSlot reads first. Database failures pass out as store::CppSQLite3Exception.
bool readAvailability(store::CppSQLite3DB& db, int slot);

// The slot's first status row (1 to 8), whatever its availability, on the connection the
// caller opened; nothing when the status table holds none.
std::optional<labfile::StatusRow> readStatusRow(store::CppSQLite3DB& db, int slot);

// A digest of every text of the rows (SHA-256, hex): equal rows, equal digests, also across
// restarts of the server.
std::string fingerprintOf(const SlotRows& rows);

} // namespace labmodel
