// A slot's rows read as one typed reading: its state, its values beside the texts the lab
// wrote, and the Pause and Stop that a page opened on it now would offer, with the reason for
// each refusal. The cases are the rows on which the overview, the API and the observer page
// once disagreed.
#include "labmodel/SlotReading.h"
#include "tests/support/SampleRows.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <optional>
#include <string>

using labfile::SetupRow;
using labfile::StatusRow;
using labmodel::SlotRows;
using labmodel::SlotState;

namespace {

SlotRows withStatus(const std::function<void(StatusRow&)>& change)
{
    SlotRows rows { 1, true, std::nullopt, testsupport::runningStatusRow() };
    change(*rows.status);
    return rows;
}

// Adds a set-up row with the same experiment id but a status word of its own, so a case can let
// the two rows disagree: withSetup("stopped", ...) leaves the status row at "running". The last
// field is the secure flag.
SlotRows withSetup(const std::string& status, const std::function<void(StatusRow&)>& change)
{
    SlotRows rows = withStatus(change);
    rows.setup = SetupRow { "K1-0001", "Growth curve", status, "", "0", "0" };
    return rows;
}

} // namespace

TEST(SlotReading, StateAndRequestsAsAnObserverPageOpenedNowShowsThem)
{
    const auto set = [](std::string StatusRow::*column, const char* text) {
        return [column, text](StatusRow& row) { row.*column = text; };
    };
    const struct {
        const char* what;
        SlotRows rows;
        SlotState state;
        bool pause;
        bool stop;
        const char* pauseWhy; // the start of the reason, when refused
        const char* stopWhy;
    } cases[] = {
        { "not available, whatever its rows say", SlotRows { 8, false, std::nullopt, testsupport::runningStatusRow() },
            SlotState::unavailable, false, false, "Kinetra Device 8 is not available.",
            "Kinetra Device 8 is not available." },
        { "no experiment", SlotRows { 7, true, std::nullopt, std::nullopt }, SlotState::none, false, false,
            "Kinetra Device 7 has no experiment.", "Kinetra Device 7 has no experiment." },
        { "running and measuring", withStatus([](auto&) {}), SlotState::running, true, true, "", "" },
        { "running between measurements", withStatus(set(&StatusRow::activity, "Incubating")), SlotState::running,
            false, true, "The instrument takes a pause only while it measures; its activity now: \"Incubating\".", "" },
        { "no activity reported", withStatus(set(&StatusRow::activity, "0")), SlotState::running, false, true,
            "The instrument takes a pause only while it measures; its activity now: \"Waiting for Service\".", "" },
        { "paused", withStatus(set(&StatusRow::status, "paused")), SlotState::paused, false, true,
            "The experiment is paused already.", "" },
        { "stopped", withStatus(set(&StatusRow::status, "stopped")), SlotState::stopped, false, false,
            "The experiment has stopped.", "The experiment has stopped." },
        { "an error ends it, whatever the word", withStatus(set(&StatusRow::error, "error")), SlotState::failed, false,
            false, "The experiment ended in an error.", "The experiment ended in an error." },
        { "an error column of 0 marks none", withStatus(set(&StatusRow::error, "0")), SlotState::running, true, true,
            "", "" },
        { "a finished experiment", withStatus(set(&StatusRow::status, "completed")), SlotState::finished, true, false,
            "", "The experiment is \"completed\"" },
        { "another word at 100 percent", withStatus([](auto& row) {
             row.status = "ended";
             row.progress = "100";
             row.activity = "Idle";
         }),
            SlotState::finished, false, false, "The experiment is \"ended\" and cannot be paused.",
            "The experiment is \"ended\" and cannot be stopped." },
        // The page opens on the set-up row's word and refreshes from the status row.
        { "set-up stopped, status running", withSetup("stopped", [](auto&) {}), SlotState::running, true, false, "",
            "The experiment has stopped." },
        { "words are exact: Running is not running", withStatus(set(&StatusRow::status, "Running")), SlotState::other,
            true, false, "", "The experiment is \"Running\"" },
        { "a set-up row alone", SlotRows { 3, true, SetupRow { "K3", "n", "running", "", "0", "0" }, {} },
            SlotState::running, false, true, "The instrument has not reported on this experiment yet.", "" },
        // A progress that is no whole number ends the page's refresh before its status rules.
        { "an unreadable progress keeps the open's buttons",
            withSetup("running",
                [](auto& row) {
                    row.status = "stopped";
                    row.progress = "(NULL)";
                }),
            SlotState::stopped, true, true, "", "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto reading = labmodel::readingOf(c.rows);
        EXPECT_EQ(reading.state, c.state);
        EXPECT_EQ(reading.actions.pause.allowed, c.pause);
        EXPECT_EQ(reading.actions.stop.allowed, c.stop);
        EXPECT_TRUE(reading.actions.pause.reason.starts_with(c.pauseWhy)) << reading.actions.pause.reason;
        EXPECT_TRUE(reading.actions.stop.reason.starts_with(c.stopWhy)) << reading.actions.stop.reason;
        EXPECT_EQ(reading.actions.pause.reason.empty(), c.pause);
        EXPECT_EQ(reading.actions.stop.reason.empty(), c.stop);
    }
}

// Two readings, one of ordinary columns and one of awkward ones. A text that cannot be read as a
// value must give an empty value, never a zero, and the text stays available beside it.
TEST(SlotReading, ValuesBesideTheTextsTheLabWrote)
{
    const auto entry = labmodel::readingOf(withStatus([](auto&) {}));
    EXPECT_EQ(entry.progress.value, 45);
    EXPECT_EQ(entry.nextMeasurement.value, std::nullopt); // "-" holds no value
    EXPECT_EQ(entry.nextMeasurement.text, std::nullopt);
    // 1 hour and 20 minutes: 3600 + 1200 = 4800 seconds.
    EXPECT_EQ(entry.timeRemaining.value, 4800);
    EXPECT_EQ(entry.timeActive.value, 360005); // hours run past a day
    // Exact comparison of doubles works because the text and the literal 38.2 both convert to the
    // nearest double, with no arithmetic in between.
    EXPECT_EQ(entry.cover.value, 38.2);
    EXPECT_EQ(entry.cassette.value, 37.1); // a decimal comma
    EXPECT_EQ(entry.cassette.text, "37,1");
    EXPECT_EQ(entry.shaking, "Orbital");
    EXPECT_EQ(entry.shakeDuration, "30 s");
    EXPECT_EQ(entry.variation, "None");
    EXPECT_EQ(entry.error, std::nullopt); // "0" is no error
    EXPECT_FALSE(entry.secure); // "(NULL)" in the status row is not secure
    // Day 39800 is 18 December 2008 and the half is noon. Just the start is compared, because the
    // offset that follows depends on the time zone of the machine running the test.
    EXPECT_TRUE(entry.startTime.value->starts_with("2008-12-18T12:00:00"));
    EXPECT_TRUE(entry.endTime.value->starts_with("2008-12-19T00:00:00"));

    const auto odd = labmodel::readingOf(withStatus([](auto& row) {
        row.progress = "(NULL)";
        row.cover = "37.0 "; // a trailing blank, as the observer shows it
        row.cassette = "--.-";
        row.timeToGo = "1 d 02:00:00";
        row.timeActive = "2h 30min";
        row.timeStart = "";
        row.activity = "0";
        row.error = "error";
        row.alert = "Lid open";
    }));
    EXPECT_EQ(odd.progress.value, std::nullopt);
    // The trailing blank does not spoil the number, and the text keeps it. "--.-" in the next
    // column has no number in it, so there just the text remains.
    EXPECT_EQ(odd.cover.value, 37.0);
    EXPECT_EQ(odd.cover.text, "37.0 ");
    EXPECT_EQ(odd.cassette.value, std::nullopt);
    EXPECT_EQ(odd.cassette.text, "--.-");
    // One day and two hours: 86400 + 7200 = 93600 seconds.
    EXPECT_EQ(odd.timeRemaining.value, 93600);
    EXPECT_EQ(odd.timeRemaining.text, "1 d 02:00:00");
    // The form with units is read too: 2 * 3600 + 30 * 60 = 9000 seconds.
    EXPECT_EQ(odd.timeActive.value, 9000);
    EXPECT_EQ(odd.startTime.value, std::nullopt);
    EXPECT_EQ(odd.activity, "Waiting for Service");
    EXPECT_EQ(odd.error, "error");
    EXPECT_EQ(odd.alert, "Lid open");

    // No rounding: the value is the text's.
    EXPECT_EQ(labmodel::readingOf(withStatus([](auto& row) { row.cover = "38.25"; })).cover.value, 38.25);
}

// The same flag text can mean different things in the two rows: empty is secure in the set-up row
// but ordinary in the status row.
TEST(SlotReading, SecureAsTheObserverPageReadsIt)
{
    // Passing nullopt leaves the set-up row out, so the status row's flag decides. With a set-up
    // row its flag wins, even against a "0" in the status row.
    const auto secure = [](std::optional<std::string> setupFlag, std::string statusFlag) {
        SlotRows rows = withStatus([&statusFlag](auto& row) { row.secure = statusFlag; });
        if (setupFlag)
            rows.setup = SetupRow { "K1-0001", "Growth curve", "running", "", "0", *setupFlag };
        return labmodel::readingOf(rows).secure;
    };
    EXPECT_TRUE(secure("00", "0")); // only "0" is ordinary
    EXPECT_TRUE(secure("", "0")); // an empty set-up flag is secure
    EXPECT_TRUE(secure("1", "0")); // the set-up row's flag stands
    EXPECT_FALSE(secure(std::nullopt, "")); // an empty status flag reads as "0"
    EXPECT_FALSE(secure(std::nullopt, "(NULL)"));
    EXPECT_TRUE(secure(std::nullopt, "1"));
}

TEST(SlotReading, TheExperimentOfARequestIsTheOneThePageShows)
{
    // The set-up row keeps K1-0001 while the status row moves on to K1-0002, so the result shows
    // which row was used. Removing the status row must fall back to the other id.
    SlotRows rows = withSetup("running", [](auto& row) { row.experimentId = "K1-0002"; });
    EXPECT_EQ(labmodel::experimentOf(rows), "K1-0002"); // the status row's, as the refresh shows it
    rows.status.reset();
    EXPECT_EQ(labmodel::experimentOf(rows), "K1-0001");
    EXPECT_EQ(labmodel::readingOf(rows).experimentId, "K1-0001");
}

#ifndef _WIN32
// The lab's local times carry the server's offset of that day, summer time included.
TEST(SlotReading, LabTimesCarryTheOffsetOfTheirDay)
{
    // The text is copied before setenv, which may invalidate the pointer that getenv returned. The
    // pointer itself is later used just to tell an unset TZ from an empty one.
    const char* before = std::getenv("TZ");
    const std::string saved = before ? before : "";
    ::setenv("TZ", "Europe/Berlin", 1);
    ::tzset();
    // Both readings are made while Berlin time is in force. They hold finished texts, so the zone
    // can be restored before they are compared and does not leak into later tests.
    const auto winter = labmodel::readingOf(withStatus([](auto&) {}));
    const auto summer = labmodel::readingOf(withStatus([](auto& row) { row.timeTarget = "39980.25"; }));
    if (before)
        ::setenv("TZ", saved.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
    EXPECT_EQ(winter.startTime.value, "2008-12-18T12:00:00+01:00");
    // 39980.25 is 180 days after 18 December 2008, thus 16 June 2009, and a quarter of a day is
    // 06:00. Summer time makes the offset +02:00, though the start of the same row lies in winter.
    EXPECT_EQ(summer.endTime.value, "2009-06-16T06:00:00+02:00");
}
#endif
