// The rows of the lab as the outside application stored them: for each slot its availability,
// its set-up row and its status row, every column the pages read, texts as stored ("" for SQL
// NULL). The status row's columns are listed here once; the status model, the poller and the
// requests all take a status row through statusRowOf.
#pragma once

#include "labmodel/DeviceData.h"

#include <array>
#include <optional>
#include <string>
#include <utility>

namespace store {
class CppSQLite3DB;
class CppSQLite3Query;
} // namespace store

namespace labmodel {

// The set-up row's columns that the status model reads, as stored.
struct SetupRow {
    std::string experimentId;
    std::string experimentName;
    std::string status;
    std::string summary;
    std::string twoFilters;
    std::string secure;
    bool operator==(const SetupRow&) const = default;
};

// Every column of the status row that the status model reads, as stored.
struct StatusRow {
    std::string experimentId;
    std::string experimentName;
    std::string status;
    std::string summary;
    std::string timeStart;
    std::string progress;
    std::string cassette;
    std::string cover;
    std::string activity;
    std::string timeToGo;
    std::string error;
    std::string alert;
    std::string timeActive;
    std::string timeTarget;
    std::string measureInterval;
    std::string measureAt;
    std::string shakeType;
    std::string shakeDuration;
    std::string variation;
    std::string variationAt;
    std::string twoFilters;
    std::string secure;
    bool operator==(const StatusRow&) const = default;
};

// The status row's columns by name, in the order the status model takes them. "select *"
// finds them by name, so each must exist in the table, alert included.
inline constexpr std::pair<const char*, std::string StatusRow::*> kStatusColumns[] = {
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

// The first row of a "select *" of xpstatus_tbl. A missing column throws
// store::CppSQLite3Exception ("Invalid field name requested").
StatusRow statusRowOf(const store::CppSQLite3Query& row);

struct SlotRows {
    int slot = 0; // 1 to 8
    bool available = false; // by the "DEFAULT" configuration's flags
    std::optional<SetupRow> setup; // the slot's first row of xpsetup_tbl
    std::optional<StatusRow> status; // the slot's first row of xpstatus_tbl
    bool operator==(const SlotRows&) const = default;
};

using LabRows = std::array<SlotRows, kSlotCount>;

// Reads all eight slots, with the device directory's and the status model's statements on one
// connection. Throws DatabaseMissing when the database file is not there, and
// store::CppSQLite3Exception for database failures (a missing table or column included).
LabRows readLab();
// Reads one slot (1 to 8) the same way: the configuration's flag, then its two rows.
SlotRows readSlot(int slot);
// The slot's flag (1 to 8) in the "DEFAULT" configuration, on the connection the caller opened:
// what readSlot reads first. Database failures pass out as store::CppSQLite3Exception.
bool readAvailability(store::CppSQLite3DB& db, int slot);

// A digest of every text of the rows (SHA-256, hex): equal rows, equal digests, also across
// restarts of the server.
std::string fingerprintOf(const SlotRows& rows);

} // namespace labmodel
