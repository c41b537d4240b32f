// The whole lab at once: each slot's availability and its experiment rows as the outside
// application stored them, read with the device directory's and the status model's statements
// on one connection. For callers that watch all eight slots (the lab snapshot) rather than
// show one page.
#pragma once

#include <array>
#include <optional>
#include <string>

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

// Every column of the status row that the status model reads, as stored ("" for SQL NULL).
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

struct SlotRows {
    int slot = 0; // 1 to 8
    bool available = false; // by the "DEFAULT" configuration's flags
    std::optional<SetupRow> setup; // the slot's first row of xpsetup_tbl
    std::optional<StatusRow> status; // the slot's first row of xpstatus_tbl
    bool operator==(const SlotRows&) const = default;
};

using LabRows = std::array<SlotRows, 8>;

// Reads all eight slots. Throws DatabaseMissing when the database file is not there, and
// store::CppSQLite3Exception for database failures (a missing table or column included).
LabRows readLab();

} // namespace labmodel
