// The experiment status model: reads the experiment of one device slot from xpsetup_tbl and
// xpstatus_tbl into a session's ExperimentFields, turns the stored values into what the
// observer page shows (an ObserverView: texts, Pause and Stop, the refresh timer), and passes
// the user's pause and stop requests on to the outside application by writing them into
// xpstatus_tbl. It knows no page: the observer page hands it a view and shows what comes
// back, and its Pause and Stop reach LabCommands as an ObserverRequest.
//
// A missing database file shows nothing on reads (databaseMissing or false) and fails a
// request; database failures pass out as store::CppSQLite3Exception, except inside
// refreshExperimentStatus, which absorbs and logs every failure and switches the timer off,
// and the requests, which turn them into the alert of their outcome.
#pragma once

#include "labmodel/LabCommands.h"
#include "labmodel/LabFailures.h"
#include "labmodel/LabRows.h"
#include "labmodel/SlotReading.h"
#include "labmodel/StatusWriter.h"
#include "labpages/DeviceDirectory.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

namespace labpages {

struct ExperimentFields;

// What the observer page shows of an experiment, as the status model writes it. Each member
// names the control it belongs on.
struct ObserverView {
    std::string experimentId; // ExperimentLabel1
    std::string experimentName; // NameEdit1, its text and its hint
    std::string statusWord; // ActivityLabel1
    std::string activity; // MachineLabel1, the status bar
    std::string started; // StartedLabel1
    std::string ends; // EndLabel1
    std::string timeActive; // ActiveLabel1
    std::string timeLeft; // TimeLeftLabel1
    std::string interval; // IntervalLabel1
    std::string nextMeasurement; // NextIntervalLabel1
    std::string shaking; // ShakeLabel1
    std::string shakeDuration; // ShakeDurationLabel1
    std::string variation; // VariationYesNoLabel1
    std::string variationAt; // VariationAtLabel1
    std::string cassette; // CassetteLED1
    std::string cover; // CoverLED1
    int percent = 0; // OverallBar1
    std::string completed; // CompletedLabel1
    bool padlock = false; // KeyImage1 shown: the experiment is secure
    // An experiment ended in an error: what the page tells of it beside its status bar (empty
    // for none), and its progress bar turns from green to red.
    std::string errorText;
    bool failed = false;
    bool pauseEnabled = false; // btnPause, as the page's rules leave it
    bool stopEnabled = false; // btnStop, as the page's rules leave it
    bool timerOn = false; // IWTimer1: the page refreshes itself
    // The slot is in the configuration, as the open and each refresh read it: a page opened
    // from a device list that was older than the configuration, or left open while the slot
    // was taken out, keeps its rules' buttons but takes no request.
    bool slotAvailable = true;
};

// The page's Pause and Stop as requests: its buttons as its rules leave them while the slot
// is available, both refused with the reason once it is not. A button that the rules
// switched off carries no reason, as the page never showed one.
labmodel::Actions observerActions(int slot, const ObserverView& view);

// Runs work with the timer switched off, and switches it on again afterwards when it was
// on. A failure inside leaves it off.
template <typename Work> void withTimerOff(bool& timerOn, Work&& work)
{
    const bool wasOn = timerOn;
    timerOn = false;
    work();
    if (wasOn)
        timerOn = true;
}

class ExperimentStatusModel {
public:
    // How the model waits after a stopped experiment and before a write's retry.
    using Wait = labmodel::DesignedWait;

    ExperimentStatusModel(ExperimentFields& fields, Wait wait);

    // databaseMissing, noRows (the table has no row for the device) or rows.
    TableFill countDeviceRows(const std::string& table, const std::string& device);
    // Reads the device's first row of xpsetup_tbl (identity, summary, flags as stored) or of
    // xpstatus_tbl (every column through its display rule) when the table holds one, then
    // writes the fourteen texts of the view from the fields, also when it held none. False
    // only when the database file is missing.
    bool readExperimentStatus(const std::string& table, const std::string& device, ObserverView& view);
    // Opens the slot's experiment (1 to 8) for a new page: the set-up row if there is one,
    // else the status row; Pause and Stop by the status word, the padlock and isSecure by
    // secure, and the slot's availability. False when the page cannot show an experiment (no
    // database file, or no row of the slot in either table).
    bool openExperimentStatus(int16_t deviceNumber, ObserverView& view);
    // Rereads the status row: Pause by the activity, the temperatures, the progress, and for a
    // stopped or failed experiment both buttons and the timer off and, after a wait,
    // "stopped"; and the slot's availability. Never throws: a failure switches the timer off
    // and is logged.
    void refreshExperimentStatus(int16_t deviceNumber, ObserverView& view);
    // Writes the status word of the fields into the experiment's status row, or inserts the
    // row from the fields (labmodel/StatusWriter.h, writeStatus). The count of rows changed. A
    // missing database file throws DatabaseMissing: the request went nowhere.
    int writeExperimentStatus(const std::string& experimentId);
    // The user's requests for the experiment opened last. A request that fails leaves the
    // fields as they were; the view is then the caller's to drop.
    labmodel::RequestOutcome requestPause(ObserverView& view);
    labmodel::RequestOutcome requestStop(int16_t deviceNumber, ObserverView& view);
    // The slot whose experiment the model opened last (1 to 8).
    int openedSlot() const;
    // Told when a request's write has gone in (after its retry, if it needed one), before
    // anything else of the request; empty by default.
    std::function<void()> written;

private:
    // Shows the request word and writes it; a write that changed no row (the row went
    // between the check and the update) is repeated once after 500 ms, whatever comes of it.
    void passOn(const char* word, ObserverView& view);
    // A designed wait (waitByDesign).
    void pause(std::chrono::milliseconds duration);
    // The slot's flag in the configuration now; false without the database file.
    bool readSlotAvailability(int16_t deviceNumber);
    void takeSetupRow(const labfile::SetupRow& row);
    void takeStatusRow(const labfile::StatusRow& row);
    void showStatusTexts(ObserverView& view) const;

    ExperimentFields& fields_;
    Wait wait_;
};

// The observer page's own Pause or Stop as LabCommands takes it: the page's status model's
// request on the page's view. The view is the page's to show, or to drop when the request was
// not passed on.
class ObserverRequest : public labmodel::PageRequest {
public:
    ObserverRequest(ExperimentStatusModel& model, ObserverView& view);

    int slot() const override;
    labmodel::RequestOutcome write(labmodel::Command command, const std::function<void()>& written) override;

private:
    ExperimentStatusModel& model_;
    ObserverView& view_;
};

} // namespace labpages
