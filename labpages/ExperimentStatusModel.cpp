/*
 * Moves one slot's experiment from its table row into the shared session fields, from there into
 * the observer's view, and takes pause and stop requests back to the status table. Reads go row,
 * fields, view, so a view can show values that an earlier read left in the fields. Requests run
 * the other way: the new status word is put into the fields first, and the row to write is built
 * from them. openExperimentStatus has to come before a request, because it sets the slot and reads
 * the experiment that the request then names.
 */
#include "labpages/ExperimentStatusModel.h"

#include "labfile/DeviceTables.h"
#include "labfile/DisplayRules.h"
#include "labmodel/LabFailures.h"
#include "labmodel/LabWords.h"
#include "labpages/ExperimentFields.h"
#include "platform/SystemLog.h"
#include "store/ActionConnection.h"
#include "store/CppSQLite3Buffer.h"
#include "store/CppSQLite3DB.h"
#include "store/CppSQLite3Exception.h"
#include "store/CppSQLite3Query.h"

#include <stdexcept>

namespace labpages {

namespace {

// Runs a request; a failure becomes its outcome's alert, and the status word the request
// had put into the fields goes back to what was read.
template <typename Request> labmodel::RequestOutcome attempt(std::string& status, Request&& request)
{
    // Copied before the request runs, because passOn overwrites the status word ahead of the
    // write. Without the copy, a pause that failed to reach the table would leave "paused" in the
    // fields for later pages and writes.
    const std::string before = status;
    try {
        request();
        return {};
    } catch (const std::exception& e) {
        status = before;
        return { false, labmodel::requestFailureText(e) };
    }
}

} // namespace

labmodel::Actions observerActions(int slot, const ObserverView& view)
{
    // Tested before the buttons, so a slot taken out of the configuration refuses both requests
    // even while view.pauseEnabled is still true.
    if (!view.slotAvailable) {
        const labmodel::Action refused { false, labmodel::notAvailableText(slot) };
        return { refused, refused };
    }
    return { { view.pauseEnabled, {} }, { view.stopEnabled, {} } };
}

// The model keeps a reference to the fields, so their owner must outlive it.
ExperimentStatusModel::ExperimentStatusModel(ExperimentFields& fields, Wait wait)
    : fields_(fields)
    , wait_(std::move(wait))
{
}

TableFill ExperimentStatusModel::countDeviceRows(const std::string& table, const std::string& device)
{
    store::OperationConnection connection;
    if (!connection.openIfPresent())
        return TableFill::databaseMissing;
    return labfile::countDeviceRows(connection.db(), table, device) <= 0 ? TableFill::noRows : TableFill::rows;
}

void ExperimentStatusModel::takeSetupRow(const labfile::SetupRow& row)
{
    // Only these six fields change. Times, activity, progress and error keep what an earlier
    // status row left there, and runningValuesOf still names the experiment of that row.
    fields_.experimentId = row.experimentId;
    fields_.experimentName = row.experimentName;
    fields_.status = row.status;
    fields_.summary = row.summary;
    fields_.twoFilters = row.twoFilters;
    fields_.secure = row.secure;
}

void ExperimentStatusModel::takeStatusRow(const labfile::StatusRow& row)
{
    ExperimentFields& f = fields_;
    f.experimentId = row.experimentId;
    f.experimentName = row.experimentName;
    f.status = row.status;
    f.summary = row.summary;
    f.timeStart = labfile::startOrEndShown(row.timeStart);
    f.storedTimeStart = row.timeStart;
    // Marks whose running values these are. If a status row of experiment A is read and then a
    // set-up row of experiment B, experimentId becomes B while this stays A, and
    // writeExperimentStatus leaves A's values out of B's row.
    f.runningValuesOf = f.experimentId;
    f.progress = row.progress;
    f.cassette = row.cassette;
    f.cover = row.cover;
    f.activity = labfile::activityShown(row.activity);
    f.timeToGo = labfile::noneForNull(row.timeToGo);
    f.error = row.error;
    f.alert = row.alert;
    f.timeActive = labfile::noneForNull(row.timeActive);
    f.timeTarget = labfile::startOrEndShown(row.timeTarget);
    f.measureInterval = labfile::noneForNullOrEmpty(row.measureInterval);
    f.measureAt = labfile::momentShown(row.measureAt);
    f.shakeType = labfile::noneForNullOrEmpty(row.shakeType);
    f.shakeDuration = labfile::noneForNullOrEmpty(row.shakeDuration);
    f.variation = labfile::noneForNullOrEmpty(row.variation);
    f.variationAt = labfile::momentShown(row.variationAt);
    f.twoFilters = labfile::flagOfStatusRow(row.twoFilters);
    f.secure = labfile::flagOfStatusRow(row.secure);
}

int ExperimentStatusModel::openedSlot() const
{
    return fields_.deviceNumber;
}

void ExperimentStatusModel::showStatusTexts(ObserverView& view) const
{
    const ExperimentFields& f = fields_;
    view.experimentName = f.experimentName;
    view.statusWord = f.status;
    view.experimentId = f.experimentId;
    view.activity = f.activity;
    view.timeLeft = f.timeToGo;
    view.started = f.timeStart;
    view.ends = f.timeTarget;
    view.timeActive = f.timeActive;
    view.interval = f.measureInterval;
    view.nextMeasurement = f.measureAt;
    view.shaking = f.shakeType;
    view.shakeDuration = f.shakeDuration;
    view.variation = f.variation;
    view.variationAt = f.variationAt;
}

bool ExperimentStatusModel::readExperimentStatus(
    const std::string& table, const std::string& device, ObserverView& view)
{
    {
        store::OperationConnection connection;
        if (!connection.openIfPresent())
            return false;
        store::CppSQLite3DB& db = connection.db();
        // Without a row for the device the fields stay untouched, and the texts below are written
        // from what they already hold; the result is still true.
        if (labfile::countDeviceRows(db, table, device) > 0) {
            if (table == labfile::kSetupTable) {
                takeSetupRow(labfile::readSetupRow(db, table, device));
            } else {
                store::CppSQLite3Query row = labfile::queryStatusRow(db, table, device);
                // A status table without one of the columns fails here, before any field
                // changes: the fields never hold half of one row and half of another.
                const labfile::StatusRow status = labfile::statusRowOf(row);
                // The values are already in status, so the query is ended here, before the fields
                // change, and does not stay open on the database.
                row.finishStatement();
                takeStatusRow(status);
            }
        }
    }
    showStatusTexts(view);
    return true;
}

bool ExperimentStatusModel::openExperimentStatus(int16_t deviceNumber, ObserverView& view)
{
    const store::ActionConnection action;
    // showStatusTexts leaves the two temperatures alone, so a new page shows these texts until a
    // refresh replaces them.
    view.cassette = "37.0";
    view.cover = "38.0";
    // Set before the checks, so openedSlot names this slot even when the open then returns false.
    fields_.deviceNumber = deviceNumber;
    fields_.deviceId = std::to_string(deviceNumber);

    const TableFill setupState = countDeviceRows(labfile::kSetupTable, fields_.deviceId);
    if (setupState == TableFill::databaseMissing)
        return false;
    const char* table = labfile::kSetupTable;
    if (setupState == TableFill::noRows) {
        const TableFill statusState = countDeviceRows(labfile::kStatusTable, fields_.deviceId);
        // A slot without any experiment row has nothing of its own to show. Reading on would
        // leave the fields of the experiment read last (another slot's) on this page, and its
        // Pause and Stop would then act on that other experiment.
        if (statusState != TableFill::rows)
            return false;
        table = labfile::kStatusTable;
    }
    if (!readExperimentStatus(table, fields_.deviceId, view))
        return false;

    const labmodel::Buttons buttons = labmodel::buttonsAtOpen(fields_.status);
    view.pauseEnabled = buttons.pause;
    view.stopEnabled = buttons.stop;
    // Only the exact text "0" opens the experiment; anything else, an empty text included, shows
    // the padlock.
    fields_.isSecure = fields_.secure != "0";
    view.padlock = fields_.isSecure;
    view.slotAvailable = readSlotAvailability(deviceNumber);
    return true;
}

bool ExperimentStatusModel::readSlotAvailability(int16_t deviceNumber)
{
    store::OperationConnection connection;
    if (!connection.openIfPresent())
        return false;
    return labmodel::readAvailability(connection.db(), deviceNumber);
}

void ExperimentStatusModel::refreshExperimentStatus(int16_t deviceNumber, ObserverView& view)
{
    const std::string device = std::to_string(deviceNumber);
    const store::ActionConnection action;
    try {
        // Only the status table is read here. A slot that has just a set-up row therefore keeps
        // its fields, and the refresh goes on.
        if (!readExperimentStatus(labfile::kStatusTable, device, view)) {
            view.timerOn = false;
            return;
        }
        view.slotAvailable = readSlotAvailability(deviceNumber);
        // Starts from the view's present buttons. The activity rule runs first and the status rule
        // second, so status and error have the last word.
        labmodel::Buttons buttons { view.pauseEnabled, view.stopEnabled };
        labmodel::pauseByActivity(buttons, view.activity);
        view.pauseEnabled = buttons.pause;
        view.cassette = fields_.cassette;
        view.cover = fields_.cover;
        view.percent = labfile::progressPercent(fields_.progress);
        // Uses the stored text as it is, so a progress of "42" reads "42% Completed", while the
        // bar's number goes through progressPercent.
        view.completed = fields_.progress + "% Completed";
        labmodel::buttonsByStatus(buttons, fields_.status, fields_.error);
        view.pauseEnabled = buttons.pause;
        view.stopEnabled = buttons.stop;
        if (labmodel::endsRefreshing(fields_.status, fields_.error)) {
            view.timerOn = false;
            view.statusWord = fields_.status;
            pause(labmodel::kStoppedWait);
            // The second read, after the wait, picks up what the row holds by then, including the
            // error and alert used below.
            if (!readExperimentStatus(labfile::kStatusTable, device, view))
                return;
            view.activity = fields_.activity;
            // Must follow the read, which has just put the row's own word into the view. An
            // experiment ended by an error shows this word too.
            view.statusWord = labfile::kStopped;
        }
        view.failed = labfile::marksError(fields_.error);
        view.errorText = view.failed ? labmodel::errorMessage(fields_.alert) : std::string();
    } catch (const std::exception& e) {
        // What was written before the failure stays on the page; the page stops refreshing.
        view.timerOn = false;
        platform::logWarning("Experiment refresh", "slot " + device + ": " + e.what());
    } catch (...) {
        // Catches what does not derive from std::exception, so that such a failure also ends as a
        // log entry and a stopped timer.
        view.timerOn = false;
        platform::logWarning("Experiment refresh", "slot " + device + ": unknown error");
    }
}

// The name, summary and flags come from the fields whatever identifier is passed, so experimentId
// should be the fields' own, as passOn passes it.
int ExperimentStatusModel::writeExperimentStatus(const std::string& experimentId)
{
    const ExperimentFields& f = fields_;
    labfile::StatusRowInsert row;
    row.deviceId = f.deviceId;
    row.experimentId = experimentId;
    row.experimentName = f.experimentName;
    row.status = f.status;
    // Running values that another experiment's row left in the session are not this
    // experiment's: a row inserted then carries none, as a row inserted by a fresh session does.
    if (f.runningValuesOf == f.experimentId) {
        // The stored form is written, since fields_.timeStart holds the text made for display.
        row.timeStart = f.storedTimeStart;
        row.progress = f.progress;
        row.cassette = f.cassette;
        row.cover = f.cover;
    }
    row.summary = f.summary;
    row.twoFilters = f.twoFilters;
    row.secure = f.secure;
    return labmodel::writeStatus(row);
}

void ExperimentStatusModel::pause(std::chrono::milliseconds duration)
{
    labmodel::waitByDesign(wait_, duration);
}

void ExperimentStatusModel::passOn(const char* word, ObserverView& view)
{
    fields_.status = word;
    view.statusWord = word;
    if (writeExperimentStatus(fields_.experimentId) < 1) {
        pause(labmodel::kRetryWait);
        // Set again after the wait, so that the second write carries the requested word whatever
        // the fields hold by then.
        fields_.status = word;
        view.statusWord = word;
        writeExperimentStatus(fields_.experimentId);
    }
    // Reached only when no write threw, and ahead of the refresh that follows in requestStop.
    if (written)
        written();
}

labmodel::RequestOutcome ExperimentStatusModel::requestPause(ObserverView& view)
{
    const store::ActionConnection action;
    return attempt(fields_.status, [&] {
        withTimerOff(view.timerOn, [&] {
            // A paused experiment can still be stopped, so only Pause goes off.
            view.pauseEnabled = false;
            view.stopEnabled = true;
            passOn(labfile::kPaused, view);
        });
    });
}

labmodel::RequestOutcome ExperimentStatusModel::requestStop(int16_t deviceNumber, ObserverView& view)
{
    const store::ActionConnection action;
    return attempt(fields_.status, [&] {
        view.timerOn = false; // for good: a stopped experiment is not refreshed by this page
        view.pauseEnabled = false;
        view.stopEnabled = false;
        passOn(labfile::kStopped, view);
        // Rereads the row just written to bring the view up to date. The refresh absorbs failures
        // of its reads, so they do not turn a stop already passed on into a failed request.
        refreshExperimentStatus(deviceNumber, view);
    });
}

ObserverRequest::ObserverRequest(ExperimentStatusModel& model, ObserverView& view)
    : model_(model)
    , view_(view)
{
}

int ObserverRequest::slot() const
{
    return model_.openedSlot();
}

labmodel::RequestOutcome ObserverRequest::write(labmodel::Command command, const std::function<void()>& written)
{
    // Clears the callback on every way out, exceptions included. The model outlives this call, and
    // a callback left behind would be run by a later request that did not set it.
    struct Told {
        ExperimentStatusModel& model;
        ~Told() { model.written = nullptr; }
    } told { model_ };
    model_.written = written;
    // The cast loses nothing, as the slot was stored as an int16_t. Any command other than stop is
    // passed on as a pause.
    return command == labmodel::Command::stop ? model_.requestStop(static_cast<int16_t>(slot()), view_)
                                              : model_.requestPause(view_);
}

} // namespace labpages
