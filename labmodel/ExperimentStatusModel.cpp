#include "labmodel/ExperimentStatusModel.h"

#include "labmodel/DeviceTables.h"
#include "labmodel/DisplayRules.h"
#include "labmodel/ExperimentFields.h"
#include "platform/SystemLog.h"
#include "store/ActionConnection.h"
#include "store/CppSQLite3Buffer.h"
#include "store/CppSQLite3DB.h"
#include "store/CppSQLite3Exception.h"
#include "store/CppSQLite3Query.h"

#include <initializer_list>
#include <stdexcept>

namespace labmodel {

namespace {

using store::kNullText;
constexpr const char* kNone = "-"; // what the page shows for no value
constexpr const char* kWaitingForService = "Waiting for Service";
constexpr const char* kRunning = "running";
constexpr const char* kPaused = "paused";
constexpr const char* kStopped = "stopped";
constexpr std::chrono::milliseconds kStoppedWait { 2000 }; // before a stopped experiment shows "stopped"
constexpr std::chrono::milliseconds kRetryWait { 500 }; // before a write that changed no row is repeated

bool oneOf(const std::string& text, std::initializer_list<const char*> words)
{
    for (const char* word : words) {
        if (text == word)
            return true;
    }
    return false;
}

// The three activities during which the instrument takes a pause request.
bool pauseAllowed(const std::string& activity)
{
    return oneOf(activity, { "Experiment running", "Measurement cycle", "Measuring" });
}

// Display rules of the status row's columns.
std::string activityText(const std::string& stored)
{
    return oneOf(stored, { kNullText, "0" }) ? kWaitingForService : stored;
}
std::string noneForNull(const std::string& stored)
{
    return stored == kNullText ? kNone : stored;
}
std::string noneForNullOrEmpty(const std::string& stored)
{
    return oneOf(stored, { kNullText, "" }) ? kNone : stored;
}
// timestart and timetarget: an empty text is converted (as day 0).
std::string dateTimeOrNone(const std::string& stored)
{
    return oneOf(stored, { kNullText, kNone }) ? kNone : dayNumberDisplay(stored);
}
// measureat and variationat: an empty text is no value.
std::string dateTimeOrNoneForEmpty(const std::string& stored)
{
    return oneOf(stored, { kNullText, kNone, "" }) ? kNone : dayNumberDisplay(stored);
}
std::string flagOfStatusRow(const std::string& stored)
{
    return oneOf(stored, { kNullText, "" }) ? "0" : stored;
}

// Runs a request; a failure becomes its outcome's alert, and the status word the request
// had put into the fields goes back to what was read.
template <typename Request> RequestOutcome attempt(std::string& status, Request&& request)
{
    const std::string before = status;
    try {
        request();
        return {};
    } catch (const std::exception& e) {
        status = before;
        return { false, requestFailureText(e) };
    }
}

// What a database failure means for a request, in the user's words.
std::string meaningOf(const store::CppSQLite3Exception& failure)
{
    switch (failure.code()) {
    case 5: // SQLITE_BUSY
    case 6: // SQLITE_LOCKED
        return "The database is busy; the request was not passed on. Try again.";
    case 13: // SQLITE_FULL
        return "The disk of the database is full; the request was not passed on.";
    case 11: // SQLITE_CORRUPT
    case 26: // SQLITE_NOTADB
        return "The database file is damaged; the request was not passed on.";
    case 3: // SQLITE_PERM
    case 8: // SQLITE_READONLY
    case 23: // SQLITE_AUTH
        return "The database may not be written; the request was not passed on.";
    case 14: // SQLITE_CANTOPEN
        return "The database file cannot be opened; the request was not passed on.";
    case 10: // SQLITE_IOERR: a failed commit may still have taken effect
        return "The database reported a write error; the request may not have been passed on. Look again before "
               "you repeat it.";
    default:
        return "The database reported an error; the request was not passed on.";
    }
}

} // namespace

DatabaseMissing::DatabaseMissing()
    : std::runtime_error("Can't find the database file!")
{
}

std::string requestFailureText(const std::exception& failure)
{
    if (dynamic_cast<const DatabaseMissing*>(&failure))
        return std::string(failure.what()) + " The request was not passed on.";
    if (const auto* database = dynamic_cast<const store::CppSQLite3Exception*>(&failure))
        return meaningOf(*database) + "\n" + database->what();
    return std::string("The request was not passed on: ") + failure.what();
}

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
    return labmodel::countDeviceRows(connection.db(), table, device) <= 0 ? TableFill::noRows : TableFill::rows;
}

