// The living side of the outside application: experiments on the slots of the demo
// configuration that progress, measure, keep their temperatures, end or fail, and answer the
// pause and stop requests that the web server writes into xpstatus_tbl. Every write runs in
// an exclusive transaction, as the real application's do, so the web server meets the same
// locks it would meet beside it.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace labsim {

enum class Scenario {
    Live, // the wall clock; ended experiments begin anew after a hold and paused ones resume
    Fixed, // a clock that starts at kFixedStart and moves one minute per tick; nothing restarts
};

// 18 December 2008, 12:00.
inline constexpr double kFixedStart = 39800.5;

// Live: how long an experiment that completed or failed stays on its slot before the next one
// begins, so that a visitor who comes to the demo late still finds both states.
inline constexpr double kEndedHoldSeconds = 1800;

// The local time now as a day number: days since 30 December 1899, the time of day as
// fraction, without a time zone (the web server shows it as it stands).
double dayNumberNow();
// The decimal text of a day number to a tenth of a second, without trailing zeros; with a
// comma as decimal separator when asked, as some of the application's rows carry it.
std::string dayNumberText(double day, bool comma);

class ExperimentRun {
public:
    // The steady clock that the live scenario follows; tests pass their own to move time on
    // without waiting.
    using SteadyNow = std::function<std::chrono::steady_clock::time_point()>;

    // endedHoldSeconds: live, how long a completed or failed experiment stays before the
    // next one; steadyNow: empty for std::chrono::steady_clock.
    ExperimentRun(std::string databasePath, Scenario scenario, double endedHoldSeconds = kEndedHoldSeconds,
        SteadyNow steadyNow = {});
    ExperimentRun(const ExperimentRun&) = delete;
    ExperimentRun& operator=(const ExperimentRun&) = delete;
    ~ExperimentRun();

    // Replaces every experiment row with the opening state of the slots.
    void begin();
    // Advances every experiment to the clock's time, takes up the requests found in
    // xpstatus_tbl and writes the rows. A failure (a lock held past the busy wait) writes
    // nothing; the next tick writes the state reached and takes up the same requests.
    // Throws std::runtime_error when the database file has gone: sqlite would make a new one.
    void tick();

    // The clock's time as a day number.
    double now() const;
    // Identifier of the slot's current experiment; empty for a slot without one.
    std::string experimentId(int slot) const;

    struct Experiment; // one slot's experiment, defined with the code that drives it

private:
    double clockSeconds() const; // since begin
    void write(bool replaceAll);

    std::string databasePath_;
    Scenario scenario_;
    double endedHoldSeconds_;
    SteadyNow steadyNow_;
    double startDay_; // day number of clock second 0
    std::chrono::steady_clock::time_point startTime_; // live: the moment of clock second 0
    long ticks_ = 0; // since begin
    double lastSeconds_ = 0; // clock time of the last tick
    std::vector<Experiment> experiments_; // one per slot that has one, in slot order
};

} // namespace labsim
