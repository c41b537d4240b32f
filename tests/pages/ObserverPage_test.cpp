// The status model through the observer page: the display rules of the status row, the
// buttons and timer by status word and activity, the pause and stop writes, and failures.
#include "tests/pages/PageFixture.h"
#include "store/CppSQLite3DB.h"
#include "webserver/ObserverPage.h"
#include "webserver/SummaryPage.h"

#include <filesystem>
#include <optional>

namespace {

using pagetest::shown;
using webserver::ObserverPage;
using webserver::SummaryPage;

// The fixture adds nothing of its own to PageFixture. A test arranges rows with run(), opens a
// page with show(), fires the page's handlers inside inSession(), and then compares controls,
// table cells, app->pendingAlert and the recorded waits. Rows meant to affect the opening must be
// changed before show(), because the page reads them as it opens.
class ObserverPageTest : public pagetest::PageFixture { };

// Names a control by its string name, which shown() looks up on the page, so that a table row can
// list any number of controls together with the text each must display.
struct Shown {
    const char* control;
    std::string text;
};

// A page that could not open an experiment: design texts, the two temperatures of the open,
// and nothing to click but Close.
void expectNoExperimentShown(const ObserverPage& page)
{
    EXPECT_EQ(page.experimentId.caption, "[not defined]");
    EXPECT_EQ(page.statusWord.caption, "[inactive]");
    EXPECT_EQ(page.activity.text, "Waiting for Service");
    EXPECT_EQ(page.completed.caption, "0% Completed");
    EXPECT_EQ(page.cassette.text, "37.0");
    EXPECT_EQ(page.cover.text, "38.0");
    EXPECT_FALSE(page.pauseButton.enabled);
    EXPECT_FALSE(page.stopButton.enabled);
    EXPECT_FALSE(page.summaryButton.enabled);
    // With the timer off, the page does not go on asking for an experiment it could not open.
    EXPECT_FALSE(page.refreshTimer.enabled);
}

} // namespace

