// The data object of one browser session: what the session has read from the shared
// database, for the device list, the observer page and the summary page. Its device directory
// builds the eight entries of the device selection page from config_tbl, xpsetup_tbl and
// xpstatus_tbl, each read through a connection of its own.
#pragma once

#include "UserSessionBase.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace store {
class CppSQLite3Query;
}
namespace webframework {
class Button;
class Label;
class Timer;
} // namespace webframework
struct ObserverControls;

class TIWUserSession : public webframework::UserSessionBase {
public:
    TIWUserSession();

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

    // The experiment status model of the observer page: reads the slot's rows into the fields
    // above, writes them onto the page's controls, switches its buttons and timer, and writes
    // the pause and stop requests into xpstatus_tbl. A missing database file shows nothing
    // on reads (0 or false) and fails a write; database failures pass out as
    // store::CppSQLite3Exception, except inside refreshExperimentStatus, which absorbs every
    // failure and switches the timer off.

    // 0: the database file is missing; 1: the table has no row for the device; 2: it has.
    int countDeviceRows(const std::string& table, const std::string& device);
    // Reads the device's first row of xpsetup_tbl (identity, summary, flags as stored) or of
    // xpstatus_tbl (every column through its display rule) when the table holds one, then
    // writes the fourteen text controls from the fields, also when it held none.
    bool readExperimentStatus(const std::string& table, const std::string& device, const ObserverControls& controls);
    // Opens the slot's experiment on a new page: the set-up row if there is one, else the
    // status row; the Pause and Stop buttons by the status word, the padlock and IsSecure by
    // Secure. False when the page cannot show an experiment (no database file, or no row of the
    // slot in either table).
    bool openExperimentStatus(int16_t deviceNumber, const ObserverControls& controls);
    // Rereads the status row: Pause by the activity, the temperatures, the progress, and for a
    // stopped or failed experiment both buttons and the timer off and, after a wait, "stopped".
    void refreshExperimentStatus(int16_t deviceNumber, const ObserverControls& controls);
    // Writes Status into the experiment's status row, or inserts the row, in an exclusive
    // transaction. The count of rows changed. A missing database file throws
    // std::runtime_error("Can't find the database file!"): the request went nowhere.
    int writeExperimentStatus(const std::string& experimentId);
    void requestPause(webframework::Button& btnPause, webframework::Button& btnStop,
        webframework::Label& ActivityLabel1, webframework::Timer& timer);
    void requestStop(int16_t deviceNumber, const ObserverControls& controls);

    // How the status model waits after a stopped experiment and before a write's retry: the
    // page framework's wait, which leaves the worker pool to other sessions meanwhile. Tests
    // put a recorder here.
    std::function<void(std::chrono::milliseconds)> waitFor;

private:
    void takeStatusRow(const store::CppSQLite3Query& row);
    void showStatusTexts(const ObserverControls& controls) const;

    // The experiment whose status row the running values (TimeStart, Progress, Cassette,
    // Cover) were read from, and its timestart as stored: an inserted row carries them only
    // when they are that experiment's, and the start as a day number.
    std::string runningValuesOf_;
    std::string storedTimeStart_;
};

// Decimal text to number. "," is the decimal point when the text holds no "."; otherwise the
// text is read as strtod reads it in the "C" locale, whatever locale the process runs in:
// leading blanks skipped, reading stops at the first character that does not fit, and 0 when
// nothing converts. Only the first 19 characters count (the longest day-number text).
double parseDecimal(const std::string& text);

// The session data of the request the calling thread serves; null outside a request.
TIWUserSession* currentSession();
// The same for page code, which always runs inside a request of a session with its data
// object: throws std::logic_error when there is none.
TIWUserSession& requireCurrentSession();
