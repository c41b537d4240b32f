// The experiment status model: TIWUserSession's operations for the observer page, and the
// display rules of the status row's values.
#include "ExperimentStatus.h"

#include "CppSQLite3DB.h"
#include "CppSQLite3Query.h"
#include "DatabaseLocation.h"
#include "DeviceTables.h"
#include "Usersessionunit.h"

#include <charconv>
#include <cmath>
#include <ctime>
#include <locale.h>
#include <stdexcept>

namespace {

constexpr const char* kNullText = "(NULL)"; // "no value" in stored data
constexpr const char* kNone = "-"; // what the page shows for no value
constexpr const char* kWaitingForService = "Waiting for Service";
constexpr const char* kRunning = "running";
constexpr const char* kPaused = "paused";
constexpr const char* kStopped = "stopped";
constexpr const char* kDatabaseMissing = "Can't find the database file!";
constexpr std::chrono::milliseconds kStoppedWait { 2000 }; // before a stopped experiment shows "stopped"
constexpr std::chrono::milliseconds kRetryWait { 500 }; // before a write that changed no row is repeated

constexpr long long kMillisecondsPerDay = 86400000;
constexpr double kFirstDay = -693593; // 1 January 0001 as a day number
constexpr double kEndDay = 2958466; // 1 January 10000
constexpr long long kDaysFrom1899To1970 = 25569;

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

// The regional settings of the process's environment, read once; nothing else in the server
// changes the C library's global locale, so the environment is consulted directly.
locale_t regionalTimeLocale()
{
    static const locale_t locale = [] {
        locale_t fromEnvironment = ::newlocale(LC_TIME_MASK, "", static_cast<locale_t>(nullptr));
        return fromEnvironment ? fromEnvironment : ::newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(nullptr));
    }();
    return locale;
}

std::string formatTime(const char* format, const std::tm& time)
{
    char text[128] = {};
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-y2k"
    ::strftime_l(text, sizeof text, format, &time, regionalTimeLocale());
#pragma GCC diagnostic pop
    return text;
}

} // namespace

std::string dayNumberDisplay(const std::string& text)
{
    const double day = parseDecimal(text);
    if (!std::isfinite(day) || day < kFirstDay || day >= kEndDay)
        return text;
    // The fraction is the time of day also for days before 1899: -1.25 is 29 December, 06:00.
    const double whole = std::trunc(day);
    long long days = static_cast<long long>(whole);
    long long milliseconds = std::llround(std::fabs(day - whole) * kMillisecondsPerDay);
    if (milliseconds >= kMillisecondsPerDay) {
        milliseconds -= kMillisecondsPerDay;
        ++days;
    }

    // Civil date of days since 1 January 1970 (proleptic Gregorian calendar).
    const long long z = days - kDaysFrom1899To1970 + 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long dayOfEra = z - era * 146097;
    const long long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const long long monthIndex = (5 * dayOfYear + 2) / 153; // March is 0
    const long long month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;

    std::tm time {};
    time.tm_year = static_cast<int>(yearOfEra + era * 400 + (month <= 2 ? 1 : 0) - 1900);
    time.tm_mon = static_cast<int>(month - 1);
    time.tm_mday = static_cast<int>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
    time.tm_wday = static_cast<int>(((days - kDaysFrom1899To1970) % 7 + 11) % 7); // 1 January 1970 was a Thursday
    const long long seconds = milliseconds / 1000;
    time.tm_hour = static_cast<int>(seconds / 3600);
    time.tm_min = static_cast<int>(seconds / 60 % 60);
    time.tm_sec = static_cast<int>(seconds % 60);

    std::string shown = formatTime("%x", time);
    if (milliseconds != 0)
        shown += " " + formatTime("%X", time);
    return shown;
}

int progressPercent(const std::string& text)
{
    const char* begin = text.data();
    const char* end = begin + text.size();
    if (begin != end && *begin == '+')
        ++begin;
    int value = 0;
    const auto [stop, error] = std::from_chars(begin, end, value);
    if (text.empty() || error != std::errc() || stop != end)
        throw std::invalid_argument("'" + text + "' is not a valid integer value");
    return value;
}

// ---- the status model's operations on the session ----

int TIWUserSession::countDeviceRows(const std::string& table, const std::string& device)
{
    if (!store::databaseFileExists())
        return 0;
    store::CppSQLite3DB db;
    db.openDatabase(store::databasePath());
    const int count = devicetables::countDeviceRows(db, table, device);
    db.closeDatabase();
    return count <= 0 ? 1 : 2;
}