void ExperimentStatusModel::takeStatusRow(const store::CppSQLite3Query& row)
{
    // Column by column, in this order: a missing column ends the read with the earlier
    // fields already replaced.
    const auto column = [&row](const char* name) { return row.textOrDefault(name, ""); };
    ExperimentFields& f = fields_;
    f.experimentId = column("experimentid");
    f.experimentName = column("experimentname");
    f.status = column("status");
    f.summary = column("summary");
    const std::string timeStart = column("timestart");
    f.timeStart = dateTimeOrNone(timeStart);
    f.storedTimeStart = timeStart;
    f.runningValuesOf = f.experimentId;
    f.progress = column("progress");
    f.cassette = column("cassette");
    f.cover = column("cover");
    f.activity = activityText(column("activity"));
    f.timeToGo = noneForNull(column("timetogo"));
    f.error = column("error");
    f.alert = column("alert");
    f.timeActive = noneForNull(column("timeactive"));
    f.timeTarget = dateTimeOrNone(column("timetarget"));
    f.measureInterval = noneForNullOrEmpty(column("measureinterval"));
    f.measureAt = dateTimeOrNoneForEmpty(column("measureat"));
    f.shakeType = noneForNullOrEmpty(column("shaketype"));
    f.shakeDuration = noneForNullOrEmpty(column("shakeduration"));
    f.variation = noneForNullOrEmpty(column("variation"));
    f.variationAt = dateTimeOrNoneForEmpty(column("variationat"));
    f.twoFilters = flagOfStatusRow(column("twofilters"));
    f.secure = flagOfStatusRow(column("secure"));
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
        if (labmodel::countDeviceRows(db, table, device) > 0) {
            if (table == kSetupTable) {
                const SetupExperiment setup = readSetupExperiment(db, table, device);
                fields_.experimentId = setup.experimentId;
                fields_.experimentName = setup.experimentName;
                fields_.status = setup.status;
                fields_.summary = setup.summary;
                fields_.twoFilters = setup.twoFilters;
                fields_.secure = setup.secure;
            } else {
                store::CppSQLite3Query row = queryStatusRow(db, table, device);
                takeStatusRow(row);
                row.finishStatement();
            }
        }
    }
    showStatusTexts(view);
    return true;
}

bool ExperimentStatusModel::openExperimentStatus(int16_t deviceNumber, ObserverView& view)
{
    const store::ActionConnection action;
    view.cassette = "37.0";
    view.cover = "38.0";
    fields_.deviceNumber = deviceNumber;
    fields_.deviceId = std::to_string(deviceNumber);

    const TableFill setupState = countDeviceRows(kSetupTable, fields_.deviceId);
    if (setupState == TableFill::databaseMissing)
        return false;
    const char* table = kSetupTable;
    if (setupState == TableFill::noRows) {
        const TableFill statusState = countDeviceRows(kStatusTable, fields_.deviceId);
        // A slot without any experiment row has nothing of its own to show. Reading on would
        // leave the fields of the experiment read last (another slot's) on this page, and its
        // Pause and Stop would then act on that other experiment.
        if (statusState != TableFill::rows)
            return false;
        table = kStatusTable;
    }
    if (!readExperimentStatus(table, fields_.deviceId, view))
        return false;

    view.pauseEnabled = false;
    view.stopEnabled = fields_.status == kRunning || fields_.status == kPaused;
    fields_.isSecure = fields_.secure != "0";
    view.padlock = fields_.isSecure;
    return true;
}

