// The data object of one browser session: what the session has read from the shared
// database, for the device list, the observer page and the summary page. Its device directory
// builds the eight entries of the device selection page from config_tbl, xpsetup_tbl and
// xpstatus_tbl, each read through a connection of its own.
#pragma once

#include "UserSessionBase.h"

#include <cstdint>
#include <string>
#include <vector>

class TIWUserSession : public webframework::UserSessionBase {
public:
    bool NoDeviceAvailable = false; // no available slot found in the configuration yet
    bool NoExperimentFound = false; // for the entry being built: no experiment row found yet
    std::string ExperimentId;
    std::string DeviceId; // slot of the observer page, "1" to "8"
    std::string ExperimentName;
    std::string Status;
    std::string TimeStart;
    std::string Progress;
    std::string Cassette;
    std::string Cover;
    std::string Activity;
    std::string TimeToGo;
    std::string TimeTarget;
    std::string TimeActive;
    std::string Summary;
    std::string Error;
    std::string Alert;
    std::string MeasureInterval;
    std::string MeasureAt;
    std::string ShakeType;
    std::string ShakeDuration;
    std::string Variation;
    std::string VariationAt;
    std::string TwoFilters;
    std::string Secure;
    bool IsSecure = false;
    int16_t DeviceNumber = 0; // slot whose experiment the status model opened last

    // The device directory. A missing database file is reported to the operator by
    // tableFillState and readDeviceExperiment and gives 0 or false; database failures (a
    // missing table or column, a lock held past the busy wait) pass out as
    // store::CppSQLite3Exception, for the page to show.

    // Replaces the list's content with the eight entries, slot 1 first: "Kinetra Device k",
    // with " - not available", or with one " - id - status" per experiment table that holds a
    // row for the slot (the set-up table's first), or with " - No Experiment". False, with
    // nothing to show, when the database file is missing, both experiment tables are empty,
    // there is no default configuration or it has no available slot.
    bool buildDeviceList(std::vector<std::string>& list);
    // Appends the base entries of the named configuration's slots to the list: always eight
    // when its devicedata holds any item, none otherwise. True when a slot is available.
    bool readDeviceConfiguration(const std::string& configName, std::vector<std::string>& list);
    // 0: the database file is missing; 1: no row of the table carries a deviceid; 2: some do.
    int tableFillState(const std::string& table);
    // Reads ExperimentId, ExperimentName and Status of the slot ("1" to "8") from the table;
    // true when the table holds a row for the slot.
    bool readDeviceExperiment(const std::string& table, const std::string& device);
};

// Decimal text to number. "," is the decimal point when the text holds no "."; otherwise the
// text is read as strtod reads it in the "C" locale, whatever locale the process runs in:
// leading blanks skipped, reading stops at the first character that does not fit, and 0 when
// nothing converts. Only the first 19 characters count (the longest day-number text).
double parseDecimal(const std::string& text);

// The session data of the request the calling thread serves; null outside a request.
TIWUserSession* currentSession();