void TIWUserSession::takeStatusRow(const store::CppSQLite3Query& row)
{
    // Column by column, in this order: a missing column ends the read with the earlier
    // fields already replaced.
    const auto column = [&row](const char* name) { return row.textOrDefault(name, ""); };
    ExperimentId = column("experimentid");
    ExperimentName = column("experimentname");
    Status = column("status");
    Summary = column("summary");
    const std::string timeStart = column("timestart");
    TimeStart = dateTimeOrNone(timeStart);
    storedTimeStart_ = timeStart;
    runningValuesOf_ = ExperimentId;
    Progress = column("progress");
    Cassette = column("cassette");
    Cover = column("cover");
    Activity = activityText(column("activity"));
    TimeToGo = noneForNull(column("timetogo"));
    Error = column("error");
    Alert = column("alert");
    TimeActive = noneForNull(column("timeactive"));
    TimeTarget = dateTimeOrNone(column("timetarget"));
    MeasureInterval = noneForNullOrEmpty(column("measureinterval"));
    MeasureAt = dateTimeOrNoneForEmpty(column("measureat"));
    ShakeType = noneForNullOrEmpty(column("shaketype"));
    ShakeDuration = noneForNullOrEmpty(column("shakeduration"));
    Variation = noneForNullOrEmpty(column("variation"));
    VariationAt = dateTimeOrNoneForEmpty(column("variationat"));
    TwoFilters = flagOfStatusRow(column("twofilters"));
    Secure = flagOfStatusRow(column("secure"));
}

void TIWUserSession::showStatusTexts(const ObserverControls& controls) const
{
    controls.NameEdit1.caption = ExperimentName;
    controls.NameEdit1.hint = ExperimentName;
    controls.ActivityLabel1.caption = Status;
    controls.ExperimentLabel1.caption = ExperimentId;
    controls.MachineLabel1.text = Activity;
    controls.TimeLeftLabel1.caption = TimeToGo;
    controls.StartedLabel1.caption = TimeStart;
    controls.EndLabel1.caption = TimeTarget;
    controls.ActiveLabel1.caption = TimeActive;
    controls.IntervalLabel1.caption = MeasureInterval;
    controls.NextIntervalLabel1.caption = MeasureAt;
    controls.ShakeLabel1.caption = ShakeType;
    controls.ShakeDurationLabel1.caption = ShakeDuration;
    controls.VariationYesNoLabel1.caption = Variation;
    controls.VariationAtLabel1.caption = VariationAt;
}

bool TIWUserSession::readExperimentStatus(
    const std::string& table, const std::string& device, const ObserverControls& controls)
{
    if (!store::databaseFileExists())
        return false;
    store::CppSQLite3DB db;
    db.openDatabase(store::databasePath());
    if (devicetables::countDeviceRows(db, table, device) > 0) {
        if (table == devicetables::kSetupTable) {
            const auto setup = devicetables::readSetupExperiment(db, table, device);
            ExperimentId = setup.experimentId;
            ExperimentName = setup.experimentName;
            Status = setup.status;
            Summary = setup.summary;
            TwoFilters = setup.twoFilters;
            Secure = setup.secure;
        } else {
            store::CppSQLite3Query row = devicetables::queryStatusRow(db, table, device);
            takeStatusRow(row);
            row.finishStatement();
        }
    }
    db.closeDatabase();
    showStatusTexts(controls);
    return true;
}

bool TIWUserSession::openExperimentStatus(int16_t deviceNumber, const ObserverControls& controls)
{
    controls.CassetteLED1.text = "37.0";
    controls.CoverLED1.text = "38.0";
    DeviceNumber = deviceNumber;
    DeviceId = std::to_string(deviceNumber);

    const int setupState = countDeviceRows(devicetables::kSetupTable, DeviceId);
    if (setupState == 0)
        return false;
    const char* table = devicetables::kSetupTable;
    if (setupState == 1) {
        const int statusState = countDeviceRows(devicetables::kStatusTable, DeviceId);
        if (statusState == 0)
            return false;
        // A slot without any experiment row has nothing of its own to show. Reading on would
        // leave the fields of the experiment read last (another slot's) on this page, and its
        // Pause and Stop would then act on that other experiment.
        if (statusState == 1)
            return false;
        table = devicetables::kStatusTable;
    }
    if (!readExperimentStatus(table, DeviceId, controls))
        return false;

    const bool underway = Status == kRunning || Status == kPaused;
    controls.btnPause.enabled = false;
    controls.btnStop.enabled = underway;

    IsSecure = Secure != "0";
    controls.KeyImage1.visible = IsSecure;
    return true;
}