void ExperimentStatusModel::refreshExperimentStatus(int16_t deviceNumber, ObserverView& view)
{
    const std::string device = std::to_string(deviceNumber);
    const store::ActionConnection action;
    try {
        if (!readExperimentStatus(kStatusTable, device, view)) {
            view.timerOn = false;
            return;
        }
        if (pauseAllowed(view.activity))
            view.pauseEnabled = true;
        view.cassette = fields_.cassette;
        view.cover = fields_.cover;
        view.percent = progressPercent(fields_.progress);
        view.completed = fields_.progress + "% Completed";
        if (fields_.status == kPaused) {
            view.pauseEnabled = false;
            view.stopEnabled = true;
        }
        if (fields_.status == kStopped || fields_.error == "error") {
            view.timerOn = false;
            view.pauseEnabled = false;
            view.stopEnabled = false;
            view.statusWord = fields_.status;
            pause(kStoppedWait);
            if (!readExperimentStatus(kStatusTable, device, view))
                return;
            view.activity = fields_.activity;
            view.statusWord = kStopped;
        }
    } catch (const std::exception& e) {
        // What was written before the failure stays on the page; the page stops refreshing.
        view.timerOn = false;
        platform::logWarning("Experiment refresh", "slot " + device + ": " + e.what());
    } catch (...) {
        view.timerOn = false;
        platform::logWarning("Experiment refresh", "slot " + device + ": unknown error");
    }
}

int ExperimentStatusModel::writeExperimentStatus(const std::string& experimentId)
{
    // Without the file the request cannot be passed on to the instrument. Returning as if it
    // had been would leave the page showing "paused" or "stopped" for an experiment that runs
    // on: the user is told instead, as for any other failed write.
    store::OperationConnection connection;
    if (!connection.openIfPresent())
        throw DatabaseMissing();
    store::CppSQLite3DB& db = connection.db();
    bool insert = countStatusExperiments(db) <= 0;
    if (!insert) {
        const std::string found = readStatusExperimentId(db, experimentId);
        insert = found.empty() || found == kNullText;
    }

    const ExperimentFields& f = fields_;
    StatusRowInsert row;
    if (insert) {
        row.deviceId = f.deviceId;
        row.experimentId = f.experimentId;
        row.experimentName = f.experimentName;
        row.status = f.status;
        // Running values that another experiment's row left in the session are not this
        // experiment's: the row then carries none, as a row inserted by a fresh session does.
        if (f.runningValuesOf == f.experimentId) {
            row.timeStart = f.storedTimeStart;
            row.progress = f.progress;
            row.cassette = f.cassette;
            row.cover = f.cover;
        }
        row.summary = f.summary;
        row.twoFilters = f.twoFilters;
        row.secure = f.secure;
    }

    // A failure after the begin leaves the transaction open; closing the connection (at the
    // operation's end, also inside an action) rolls it back, so nothing is written in part.
    db.runStatement(kBeginExclusive);
    const int changed = insert ? insertStatusRow(db, row) : updateStatus(db, f.status, f.experimentId);
    db.runStatement(kCommit);
    return changed;
}

void ExperimentStatusModel::pause(std::chrono::milliseconds duration)
{
    store::ActionConnection::closeForWait();
    wait_(duration);
}

void ExperimentStatusModel::passOn(const char* word, ObserverView& view)
{
    fields_.status = word;
    view.statusWord = word;
    if (writeExperimentStatus(fields_.experimentId) < 1) {
        pause(kRetryWait);
        fields_.status = word;
        view.statusWord = word;
        writeExperimentStatus(fields_.experimentId);
    }
}

RequestOutcome ExperimentStatusModel::requestPause(ObserverView& view)
{
    const store::ActionConnection action;
    return attempt(fields_.status, [&] {
        withTimerOff(view.timerOn, [&] {
            view.pauseEnabled = false;
            view.stopEnabled = true;
            passOn(kPaused, view);
        });
    });
}

RequestOutcome ExperimentStatusModel::requestStop(int16_t deviceNumber, ObserverView& view)
{
    const store::ActionConnection action;
    return attempt(fields_.status, [&] {
        view.timerOn = false; // for good: a stopped experiment is not refreshed by this page
        view.pauseEnabled = false;
        view.stopEnabled = false;
        passOn(kStopped, view);
        refreshExperimentStatus(deviceNumber, view);
    });
}

} // namespace labmodel
