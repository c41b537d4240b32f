#include "tools/labsim/ExperimentRun.h"

#include "platform/SystemInfo.h"
#include "platform/Utf8Path.h"
#include "store/CppSQLite3Buffer.h"
#include "store/CppSQLite3DB.h"
#include "store/Transaction.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <stdexcept>
#include <utility>

namespace labsim {

namespace {

constexpr double kSecondsPerDay = 86400;
constexpr double kFixedTickSeconds = 60; // the fixed scenario's clock step
// Live: how long a pause lasts, and a stopped experiment stays before the next one. Short, as
// a visitor's Stop should not take a slot out of the demo for long.
constexpr double kLivePauseSeconds = 120;
constexpr long kDaysFrom1899To1970 = 25569; // 30 December 1899 to 1 January 1970

// What a slot runs. The demo configuration makes slots 1 to 7 available and slot 8 not;
// slot 7 stays without an experiment.
struct Plan {
    int slot;
    const char* name;
    int durationMinutes;
    int doneMinutes; // already run when the simulation begins
    int intervalMinutes; // between measurements
    int failAtPercent; // 0: runs to its end
    bool secure;
    bool commaDayNumbers; // this slot's day numbers carry a decimal comma
    bool twoFilters;
    const char* shakeType; // empty: no shaking
    const char* shakeDuration;
    const char* variation; // empty: no temperature variation
};

constexpr Plan kPlans[] = {
    { 1, "Growth curve E. coli K-12", 100, 20, 10, 0, false, false, false, "Linear", "30 s", "" },
    { 2, "Yeast osmotic stress panel", 240, 108, 15, 0, true, true, true, "Orbital", "1 min", "+2.0 C" },
    { 3, "Antibiotic MIC screen", 40, 38, 5, 0, false, false, false, "Double orbital", "10 s", "" },
    { 4, "Phage lysis kinetics", 60, 34, 4, 60, false, true, false, "Linear", "20 s", "" },
    { 5, "Biofilm formation assay", 300, 30, 20, 0, true, true, true, "", "", "-1.5 C" },
    { 6, "Promoter library readout", 120, 90, 6, 0, false, false, true, "Orbital", "45 s", "" },
};

// Days from 1 January 1970 of a civil date (proleptic Gregorian).
long daysFromCivil(long year, long month, long day)
{
    year -= month <= 2;
    const long era = (year >= 0 ? year : year - 399) / 400;
    const long yearOfEra = year - era * 400;
    const long dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const long dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

// "h:mm:ss" style with at least two hour digits; hours run past 24.
std::string clockText(double seconds)
{
    const long total = std::lround(std::max(0.0, seconds));
    char text[32];
    std::snprintf(text, sizeof text, "%02ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
    return text;
}

std::string experimentIdOf(const Plan& plan, int sequence)
{
    char text[32];
    std::snprintf(text, sizeof text, "K%d-%04d", plan.slot, sequence);
    return text;
}

// One column and the text the application stores in it; an empty text is stored as
// "(NULL)", as everything written through %q is.
using Row = std::vector<std::pair<const char*, std::string>>;

std::string quoted(const std::string& text)
{
    store::CppSQLite3Buffer sql;
    return sql.formatSql("'%q'", text);
}

// Updates the slot's rows of the table, or inserts one when it has none (the web server may
// have left a row of its own there; it is overwritten like the others).
void writeRow(store::CppSQLite3DB& db, const char* table, int slot, const Row& row)
{
    const std::string device = quoted(std::to_string(slot));
    std::string update = std::string("update ") + table + " set ";
    std::string columns = "deviceid";
    std::string values = device;
    for (std::size_t i = 0; i < row.size(); ++i) {
        const std::string value = quoted(row[i].second);
        update += (i ? ", " : "") + std::string(row[i].first) + " = " + value;
        columns += std::string(",") + row[i].first;
        values += "," + value;
    }
    update += " where deviceid = " + device + ";";
    if (db.runStatement(update.c_str()) == 0) {
        const std::string insert = std::string("insert into ") + table + " (" + columns + ") values (" + values + ");";
        db.runStatement(insert.c_str());
    }
}

int countRequests(store::CppSQLite3DB& db, const std::string& experimentId, const char* word)
{
    store::CppSQLite3Buffer sql;
    return db.runScalarQuery(
        sql.formatSql("select count(experimentid) from xpstatus_tbl where experimentid = '%q' and status = '%q';",
            experimentId, word));
}

} // namespace

struct ExperimentRun::Experiment {
    enum class State { Running, Paused, Stopped, Completed, Failed };

    const Plan* plan;
    int sequence; // 1 for the slot's first experiment of the run
    double startSeconds; // clock time of its start; before 0 for one that ran before the simulation
    double activeSeconds; // time spent running, pauses left out
    double pausedSeconds = 0; // total of the pauses, which push the end back
    State state = State::Running;
    double sinceSeconds; // clock time of the last change of state
    // The status this program last wrote to the slot's rows: that word in the rows is not a
    // request (a resumed experiment's rows still say "paused" until its next write).
    std::string written;

    Experiment(const Plan& p, int seq, double start, double done)
        : plan(&p)
        , sequence(seq)
        , startSeconds(start)
        , activeSeconds(done)
        , sinceSeconds(start + done)
    {
    }

    std::string id() const { return experimentIdOf(*plan, sequence); }
    double durationSeconds() const { return plan->durationMinutes * 60.0; }
    bool ended() const { return state == State::Stopped || state == State::Completed || state == State::Failed; }

    const char* status() const
    {
        switch (state) {
        case State::Running:
            return "running";
        case State::Paused:
            return "paused";
        case State::Stopped:
            return "stopped";
        case State::Completed:
            return "completed";
        case State::Failed:
            return "aborted";
        }
        return "";
    }

    // What the instrument reports. Pause requests are honoured only during the first three.
    const char* activity() const
    {
        switch (state) {
        case State::Running: {
            const double interval = plan->intervalMinutes * 60.0;
            const double phase = std::fmod(activeSeconds, interval) / interval;
            if (phase < 0.15)
                return "Measurement cycle";
            if (phase < 0.3)
                return "Measuring";
            if (phase < 0.5 && *plan->shakeType)
                return "Shaking";
            return "Experiment running";
        }
        case State::Paused:
            return "Experiment paused";
        case State::Stopped:
            return "Experiment stopped";
        case State::Completed:
            return "Experiment completed";
        case State::Failed:
            return "Instrument error";
        }
        return "";
    }

    // live: restarts and ends of pauses are due; endedHold: how long a completed or failed
    // experiment stays.
    void advance(double now, double elapsed, bool live, double endedHold)
    {
        switch (state) {
        case State::Running: {
            activeSeconds += elapsed;
            const double failAt = durationSeconds() * plan->failAtPercent / 100;
            if (plan->failAtPercent > 0 && activeSeconds >= failAt) {
                activeSeconds = failAt;
                change(State::Failed, now);
            } else if (activeSeconds >= durationSeconds()) {
                activeSeconds = durationSeconds();
                change(State::Completed, now);
            }
            break;
        }
        case State::Paused:
            pausedSeconds += elapsed;
            if (live && now - sinceSeconds >= kLivePauseSeconds)
                change(State::Running, now);
            break;
        case State::Stopped:
        case State::Completed:
        case State::Failed:
            // The laboratory loads the next plate of the same kind: soon after a stop that
            // someone asked for, and only after the hold when the experiment ended by itself.
            if (live && now - sinceSeconds >= (state == State::Stopped ? kLivePauseSeconds : endedHold))
                *this = Experiment(*plan, sequence + 1, now, 0);
            break;
        }
    }

    // A stop ends a running or paused experiment; a pause holds a running one. Requests on an
    // ended experiment are refused: its next write puts its own status back.
    void takeRequests(store::CppSQLite3DB& db, double now)
    {
        if (ended())
            return;
        const auto asked = [&](const char* word) { return written != word && countRequests(db, id(), word) > 0; };
        if (asked("stopped"))
            change(State::Stopped, now);
        else if (state == State::Running && asked("paused"))
            change(State::Paused, now);
    }

    void change(State next, double now)
    {
        state = next;
        sinceSeconds = now;
    }

    std::string summary() const
    {
        std::string text = std::string("Experiment: ") + plan->name + "\r\n";
        text += "Identifier: " + id() + "\r\n";
        text += "Plate: 96 wells, lid on\r\n";
        text += plan->twoFilters ? "Filters: 600 nm and 420 nm\r\n" : "Filter: 600 nm\r\n";
        text += "Measurement interval: " + std::to_string(plan->intervalMinutes) + " min\r\n";
        text += "Duration: " + clockText(durationSeconds()) + "\r\n";
        if (*plan->shakeType)
            text += std::string("Shaking: ") + plan->shakeType + ", " + plan->shakeDuration + "\r\n";
        text += "Temperature: 37.0 C";
        return text;
    }
};

double dayNumberNow()
{
    const std::tm local = platform::localTime(std::time(nullptr));
    const long days = daysFromCivil(local.tm_year + 1900L, local.tm_mon + 1L, local.tm_mday) + kDaysFrom1899To1970;
    return days + (local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec) / kSecondsPerDay;
}

std::string dayNumberText(double day, bool comma)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.6f", day);
    std::string result = text;
    result.erase(result.find_last_not_of('0') + 1);
    if (result.back() == '.')
        result.pop_back();
    if (comma) {
        for (char& c : result) {
            if (c == '.')
                c = ',';
        }
    }
    return result;
}

ExperimentRun::ExperimentRun(std::string databasePath, Scenario scenario, double endedHoldSeconds, SteadyNow steadyNow)
    : databasePath_(std::move(databasePath))
    , scenario_(scenario)
    , endedHoldSeconds_(endedHoldSeconds)
    , steadyNow_(steadyNow ? std::move(steadyNow) : SteadyNow([] { return std::chrono::steady_clock::now(); }))
    , startDay_(scenario == Scenario::Fixed ? kFixedStart : dayNumberNow())
    , startTime_(steadyNow_())
{
}

ExperimentRun::~ExperimentRun() = default;

double ExperimentRun::clockSeconds() const
{
    if (scenario_ == Scenario::Fixed)
        return ticks_ * kFixedTickSeconds;
    return std::chrono::duration<double>(steadyNow_() - startTime_).count();
}

double ExperimentRun::now() const
{
    return startDay_ + clockSeconds() / kSecondsPerDay;
}

std::string ExperimentRun::experimentId(int slot) const
{
    for (const auto& experiment : experiments_) {
        if (experiment.plan->slot == slot)
            return experiment.id();
    }
    return {};
}

void ExperimentRun::begin()
{
    ticks_ = 0;
    startTime_ = steadyNow_();
    lastSeconds_ = 0;
    experiments_.clear();
    for (const Plan& plan : kPlans)
        experiments_.emplace_back(plan, 1, -plan.doneMinutes * 60.0, plan.doneMinutes * 60.0);
    write(true);
}

void ExperimentRun::tick()
{
    ++ticks_;
    const double seconds = clockSeconds();
    const double elapsed = std::max(0.0, seconds - lastSeconds_);
    lastSeconds_ = seconds;
    for (auto& experiment : experiments_)
        experiment.advance(seconds, elapsed, scenario_ == Scenario::Live, endedHoldSeconds_);
    write(false);
}

void ExperimentRun::write(bool replaceAll)
{
    if (!std::filesystem::is_regular_file(platform::utf8Path(databasePath_)))
        throw std::runtime_error(databasePath_ + " has gone");
    const double seconds = clockSeconds();
    const auto dayText = [this](const Plan& plan, double at) {
        return dayNumberText(startDay_ + at / kSecondsPerDay, plan.commaDayNumbers);
    };

    store::CppSQLite3DB db;
    db.openDatabase(databasePath_);
    // Requests are read inside the transaction, so none can arrive between the read and the
    // write that answers it. A failure before the commit rolls everything back.
    store::Transaction transaction(db, store::Transaction::Kind::exclusive);
    if (replaceAll)
        db.runStatement("delete from xpsetup_tbl; delete from xpstatus_tbl;");
    for (auto& experiment : experiments_) {
        if (!replaceAll)
            experiment.takeRequests(db, seconds);
        const Plan& plan = *experiment.plan;
        const bool failed = experiment.state == Experiment::State::Failed;
        const bool underway = !experiment.ended();
        const double interval = plan.intervalMinutes * 60.0;
        const double nextMeasurement = seconds + interval - std::fmod(experiment.activeSeconds, interval);
        const double wobble = ticks_ + plan.slot;
        char cassette[16];
        char cover[16];
        std::snprintf(cassette, sizeof cassette, "%.1f", 37.0 + 0.3 * std::sin(0.9 * wobble));
        std::snprintf(cover, sizeof cover, "%.1f", 38.0 + 0.2 * std::sin(0.6 * wobble + 1));
        const std::string id = experiment.id();
        const std::string summary = experiment.summary();
        const char* secure = plan.secure ? "1" : "0";
        const char* twoFilters = plan.twoFilters ? "1" : "0";

        writeRow(db, "xpsetup_tbl", plan.slot,
            { { "experimentid", id }, { "experimentname", plan.name }, { "status", experiment.status() },
                { "summary", summary }, { "twofilters", twoFilters }, { "secure", secure } });
        writeRow(db, "xpstatus_tbl", plan.slot,
            { { "experimentid", id }, { "experimentname", plan.name }, { "status", experiment.status() },
                { "summary", summary }, { "timestart", dayText(plan, experiment.startSeconds) },
                { "progress",
                    std::to_string(static_cast<int>(experiment.activeSeconds * 100 / experiment.durationSeconds())) },
                { "cassette", failed ? "--.-" : cassette }, { "cover", failed ? "--.-" : cover },
                { "activity", experiment.activity() },
                { "timetogo", underway ? clockText(experiment.durationSeconds() - experiment.activeSeconds) : "-" },
                { "error", failed ? "error" : "" }, { "alert", failed ? "Lamp intensity out of range" : "" },
                { "timeactive", clockText(experiment.activeSeconds) },
                { "timetarget",
                    dayText(plan, experiment.startSeconds + experiment.durationSeconds() + experiment.pausedSeconds) },
                { "measureinterval", std::to_string(plan.intervalMinutes) + " min" },
                { "measureat", experiment.state == Experiment::State::Running ? dayText(plan, nextMeasurement) : "-" },
                { "shaketype", plan.shakeType }, { "shakeduration", plan.shakeDuration },
                { "variation", plan.variation },
                { "variationat",
                    *plan.variation ? dayText(plan, experiment.startSeconds + experiment.durationSeconds() / 2) : "" },
                { "twofilters", twoFilters }, { "secure", secure } });
    }
    transaction.commit();
    db.closeDatabase();
    for (auto& experiment : experiments_)
        experiment.written = experiment.status();
}

} // namespace labsim