void TIWUserSession::refreshExperimentStatus(int16_t deviceNumber, const ObserverControls& controls)
{
    const std::string device = std::to_string(deviceNumber);
    try {
        if (!readExperimentStatus(devicetables::kStatusTable, device, controls)) {
            controls.IWTimer1.enabled = false;
            return;
        }
        if (pauseAllowed(controls.MachineLabel1.text))
            controls.btnPause.enabled = true;
        controls.CassetteLED1.text = Cassette;
        controls.CoverLED1.text = Cover;
        controls.OverallBar1.percent = progressPercent(Progress);
        controls.CompletedLabel1.caption = Progress + "% Completed";
        if (Status == kPaused) {
            controls.btnPause.enabled = false;
            controls.btnStop.enabled = true;
        }
        if (Status == kStopped || Error == "error") {
            controls.IWTimer1.enabled = false;
            controls.btnPause.enabled = false;
            controls.btnStop.enabled = false;
            controls.ActivityLabel1.caption = Status;
            waitFor(kStoppedWait);
            if (!readExperimentStatus(devicetables::kStatusTable, device, controls))
                return;
            controls.MachineLabel1.text = Activity;
            controls.ActivityLabel1.caption = kStopped;
        }
    } catch (...) {
        // What was written before the failure stays on the page; the page stops refreshing.
        controls.IWTimer1.enabled = false;
    }
}

int TIWUserSession::writeExperimentStatus(const std::string& experimentId)
{
    // Without the file the request cannot be passed on to the instrument. Returning as if it
    // had been would leave the page showing "paused" or "stopped" for an experiment that runs
    // on: the user is told instead, as for any other failed write.
    if (!store::databaseFileExists())
        throw std::runtime_error(kDatabaseMissing);
    store::CppSQLite3DB db;
    db.openDatabase(store::databasePath());
    bool insert = devicetables::countStatusExperiments(db) <= 0;
    if (!insert) {
        const std::string found = devicetables::readStatusExperimentId(db, experimentId);
        insert = found.empty() || found == kNullText;
    }

    devicetables::StatusRowInsert row;
    if (insert) {
        row.deviceId = DeviceId;
        row.experimentId = ExperimentId;
        row.experimentName = ExperimentName;
        row.status = Status;
        // Running values that another experiment's row left in the session are not this
        // experiment's: the row then carries none, as a row inserted by a fresh session does.
        if (runningValuesOf_ == ExperimentId) {
            row.timeStart = storedTimeStart_;
            row.progress = Progress;
            row.cassette = Cassette;
            row.cover = Cover;
        }
        row.summary = Summary;
        row.twoFilters = TwoFilters;
        row.secure = Secure;
    }

    // A failure after the begin leaves the transaction open; closing the connection (here or
    // in db's destructor) rolls it back, so nothing is written in part.
    db.runStatement(devicetables::kBeginExclusive);
    const int changed
        = insert ? devicetables::insertStatusRow(db, row) : devicetables::updateStatus(db, Status, ExperimentId);
    db.runStatement(devicetables::kCommit);
    db.closeDatabase();
    return changed;
}

void TIWUserSession::requestPause(webframework::Button& btnPause, webframework::Button& btnStop,
    webframework::Label& ActivityLabel1, webframework::Timer& timer)
{
    const bool timerWasOn = timer.enabled;
    timer.enabled = false;
    btnPause.enabled = false;
    btnStop.enabled = true;
    Status = kPaused;
    ActivityLabel1.caption = Status;
    if (writeExperimentStatus(ExperimentId) < 1) {
        // The row went between the check and the write: once more, whatever comes of it.
        waitFor(kRetryWait);
        Status = kPaused;
        ActivityLabel1.caption = Status;
        writeExperimentStatus(ExperimentId);
    }
    if (timerWasOn)
        timer.enabled = true;
}

void TIWUserSession::requestStop(int16_t deviceNumber, const ObserverControls& controls)
{
    controls.IWTimer1.enabled = false;
    controls.btnPause.enabled = false;
    controls.btnStop.enabled = false;
    Status = kStopped;
    controls.ActivityLabel1.caption = Status;
    if (writeExperimentStatus(ExperimentId) < 1) {
        waitFor(kRetryWait);
        Status = kStopped;
        controls.ActivityLabel1.caption = Status;
        writeExperimentStatus(ExperimentId);
    }
    refreshExperimentStatus(deviceNumber, controls);
}