// Slot 1 of the fixed scenario runs K1-0001; each case changes its status row first.
TEST_F(ObserverPageTest, DisplayRules)
{
    // Times are stored as day numbers counted from 30 December 1899: 39800 is 18 December 2008 and
    // the fraction .5 is noon. A value without a fraction shows the date alone, so 0, empty text
    // and text that is no number all give 12/30/99. A lone comma is read as the decimal point. In
    // '1.234,5' the comma stays and reading ends there: 1.234 is day 1 plus 0.234 of a day,
    // 20217.6 seconds, shown as 12/31/99 05:36:57.
    const struct {
        const char* what;
        std::string sql;
        // A list, because one update may set several columns that are shown in different controls.
        std::vector<Shown> expected;
    } cases[] = {
        { "decimal comma", "timestart = '39800,5'", { { "StartedLabel1", "12/18/08 12:00:00" } } },
        { "decimal point", "timestart = '39800.5'", { { "StartedLabel1", "12/18/08 12:00:00" } } },
        { "empty start converts, empty next measurement is none", "timestart = '', measureat = ''",
            { { "StartedLabel1", "12/30/99" }, { "NextIntervalLabel1", "-" } } },
        { "SQL NULL reads as empty", "timestart = NULL, timetarget = NULL, variationat = NULL",
            { { "StartedLabel1", "12/30/99" }, { "EndLabel1", "12/30/99" }, { "VariationAtLabel1", "-" } } },
        { "no-value texts",
            "timestart = '(NULL)', timetarget = '-', measureat = '(NULL)', variationat = '-', timetogo = '(NULL)',"
            " timeactive = '(NULL)', measureinterval = '', shaketype = '(NULL)', shakeduration = '',"
            " variation = '(NULL)'",
            { { "StartedLabel1", "-" }, { "EndLabel1", "-" }, { "NextIntervalLabel1", "-" },
                { "VariationAtLabel1", "-" }, { "TimeLeftLabel1", "-" }, { "ActiveLabel1", "-" },
                { "IntervalLabel1", "-" }, { "ShakeLabel1", "-" }, { "ShakeDurationLabel1", "-" },
                { "VariationYesNoLabel1", "-" } } },
        { "'-' is shown as stored where it is no rule's", "timetogo = '-', measureinterval = '-', shaketype = '-'",
            { { "TimeLeftLabel1", "-" }, { "IntervalLabel1", "-" }, { "ShakeLabel1", "-" } } },
        { "a comma beside a point stays", "timestart = '1.234,5'", { { "StartedLabel1", "12/31/99 05:36:57" } } },
        { "leading blank, time of day", "variationat = ' 39800.25'", { { "VariationAtLabel1", "12/18/08 06:00:00" } } },
        { "nonsense is day 0", "timetarget = 'soon'", { { "EndLabel1", "12/30/99" } } },
        { "beyond the calendar is shown as stored", "timetarget = '99999999'", { { "EndLabel1", "99999999" } } },
        { "activity 0", "activity = '0'", { { "MachineLabel1", "Waiting for Service" } } },
        { "activity (NULL)", "activity = '(NULL)'", { { "MachineLabel1", "Waiting for Service" } } },
        { "values as stored",
            "timetogo = '01:20:00', timeactive = '00:20:00', cassette = '--.-', cover = '38.2', shaketype = 'Linear',"
            " measureinterval = '10 min'",
            { { "TimeLeftLabel1", "01:20:00" }, { "ActiveLabel1", "00:20:00" }, { "CassetteLED1", "--.-" },
                { "CoverLED1", "38.2" }, { "ShakeLabel1", "Linear" }, { "IntervalLabel1", "10 min" },
                { "ExperimentLabel1", "K1-0001" }, { "NameEdit1", "Growth curve E. coli K-12" } } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // c.sql holds only the SET list; the WHERE clause added here confines the change to slot
        // 1's row.
        run("update xpstatus_tbl set " + c.sql + " where deviceid = '1';");
        newSession();
        const auto& page = show<ObserverPage>(int16_t { 1 });
        for (const auto& [control, text] : c.expected)
            EXPECT_EQ(shown(page, control), text) << control;
        // Restores the fixed scenario. Without it the columns set by one case would still be in
        // the row when the next case opens its page.
        freshDatabase();
    }
}

TEST_F(ObserverPageTest, ButtonsAndTimerByState)
{
    // Each row says how it differs from slot 1's opening state: running, measuring, 20 %.
    struct Case {
        // The defaults describe slot 1 untouched, so a row names only what differs. Designated
        // initializers must follow the order in which the members are declared: a new member goes
        // in at the place where the rows will name it, and moving a member means reordering the
        // rows.
        const char* what;
        // The set-up row and the status row each hold a status word. The paused and stopped cases
        // change both, so that the two rows agree.
        std::string setupSql = {}; // on slot 1's set-up row
        std::string statusSql = {}; // on slot 1's status row
        bool pause = true;
        bool stop = true;
        bool timer = true;
        const char* activityLabel = "running";
        int percent = 20;
        const char* completed = "20% Completed";
        // The waits the page asked for while it opened, in order. Only the cases shown as
        // "stopped" expect one, a single 2000.
        std::vector<long> waits = {};
    };
    // Pause needs more than the word running: shaking or waiting for service switches it off while
    // Stop stays on. Status words are case-sensitive, so 'Paused' is displayed but not treated as
    // paused. An error shows as stopped although the status word is still running. Progress must
    // be a whole number: '45.5', '' and '(NULL)' leave 0 % and the timer off, yet both buttons
    // keep their state, whereas '150' is taken as it is.
    const Case cases[] = {
        { .what = "running, measuring" },
        { .what = "running, shaking", .statusSql = "activity = 'Shaking'", .pause = false },
        { .what = "running, waiting for service", .statusSql = "activity = '0'", .pause = false },
        { .what = "paused",
            .setupSql = "status = 'paused'",
            .statusSql = "status = 'paused', activity = 'Experiment paused'",
            .pause = false,
            .activityLabel = "paused" },
        { .what = "stopped",
            .setupSql = "status = 'stopped'",
            .statusSql = "status = 'stopped', activity = 'Experiment stopped'",
            .pause = false,
            .stop = false,
            .timer = false,
            .activityLabel = "stopped",
            .waits = { 2000 } },
        { .what = "running with an error",
            .statusSql = "error = 'error'",
            .pause = false,
            .stop = false,
            .timer = false,
            .activityLabel = "stopped",
            .waits = { 2000 } },
        { .what = "a capital Paused is only shown",
            .setupSql = "status = 'Paused'",
            .statusSql = "status = 'Paused'",
            .stop = false,
            .activityLabel = "Paused" },
        { .what = "progress 45", .statusSql = "progress = '45'", .percent = 45, .completed = "45% Completed" },
        { .what = "progress beyond 100 is not limited",
            .statusSql = "progress = '150'",
            .percent = 150,
            .completed = "150% Completed" },
        { .what = "progress 45.5",
            .statusSql = "progress = '45.5'",
            .timer = false,
            .percent = 0,
            .completed = "0% Completed" },
        { .what = "empty progress",
            .statusSql = "progress = ''",
            .timer = false,
            .percent = 0,
            .completed = "0% Completed" },
        { .what = "progress (NULL)",
            .statusSql = "progress = '(NULL)'",
            .timer = false,
            .percent = 0,
            .completed = "0% Completed" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // An empty SET list would make the statement a syntax error, so a case without SQL for
        // this table skips the update.
        if (!c.setupSql.empty())
            run("update xpsetup_tbl set " + c.setupSql + " where deviceid = '1';");
        if (!c.statusSql.empty())
            run("update xpstatus_tbl set " + c.statusSql + " where deviceid = '1';");
        newSession();
        const auto& page = show<ObserverPage>(int16_t { 1 });
        EXPECT_EQ(page.pauseButton.enabled, c.pause);
        EXPECT_EQ(page.stopButton.enabled, c.stop);
        EXPECT_EQ(page.refreshTimer.enabled, c.timer);
        // The interval is the same in all cases, also where the timer is off; only enabled changes
        // with the state.
        EXPECT_EQ(page.refreshTimer.interval, 10000);
        EXPECT_EQ(page.statusWord.caption, c.activityLabel);
        EXPECT_EQ(page.progressBar.percent, c.percent);
        EXPECT_EQ(page.completed.caption, c.completed);
        // The comparison is exact, and two neighbouring cases each expect one 2000, so it relies
        // on the recorded waits starting empty for each case.
        EXPECT_EQ(waits, c.waits);
        freshDatabase();
    }
}

TEST_F(ObserverPageTest, SecureExperiments)
{
    // Where there is a set-up row, it decides, and anything but the exact text '0' counts as
    // secure: '00' does, although it is zero as a number, and so does the empty text. Without a
    // set-up row, an empty value in the status row leaves the experiment ordinary.
    const struct {
        const char* what;
        std::string sql;
        int slot;
        bool secure;
    } cases[] = {
        { "ordinary", "", 1, false },
        { "set-up row secure, status row not",
            "update xpsetup_tbl set secure = '1' where deviceid = '1';"
            "update xpstatus_tbl set secure = '0' where deviceid = '1';",
            1, true },
        { "two zeros", "update xpsetup_tbl set secure = '00' where deviceid = '1';", 1, true },
        { "empty in the set-up row", "update xpsetup_tbl set secure = '' where deviceid = '1';", 1, true },
        { "empty in the status row of a slot without set-up row",
            "delete from xpsetup_tbl where deviceid = '1'; update xpstatus_tbl set secure = '' where deviceid = '1';",
            1, false },
        { "labsim's secure slot", "", 2, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.sql.empty())
            run(c.sql);
        newSession();
        auto& page = show<ObserverPage>(static_cast<int16_t>(c.slot));
        EXPECT_EQ(session().experiment.isSecure, c.secure);
        EXPECT_EQ(page.padlock.visible, c.secure);
        // The summary button is the inverse of the padlock: a secure experiment shows the one and
        // disables the other.
        EXPECT_EQ(page.summaryButton.enabled, !c.secure);
        // A click that reaches the server anyway opens nothing for a secure experiment.
        inSession([&] { page.summaryClicked(); });
        // One page is the observer page alone; a second one is the summary page that the click
        // opened.
        EXPECT_EQ(app->pageCount(), c.secure ? 1u : 2u);
        freshDatabase();
    }
}

TEST_F(ObserverPageTest, TimerKeepsLookingAtAStoppedExperiment)
{
    // Only the status row changes and the set-up row still says running, so the "stopped" expected
    // below has to come from the status row.
    run("update xpstatus_tbl set status = 'stopped' where deviceid = '1';");
    auto& page = show<ObserverPage>(int16_t { 1 });
    EXPECT_FALSE(page.refreshTimer.enabled);

    // The browser fires a timer that was on before the experiment stopped.
    page.refreshTimer.enabled = true;
    inSession([&] { page.refreshTimerFired(); });
    // Opening a stopped experiment leaves the timer off, but the timer's own handler leaves it on,
    // so a page that was already refreshing goes on looking and can notice a later change.
    EXPECT_TRUE(page.refreshTimer.enabled);
    EXPECT_FALSE(page.pauseButton.enabled);
    EXPECT_FALSE(page.stopButton.enabled);
    EXPECT_EQ(page.statusWord.caption, "stopped");
    // One wait comes from opening the page, the other from the refresh that the timer ran.
    EXPECT_EQ(waits, (std::vector<long> { 2000, 2000 }));
}

// The row is checked by experiment id, and the two counts then rule out side effects: exactly one
// paused row means no other experiment was paused, and six rows in total mean that the row was
// updated and not added a second time.
TEST_F(ObserverPageTest, PauseWritesTheExperimentsRow)
{
    auto& page = show<ObserverPage>(int16_t { 1 });
    ASSERT_TRUE(page.pauseButton.enabled);
    inSession([&] { page.pauseClicked(); });
    EXPECT_EQ(cell("select status from xpstatus_tbl where experimentid = 'K1-0001';"), "paused");
    EXPECT_EQ(cell("select count(*) from xpstatus_tbl where status = 'paused';"), "1");
    EXPECT_EQ(cell("select count(*) from xpstatus_tbl;"), "6");
    // The pause goes to the status row only; the set-up row keeps its word, and the page still
    // shows "paused".
    EXPECT_EQ(cell("select status from xpsetup_tbl where deviceid = '1';"), "running");
    EXPECT_EQ(page.statusWord.caption, "paused");
    EXPECT_FALSE(page.pauseButton.enabled);
    EXPECT_TRUE(page.stopButton.enabled);
    EXPECT_TRUE(page.refreshTimer.enabled);
    // An update that took effect at once is not repeated, so there is no wait before a second
    // attempt, and a paused experiment has no wait of its own.
    EXPECT_TRUE(waits.empty());
}

// The page names the experiment it shows: a Stop after the slot took up another experiment, or
// after the slot was taken out of the configuration, writes nothing and says why; the page
// stays as it was.
TEST_F(ObserverPageTest, StopReachesOnlyTheExperimentThePageShows)
{
    auto& page = show<ObserverPage>(int16_t { 1 });
    ASSERT_TRUE(page.stopButton.enabled);
    // Both tables move to K1-0002, so the slot is consistent in itself and only the open page is
    // out of date.
    run("update xpsetup_tbl set experimentid = 'K1-0002' where deviceid = '1';"
        "update xpstatus_tbl set experimentid = 'K1-0002' where deviceid = '1';");
    inSession([&] { page.stopClicked(); });
    EXPECT_EQ(app->pendingAlert, "Kinetra Device 1 now holds experiment K1-0002, not K1-0001; the request was not passed on.");
    EXPECT_EQ(cell("select count(*) from xpstatus_tbl where status = 'stopped';"), "0");
    // The refused request does not refresh the page either: Stop stays enabled and the old
    // identifier stays in view.
    EXPECT_TRUE(page.stopButton.enabled);
    EXPECT_EQ(page.experimentId.caption, "K1-0001");

    app->pendingAlert.clear();
    // K1-0001 is put back first, so that the second refusal can only come from the configuration.
    // Otherwise the slot would also hold the wrong experiment and the test would not tell the two
    // reasons apart.
    run("update xpsetup_tbl set experimentid = 'K1-0001' where deviceid = '1';"
        "update xpstatus_tbl set experimentid = 'K1-0001' where deviceid = '1';"
        "update config_tbl set devicedata = replace(devicedata, '\"Kinetra 1\":1:', '\"Kinetra 1\":0:');");
    inSession([&] { page.stopClicked(); });
    EXPECT_EQ(app->pendingAlert, "Kinetra Device 1 is not available.");
    EXPECT_EQ(cell("select count(*) from xpstatus_tbl where status = 'stopped';"), "0");
}

// The configuration decides with the page's rules: a slot taken out of it while the page is open
// disables Pause and Stop at the next refresh, with the reason as their hint; put back, the
// buttons are again what the rules left them.
TEST_F(ObserverPageTest, ASlotTakenOutOfTheConfigurationTakesNoRequest)
{
    const std::string why = "Kinetra Device 1 is not available.";
    // Turns the 1 after the quoted device name into 0. The quotes and both colons are part of the
    // pattern, so only this device's entry matches. SQL's replace() returns the text unchanged
    // when nothing matches, so a different layout of devicedata would make this statement do
    // nothing without an error.
    const std::string takeOut
        = "update config_tbl set devicedata = replace(devicedata, '\"Kinetra 1\":1:', '\"Kinetra 1\":0:');";
    const std::string putBack
        = "update config_tbl set devicedata = replace(devicedata, '\"Kinetra 1\":0:', '\"Kinetra 1\":1:');";
    auto& page = show<ObserverPage>(int16_t { 1 });
    ASSERT_TRUE(page.pauseButton.enabled);
    ASSERT_TRUE(page.stopButton.enabled);

    run(takeOut);
    inSession([&] { page.refreshTimerFired(); });
    for (const webframework::Button* button : { &page.pauseButton, &page.stopButton }) {
        EXPECT_FALSE(button->enabled) << button->name();
        EXPECT_EQ(button->hint, why) << button->name();
    }
    // The timer must stay on, since it is the next refresh that finds the slot put back and
    // enables the buttons again.
    EXPECT_TRUE(page.refreshTimer.enabled);
    EXPECT_EQ(page.experimentId.caption, "K1-0001");
    // A click sent anyway is refused by the lab's commands, and writes nothing.
    inSession([&] { page.stopClicked(); });
    EXPECT_EQ(app->pendingAlert, why);
    EXPECT_EQ(cell("select count(*) from xpstatus_tbl where status = 'stopped';"), "0");

    run(putBack);
    inSession([&] { page.refreshTimerFired(); });
    EXPECT_TRUE(page.pauseButton.enabled);
    EXPECT_TRUE(page.stopButton.enabled);
    // The hint has to be cleared along with enabling the button, or a usable button would still
    // say that the device is not available.
    EXPECT_EQ(page.stopButton.hint, "");

    // A page opened on a slot that is out already shows the same.
    run(takeOut);
    // A new session makes the page read the configuration while opening, a different path from the
    // refresh of a page that is already open.
    newSession();
    auto& opened = show<ObserverPage>(int16_t { 1 });
    EXPECT_FALSE(opened.pauseButton.enabled);
    EXPECT_FALSE(opened.stopButton.enabled);
    EXPECT_EQ(opened.stopButton.hint, why);
}

TEST_F(ObserverPageTest, StopInsertsAStatusRowWhenThereIsNone)
{
    // Only the status row goes. The set-up row stays and still gives the page an experiment to
    // show and to stop.
    run("delete from xpstatus_tbl where deviceid = '3';");
    auto& page = show<ObserverPage>(int16_t { 3 });
    inSession([&] { page.stopClicked(); });

    EXPECT_EQ(cell("select count(*) from xpstatus_tbl where deviceid = '3';"), "1");
    // Identifier and name are those of the slot's experiment, and the three times to go, to end
    // and active are a dash. What only a running experiment would know is the literal text (NULL).
    // The error column expects <NULL>, which is a different value from that text; the two must not
    // be interchanged.
    const std::vector<std::pair<const char*, std::string>> columns {
        { "experimentid", "K3-0001" },
        { "experimentname", "Antibiotic MIC screen" },
        { "status", "stopped" },
        { "activity", "Waiting for Service" },
        { "timetogo", "-" },
        { "timetarget", "-" },
        { "timeactive", "-" },
        { "timestart", "(NULL)" },
        { "progress", "(NULL)" },
        { "cassette", "(NULL)" },
        { "cover", "(NULL)" },
        { "twofilters", "0" },
        { "secure", "0" },
        { "error", "<NULL>" },
    };
    for (const auto& [column, value] : columns)
        EXPECT_EQ(cell(std::string("select ") + column + " from xpstatus_tbl where deviceid = '3';"), value) << column;
    EXPECT_EQ(cell("select summary from xpstatus_tbl where deviceid = '3';"),
        cell("select summary from xpsetup_tbl where deviceid = '3';"));

    // The refresh inside the stop reads the new row and ends at its progress of "(NULL)",
    // before the wait of a stopped experiment.
    EXPECT_FALSE(page.pauseButton.enabled);
    EXPECT_FALSE(page.stopButton.enabled);
    EXPECT_FALSE(page.refreshTimer.enabled);
    EXPECT_EQ(page.statusWord.caption, "stopped");
    EXPECT_EQ(page.activity.text, "Waiting for Service");
    EXPECT_TRUE(waits.empty());
}

// The running values left in the session by another slot's page are not this experiment's.
TEST_F(ObserverPageTest, InsertedRowCarriesNoOtherExperimentsValues)
{
    // Slot 1's page is opened and closed first so that its start time, progress and temperatures
    // are left in the session. There is no newSession() between the two pages on purpose: it would
    // remove the leftovers this test depends on.
    run("delete from xpstatus_tbl where deviceid = '3';");
    auto& first = show<ObserverPage>(int16_t { 1 });
    inSession([&] { first.closeClicked(); });
    app->collectReleasedPages();
    auto& page = show<ObserverPage>(int16_t { 3 });
    inSession([&] { page.stopClicked(); });
    for (const char* column : { "timestart", "progress", "cassette", "cover" })
        EXPECT_EQ(cell(std::string("select ") + column + " from xpstatus_tbl where deviceid = '3';"), "(NULL)")
            << column;
    // The stop for slot 3 must not reach the experiment that the session held before.
    EXPECT_EQ(cell("select status from xpstatus_tbl where deviceid = '1';"), "running");
}

// A slot without any experiment row must not show, nor act on, the experiment read last.
TEST_F(ObserverPageTest, SlotWithoutExperiment)
{
    // Building the device list reads the slots one after another and leaves the last experiment,
    // K6-0001, in the session. The assertion on it guards the test's premise: without a leftover
    // experiment, an empty page for slot 7 would prove nothing.
    std::vector<std::string> list;
    ASSERT_TRUE(inSession([&] { return session().directory.buildDeviceList(list); }));
    ASSERT_EQ(session().experiment.experimentId, "K6-0001");
    expectNoExperimentShown(show<ObserverPage>(int16_t { 7 }));
}

TEST_F(ObserverPageTest, MissingDatabaseFile)
{
    // The file goes before the page is opened, so it is the opening itself that has to cope; a
    // file that goes later is tested separately below.
    std::filesystem::remove(store::databasePath());
    expectNoExperimentShown(show<ObserverPage>(int16_t { 1 }));
}

namespace {

// What the user sees of the request state: the status word, both buttons, the refresh.
std::string requestState(const ObserverPage& page)
{
    // Puts four controls into one string so that a single comparison shows any change: "running
    // pause stop refreshing" for an untouched page, "paused stop refreshing" after a pause. The
    // parentheses are needed because ?: binds more weakly than +.
    return page.statusWord.caption + (page.pauseButton.enabled ? " pause" : "") + (page.stopButton.enabled ? " stop" : "")
        + (page.refreshTimer.enabled ? " refreshing" : "");
}

} // namespace

// A request that cannot be passed on is told to the user and leaves the page exactly as it
// was, never shown as done; the refresh still absorbs the missing file.
TEST_F(ObserverPageTest, FileGoneAfterOpeningFailsTheRequestsAndKeepsRefreshing)
{
    auto& page = show<ObserverPage>(int16_t { 1 });
    // Fixes the starting state, so that the same string after each failed request means that
    // nothing on the page moved.
    ASSERT_EQ(requestState(page), "running pause stop refreshing");
    std::filesystem::remove(store::databasePath());
    inSession([&] { page.pauseClicked(); });
    EXPECT_EQ(app->pendingAlert, "Can't find the database file! The request was not passed on.");
    EXPECT_EQ(requestState(page), "running pause stop refreshing");
    // Stop is expected to give the same text as Pause. If the alert were left in place, the next
    // check would pass even if Stop had said nothing.
    app->pendingAlert.clear();
    inSession([&] { page.stopClicked(); });
    EXPECT_EQ(app->pendingAlert, "Can't find the database file! The request was not passed on.");
    EXPECT_EQ(requestState(page), "running pause stop refreshing");
    page.refreshTimer.enabled = true;
    inSession([&] { page.refreshTimerFired(); });
    EXPECT_TRUE(page.refreshTimer.enabled); // switched off by the refresh, on again by the timer
    EXPECT_TRUE(waits.empty());
    // SQLite by default creates a database file that is missing when it is opened; neither the
    // requests nor the refresh may leave such an empty file behind.
    EXPECT_FALSE(std::filesystem::exists(store::databasePath()));
}

// The experiment's row goes between the check and the update: the write is repeated once.
TEST_F(ObserverPageTest, WriteThatChangedNoRowIsRepeated)
{
    auto& page = show<ObserverPage>(int16_t { 1 });
    // The trigger makes the first update change nothing. With attempts empty it inserts a row, and
    // raise(ignore) then abandons the update without an error and without undoing that insert. The
    // second update finds a count of 1, so the trigger's condition is false and the write goes
    // through. It is created after the page has opened, so the pause makes the first attempt.
    run("create table attempts (n integer);"
        "create trigger first_update_lost before update on xpstatus_tbl"
        " when (select count(*) from attempts) = 0"
        " begin insert into attempts values (1); select raise(ignore); end;");
    inSession([&] { page.pauseClicked(); });
    // A single 500 means one pause between two attempts, so the write was repeated exactly once.
    EXPECT_EQ(waits, (std::vector<long> { 500 }));
    EXPECT_EQ(cell("select status from xpstatus_tbl where deviceid = '1';"), "paused");
    EXPECT_EQ(page.statusWord.caption, "paused");
}

// Another connection holds the write lock past the busy wait: the pause fails as a whole.
TEST_F(ObserverPageTest, PauseOnALockedDatabaseWritesNothing)
{
    auto& page = show<ObserverPage>(int16_t { 1 });
    // Kept in an optional so that the connection can be closed in the middle of the test, before
    // the table is read back.
    std::optional<store::CppSQLite3DB> holder;
    holder.emplace();
    holder->openDatabase(store::databasePath());
    // An immediate transaction takes SQLite's write lock at once, without having written anything.
    // Other connections can still read, so it is the pause's write that runs into the lock.
    holder->runStatement("begin immediate transaction;");

    inSession([&] { page.pauseClicked(); });
    // Only the beginning is compared, because SQLite's own message follows the error code.
    EXPECT_TRUE(app->pendingAlert.starts_with("The database is busy; the request was not passed on. Try again.\n"
                                              "SQLITE_BUSY[5]: "))
        << app->pendingAlert;
    EXPECT_EQ(requestState(page), "running pause stop refreshing");
    // The session's copy of the experiment has to stay at running as well, not just the controls,
    // or a later step could work from a pause that was never written.
    EXPECT_EQ(session().experiment.status, "running");
    holder.reset(); // rolls back and lets go

    EXPECT_EQ(cell("select count(*) from xpstatus_tbl where status <> 'running';"), "0");
    EXPECT_EQ(cell("select count(*) from xpstatus_tbl;"), "6");
    // A busy database is reported to the user at once and does not lead to the wait and second
    // attempt that follow an update without effect.
    EXPECT_TRUE(waits.empty());
}

TEST_F(ObserverPageTest, SummaryPageAndBack)
{
    auto& page = show<ObserverPage>(int16_t { 1 });
    inSession([&] { page.summaryClicked(); });
    // The cast gives null when the active page is of another type, and the assertion ends the test
    // before the pointer is used.
    auto* summary = dynamic_cast<SummaryPage*>(app->activePage());
    ASSERT_NE(summary, nullptr);
    EXPECT_EQ(summary->IWSummaryMemo1.lines,
        (std::vector<std::string> { "Experiment: Growth curve E. coli K-12", "Identifier: K1-0001",
            "Plate: 96 wells, lid on", "Filter: 600 nm", "Measurement interval: 10 min", "Duration: 01:40:00",
            "Shaking: Linear, 30 s", "Temperature: 37.0 C" }));
    EXPECT_TRUE(summary->IWSummaryMemo1.readOnly);

    inSession([&] { summary->IWbtnCloseClick(); });
    app->collectReleasedPages();
    // Comparing addresses shows that closing the summary returns to the same observer page object,
    // not to a new one opened on the slot.
    EXPECT_EQ(app->activePage(), &page);
    inSession([&] { page.closeClicked(); });
    app->collectReleasedPages();
    EXPECT_EQ(app->pageCount(), 0u);
}
