// A set-up row and a status row of the lab's tables as stored: every column the server reads,
// texts as stored ("" for SQL NULL). The status row's columns are listed here once; the status
// model, the poller and the requests all take a status row through statusRowOf.
#pragma once

#include <string>
#include <utility>

namespace store {
class CppSQLite3Query;
} // namespace store

namespace labfile {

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

} // namespace labfile
