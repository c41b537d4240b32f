// What the server keeps in its own database: the file survives a restart, a damaged or newer
// file is refused and left as it is, old rows are pruned; the recorder turns the poller's
// changes into history and events (also across a restart), and sees when the outside
// application takes up a Pause.
#include "history/LabRecorder.h"
#include "history/StateDatabase.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using history::HistoryPoint;
using history::LabEvent;
using history::LabRecorder;
using history::StateDatabase;
using history::StateDatabaseError;
using history::TrailEntry;
using labmodel::SlotState;
using poller::SlotSnapshot;
using Clock = std::chrono::system_clock;

namespace {

// The progress goes in twice, as text and as number: 50 gives "50.000000" and 50. Recording::poll
// builds the digest from the text, so two calls with different progress count as a change of the
// rows.
SlotSnapshot running(int slot, const std::string& id, double progress)
{
    SlotSnapshot entry;
    entry.slot = slot;
    entry.available = true;
    entry.experimentId = id;
    entry.name = "Growth curve";
    entry.status = "running";
    entry.state = SlotState::running;
    entry.progress = { std::to_string(progress), progress };
    entry.activity = "Measuring";
    return entry;
}

// An available slot without an experiment: the id, name and status stay unset, which is not the
// same as empty text. Poll turns them into empty parts of the digest.
SlotSnapshot empty(int slot)
{
    SlotSnapshot entry;
    entry.slot = slot;
    entry.available = true;
    entry.state = SlotState::none;
    return entry;
}

// The entry is taken by value, so a shared snapshot such as "run" can be the base of many cases
// without being changed. State and status text are set together, because the recorder stores both.
SlotSnapshot with(SlotSnapshot entry, SlotState state, const std::string& status)
{
    entry.state = state;
    entry.status = status;
    return entry;
}

// Runs SQL on a file with a connection of its own.
void execute(const std::string& path, const std::string& sql)
{
    // ASSERT_EQ needs a void function and leaves just this one when it fails; the calling test
    // goes on with the file as it is.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    const int result = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    // The text is copied before sqlite3_free gives the buffer back, and the connection is closed
    // before the result is asserted, so a failing statement leaves no open handle on the file.
    const std::string message = error ? error : "";
    sqlite3_free(error);
    sqlite3_close(db);
    ASSERT_EQ(result, SQLITE_OK) << message;
}

// The first column of the first row of a query on a file with a connection of its own.
std::int64_t scalar(const std::string& path, const std::string& sql)
{
    sqlite3* db = nullptr;
    sqlite3_stmt* statement = nullptr;
    // -1 stands for a file that cannot be opened, a query that does not compile and a query
    // without a row, so a caller must expect some other value.
    std::int64_t value = -1;
    if (sqlite3_open(path.c_str(), &db) == SQLITE_OK
        && sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK && sqlite3_step(statement) == SQLITE_ROW)
        value = sqlite3_column_int64(statement, 0);
    // The statement goes first, since sqlite3_close refuses a connection that still has
    // statements. Both calls accept the null pointers left by an earlier step that failed.
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return value;
}

// A recorder over a database, fed by hand as the poller would feed it.
struct Recording {
    explicit Recording(StateDatabase& database)
        : store(history::StateStore::holding(database))
        , recorder(store, [this](const LabEvent& event) { events.push_back(event.event); })
    {
    }
    // Over a store that opens the database as the opener lets it, trying again at every use.
    explicit Recording(history::StateStore::Opener opener)
        : store(std::move(opener), "state.sqlite", 0ms)
        , recorder(store, [this](const LabEvent& event) { events.push_back(event.event); })
    {
    }
    // Plays one successful read. Slots that are not passed stay at their defaults in the snapshot
    // and are missing from the changed list, so a test passes just the slots whose rows are to
    // count as changed.
    void poll(const std::vector<SlotSnapshot>& slots)
    {
        auto snapshot = std::make_shared<poller::Snapshot>();
        snapshot->read = true;
        snapshot->readBegan = snapshot->readAt = Clock::now();
        std::vector<int> changed;
        // Each slot is copied because its fingerprint is filled in here; the test's own snapshot
        // keeps none.
        for (SlotSnapshot slot : slots) {
            // The rows' digest, as the poller makes it: here of the values the test sets.
            slot.fingerprint = slot.experimentId.value_or("") + "|" + slot.status.value_or("") + "|"
                + slot.progress.text.value_or("") + "|" + slot.activity.value_or("");
            // Slots count from 1 and the array from 0: slot 3 is stored at index 2. A slot number
            // below 1 would index outside the array.
            snapshot->slots[static_cast<std::size_t>(slot.slot - 1)] = slot;
            changed.push_back(slot.slot);
        }
        recorder.polled(snapshot, changed);
    }
    // The order of these members matters. The recorder is built from the store and its callback
    // writes to events, so both must be constructed before it and destroyed after it.
    std::vector<std::string> events;
    history::StateStore store;
    LabRecorder recorder;
};

} // namespace

// Writes one row of each kind, closes the database, and reads everything back through a second
// object, so nothing can come from memory.
TEST(StateDatabase, KeepsHistoryTrailAndOutboxAcrossOpenings)
{
    testsupport::TempDir dir;
    const std::string path = dir.file("state.sqlite");
    // A fixed instant with 250 ms in it: the comparison of all[0].at below would fail if storing
    // cut times to whole seconds.
    const auto at = Clock::time_point(std::chrono::milliseconds(1'800'000'000'250));
    {
        // The block's end destroys this object and so closes the file before it is opened again
        // below.
        StateDatabase database(path);
        HistoryPoint point;
        point.at = at;
        point.experimentId = "K1-0001";
        point.state = "running";
        point.progress = 45.5;
        point.activity = "Measuring";
        database.record(1, point);
        // The same point is reused with a later time and another experiment, which gives slot 1 a
        // history of two experiments, ten seconds apart.
        point.at = at + 10s;
        point.experimentId = "K1-0002";
        database.record(1, point);
        // A request that was passed on and has no take-up time, so it counts as open after the
        // reopening. The actor carries both an account and a token, to show that neither is lost.
        database.addRequest({ 0, 1, "K1-0002", "paused", at, { "account", "ann", 7, 3, "wall", "" }, "127.0.0.1", "api", true,
            "passed on", {}, {} });
        // No attempts so far and the next one due at "at" itself: due(at) further down must return
        // it, so the limit is inclusive.
        database.enqueue({ 0, "webhook", "finished", "{}", at, 0, at });
    }
    StateDatabase database(path);
    const auto all = database.history(1, at - 1h, at + 1h);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].at, at);
    EXPECT_EQ(all[0].progress, 45.5);
    // Cover was never set. It has to come back as no value, not as 0, which would be a real
    // measurement.
    EXPECT_FALSE(all[0].cover);
    EXPECT_EQ(all[0].activity, "Measuring");
    // Without an experiment the range holds both points of the slot; with one it is narrowed to
    // that experiment's single point.
    EXPECT_EQ(database.history(1, at - 1h, at + 1h, "K1-0002").size(), 1u);
    EXPECT_TRUE(database.history(2, at - 1h, at + 1h).empty());
    // The last point is the slot's newest, whichever experiment it belongs to: K1-0002 at ten
    // seconds after "at".
    EXPECT_EQ(database.lastPoint(1)->experimentId, "K1-0002");
    ASSERT_EQ(database.openRequests().size(), 1u);
    // Who asked comes back whole: the person's kind and id, the token's id and name.
    const labmodel::ActorRecord actor = database.openRequests()[0].actor;
    EXPECT_EQ(labmodel::actorText(actor), "ann with the token wall");
    EXPECT_EQ(std::tie(actor.kind, actor.accountId, actor.tokenId), std::make_tuple(std::string("account"), 7L, 3L));
    ASSERT_EQ(database.due(at).size(), 1u);

    // Pruning drops what is older, but never a notification still to be sent.
    database.takenUp(database.openRequests()[0].id, at + 1s);
    // The limit lies an hour after "at", so both history points, the request and the queued
    // notification are all older than it.
    database.prune(at + 1h);
    EXPECT_TRUE(database.history(1, at - 1h, at + 1h).empty());
    EXPECT_TRUE(database.trail(1).empty());
    // The notification has no sent time yet, so its age does not count and it is still due.
    EXPECT_EQ(database.due(at + 2h).size(), 1u);
}

// Every case makes a file, keeps a copy of its bytes, and expects the constructor to throw with
// the case's own reason and the advice to move the file away. Afterwards the bytes must be the
// same, so the checks have to come before anything is written.
TEST(StateDatabase, RefusesADamagedForeignOrNewerFileAndLeavesIt)
{
    testsupport::TempDir dir;
    const struct {
        const char* what;
        std::function<void(const std::string&)> make;
        // A fragment to look for in the exception's text, not the whole message.
        const char* message;
    } cases[] = {
        { "not a database", [](const std::string& path) { testsupport::writeFile(path, std::string(8192, 'x')); },
            "not a database" },
        { "a newer schema",
            [](const std::string& path) {
                // The file carries the server's own application id, the value that the upgrade
                // test below reads back. That leaves the version, 8, as the reason for the
                // refusal.
                execute(path, "create table history (x); pragma user_version = 8; pragma application_id = 1348824172;");
            },
            "is of version 8, newer than this server's " },
        { "another program's file, its tables in the way of ours",
            [](const std::string& path) { execute(path, "create table history (slot, note); insert into history values (1, 'x');"); },
            "not this server's" },
        { "another program's file, tables of its own",
            [](const std::string& path) { execute(path, "create table samples (id, value); insert into samples values (1, 2.5);"); },
            "another program's: it holds tables (samples) but not this server's mark" },
        { "another program's file that looks like ours of version 5",
            [](const std::string& path) { execute(path, "create table samples (id); pragma user_version = 5;"); },
            "another program's" },
        { "another program's mark",
            [](const std::string& path) { execute(path, "pragma application_id = 42; create table history (x);"); },
            "its application id is 42" },
        { "a damaged page",
            [](const std::string& path) {
                // The page size has to be set before the first table is made. The blob of 50000
                // bytes then spreads over about fifty pages, so the file is far longer than the
                // range overwritten below.
                execute(path, "pragma page_size = 1024; create table t (x); insert into t values (randomblob(50000));");
                std::string bytes = testsupport::readFile(path);
                // With pages of 1024 bytes, this range begins near the end of page 3 (bytes 2048
                // to 3071) and ends in page 9. Page 1 with the header and the schema stays whole,
                // so the file still looks like a database and the damage shows just when the later
                // pages are examined.
                for (std::size_t i = 3000; i < 9000; ++i)
                    bytes[i] = static_cast<char>(0xA5);
                testsupport::writeFile(path, bytes);
            },
            "damaged" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.file(std::string(c.what) + ".sqlite");
        c.make(path);
        // Read after the file is made and before it is opened, so that the comparison below covers
        // exactly what the constructor does.
        const std::string before = testsupport::readFile(path);
        try {
            StateDatabase database(path);
            // Reached just when the constructor accepts the file; the failure is noted and the
            // loop goes on to the checks of the bytes.
            ADD_FAILURE() << "opened";
        } catch (const StateDatabaseError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("move the file away"), std::string::npos) << e.what();
        }
        // Compared inside EXPECT_TRUE, so that a failure prints the short message and not two
        // whole binary files.
        EXPECT_TRUE(testsupport::readFile(path) == before) << "the file was changed";
        // Changing the journal mode would write to the file's header, so it must wait until the
        // file is accepted.
        EXPECT_FALSE(std::filesystem::exists(path + "-wal")) << "switched to WAL";
    }
}

// The counterpart of the refusals above: no application id here either, but the tables are the
// server's own, so the file is taken over, upgraded and marked.
TEST(StateDatabase, BringsAnOlderFileOfOursToThisVersionAndMarksIt)
{
    testsupport::TempDir dir;
    const std::string path = dir.file("old.sqlite");
    // A file as the first version wrote it, without the mark.
    execute(path,
        "create table history (slot integer not null, experiment text not null, at integer not null,"
        " state text not null, stale integer not null, status text, progress real, cover real, cassette real,"
        " activity text, error text, primary key (slot, experiment, at)) without rowid;"
        "create table trail (id integer primary key, slot integer not null, experiment text not null,"
        " word text not null, at integer not null, user text not null, address text not null, source text not null,"
        " passed integer not null, result text not null, taken_up_at integer);"
        "create table outbox (id integer primary key, channel text not null, event text not null, payload text not null,"
        " created integer not null, attempts integer not null default 0, next_at integer not null,"
        " sent_at integer, abandoned integer not null default 0, last_error text);"
        "insert into history values (3, 'K3-0001', 1000, 'running', 0, null, 50, null, null, null, null);"
        "pragma user_version = 1;");
    {
        // Opening is all it takes: the constructor has to bring the tables to the present form
        // before it returns, since the next line already writes a point.
        StateDatabase database(path);
        database.record(3, HistoryPoint { Clock::now(), "K3-0002", "running", {}, {}, {}, {}, {}, {}, false, {} });
        // The range starts at stored time 0, so it takes in the old row with time 1000 as well as
        // the new point. Two rows mean that the upgrade kept the old one.
        EXPECT_EQ(database.history(3, history::storedTime(0), Clock::now()).size(), 2U);
    }
    // Read through a connection of its own after the database object is gone, so these are the
    // values in the file itself.
    EXPECT_EQ(scalar(path, "pragma application_id;"), 1348824172);
    EXPECT_EQ(scalar(path, "pragma user_version;"), StateDatabase::kSchemaVersion);
}

// Puts pairs of snapshots straight through momentOf and eventOf, without recorder or database. An
// event needs the same experiment on both sides and a change that matters.
TEST(LabEvents, AChangeOfOneExperimentTellsWhatHappened)
{
    const SlotSnapshot run = running(3, "K3-0001", 50);
    // Differs from "run" in the stale flag alone, so the two cases that use it show that staleness
    // makes an event while the state stays running.
    SlotSnapshot stale = run;
    stale.stale = true;
    // No value as the event means that nothing is told. The failed K3-0002 after a running K3-0001
    // is such a case: the new experiment was not seen before its failure. A stopped experiment
    // that then finishes gives no second ending either.
    const struct {
        const char* what;
        SlotSnapshot before, after;
        std::optional<std::string> event;
    } cases[] = {
        { "came to its end", run, with(run, SlotState::finished, "finished"), "finished" },
        { "an error", run, with(run, SlotState::failed, "error"), "failed" },
        { "paused", run, with(run, SlotState::paused, "paused"), "paused" },
        { "stopped", with(run, SlotState::paused, "paused"), with(run, SlotState::stopped, "stopped"), "stopped" },
        { "no longer written", run, stale, "stale" },
        { "written again", stale, run, "fresh" },
        { "progress only", run, running(3, "K3-0001", 60), std::nullopt },
        { "another experiment", run, with(running(3, "K3-0002", 0), SlotState::failed, "error"), std::nullopt },
        { "experiment taken away", run, empty(3), std::nullopt },
        { "a stopped one ends", with(run, SlotState::stopped, "stopped"), with(run, SlotState::finished, "finished"),
            std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ(labmodel::eventOf(poller::momentOf(c.before), poller::momentOf(c.after)), c.event) << c.what;
}

// The restart is played by a second Recording on the same database: it remembers nothing itself
// and must take the slot's earlier state from the stored history.
TEST(LabRecorder, RecordsChangesAndTellsEventsAlsoAfterARestart)
{
    testsupport::TempDir dir;
    StateDatabase database(dir.file("state.sqlite"));
    {
        // The block ends the first recorder while the database stays open, so the points it wrote
        // are all that the next one can know.
        Recording recording(database);
        recording.poll({ running(1, "K1-0001", 10), running(3, "K3-0001", 90) });
        // Slot 3 is left out, as for a slot whose rows did not change; its last stored point
        // remains running at 90.
        recording.poll({ running(1, "K1-0001", 20) });
        EXPECT_TRUE(recording.events.empty()); // a first sight is no event
    }
    // The server was down while slot 3 finished: the next start tells it.
    Recording recording(database);
    // This recorder has never seen slot 3. The change from running to finished comes from
    // comparing this snapshot with the last point in the database; without that lookup it would be
    // a first sight and tell nothing.
    recording.poll({ with(running(3, "K3-0001", 100), SlotState::finished, "finished") });
    EXPECT_EQ(recording.events, std::vector<std::string> { "finished" });
    // Two polls of slot 1 with progress 10 and 20 make two points; the second recorder was not
    // given slot 1 and adds none.
    EXPECT_EQ(database.history(1, Clock::now() - 1h, Clock::now() + 1h).size(), 2u);
    const auto three = database.history(3, Clock::now() - 1h, Clock::now() + 1h, "K3-0001");
    // One point from each recorder, running at 90 and then finished at 100, oldest first.
    ASSERT_EQ(three.size(), 2u);
    EXPECT_EQ(three[1].state, "finished");
    EXPECT_EQ(three[1].status, "finished");
}

// A state database that comes back while the server runs: what the server saw meanwhile is
// the slot's before, not the older last point in the file.
TEST(LabRecorder, ADatabaseThatComesBackLateTellsNoEventTwice)
{
    testsupport::TempDir dir;
    StateDatabase database(dir.file("state.sqlite"));
    // The temporary Recording is gone at the end of this statement. What stays is a last point in
    // the file that says running at 50.
    Recording(database).poll({ running(3, "K3-0001", 50) }); // an earlier run's last point
    bool available = false;
    // The opener reads the flag by reference at each call, and the store was given a retry time of
    // 0 ms, so setting the flag is enough for the next use to get the database.
    Recording recording([&]() -> std::shared_ptr<StateDatabase> {
        if (!available)
            throw std::runtime_error("the disk is full");
        // The database lives on the test's stack, so the shared pointer gets a deleter that does
        // nothing; the usual one would delete an object that was never allocated with new.
        return std::shared_ptr<StateDatabase>(&database, [](StateDatabase*) {});
    });
    recording.poll({ running(3, "K3-0001", 50) });
    // Running turns into failed while the database is away. The event is told all the same, from
    // what the recorder saw in the poll before.
    recording.poll({ with(running(3, "K3-0001", 50), SlotState::failed, "error") });
    available = true;
    // The database is back, and its last point still says running. Compared with that, this poll
    // would tell "failed" again; compared with the poll before, just the progress has moved from
    // 50 to 60.
    recording.poll({ with(running(3, "K3-0001", 60), SlotState::failed, "error") });
    EXPECT_EQ(recording.events, std::vector<std::string> { "failed" });
    // History comes oldest first, so back() is the newest point. Its 60 shows that recording goes
    // on once the database can be used.
    EXPECT_EQ(database.history(3, Clock::now() - 1h, Clock::now() + 1h).back().progress, 60);
}

// A take-up is more than the paused state, since the request itself writes that. The recorder
// waits until the rows differ in some further way.
TEST(LabRecorder, SeesWhenThePauseIsTakenUp)
{
    testsupport::TempDir dir;
    StateDatabase database(dir.file("state.sqlite"));
    Recording recording(database);
    const SlotSnapshot run = running(1, "K1-0001", 40);
    // Gives the recorder the slot's rows from before the request, with which the later polls can
    // be compared.
    recording.poll({ run });
    recording.recorder.request({ 0, 1, "K1-0001", "paused", Clock::now(), { "login", "user", 0, 0, "", "" }, "127.0.0.1", "page", true,
        "passed on", {}, {} });
    // The second request was not passed on. It belongs in the trail, but must never count as open
    // or as taken up.
    recording.recorder.request({ 0, 1, "K1-0001", "stopped", Clock::now(), { "login", "user", 0, 0, "", "" }, "127.0.0.1", "page", false,
        "The database is busy", {}, {} });

    // The request as written: not yet taken up.
    recording.poll({ with(run, SlotState::paused, "paused") });
    // One open request, the passed-on one: the rows now say paused with the activity still
    // "Measuring", which is no sign of the outside application.
    ASSERT_EQ(database.openRequests().size(), 1u);
    // The outside application writes its own values for the paused experiment.
    SlotSnapshot acted = with(run, SlotState::paused, "paused");
    // State and status stay the same and the activity alone changes. The digest then ends in
    // "Experiment paused" where it ended in "Measuring", and that difference closes the request.
    acted.activity = "Experiment paused";
    recording.poll({ acted });
    EXPECT_TRUE(database.openRequests().empty());
    const auto trail = database.trail(1);
    ASSERT_EQ(trail.size(), 2u);
    EXPECT_EQ(trail[0].word, "stopped"); // newest first
    EXPECT_FALSE(trail[0].passedOn);
    EXPECT_FALSE(trail[0].takenUpAt);
    EXPECT_TRUE(trail[1].takenUpAt);
}

// A chart asks for at most about 500 of 20000 points, roughly one in forty. Plain thinning would
// easily step over a pause of three points or a single stale one, so points where something
// changes must be kept on top.
TEST(StateDatabase, AChartsHistoryIsThinnedButKeepsEveryChange)
{
    testsupport::TempDir dir;
    StateDatabase database(dir.file("state.sqlite"));
    const auto start = Clock::time_point(std::chrono::seconds(1'800'000'000));
    std::vector<std::pair<int, HistoryPoint>> week;
    // At ten seconds apart the points cover about 55 hours, well inside the range of 1000 hours
    // asked for below.
    for (int i = 0; i < 20000; ++i) {
        HistoryPoint point;
        point.at = start + i * 10s;
        point.experimentId = "K1-0001";
        point.state = i >= 7000 && i < 7003 ? "paused" : "running"; // a pause of three points
        point.stale = i == 15000; // one stale point
        // Progress rises with each point, from 0 to 99.995, so its value tells which original
        // point a chart's point came from.
        point.progress = i / 200.0;
        week.emplace_back(1, point);
    }
    // Stores the whole list of slot and point pairs in one call.
    database.record(week);

    const auto all = database.history(1, start, start + 1000h, "K1-0001");
    ASSERT_EQ(all.size(), 20000u);
    const auto chart = database.history(1, start, start + 1000h, "K1-0001", 500);
    // The limits leave room on both sides of 500: the thinning need not hit the number exactly,
    // and kept changes may add a few points.
    EXPECT_GE(chart.size(), 450u);
    EXPECT_LE(chart.size(), 510u);
    // The first and the last point must survive, or the chart would begin late or end before the
    // newest value.
    EXPECT_EQ(chart.front().at, start);
    EXPECT_EQ(chart.back().at, start + 19999 * 10s);
    EXPECT_TRUE(std::is_sorted(chart.begin(), chart.end(), [](const auto& a, const auto& b) { return a.at < b.at; }));
    const auto count = [&chart](auto wanted) { return std::count_if(chart.begin(), chart.end(), wanted); };
    // One of the three paused points is enough, as the two after the first bring no change of
    // state.
    EXPECT_GE(count([](const HistoryPoint& p) { return p.state == "paused"; }), 1); // the pause's start
    // Point 7003 is the first one running again. It has to be there with its exact time, or the
    // chart would draw the pause too long.
    EXPECT_TRUE(std::any_of(chart.begin(), chart.end(), [&](const HistoryPoint& p) { return p.at == start + 7003 * 10s; }))
        << "the pause's end";
    EXPECT_EQ(count([](const HistoryPoint& p) { return p.stale; }), 1);
    // The middle point must be an original, not an average. Its index is worked out from its time:
    // 100000 seconds after the start would be point 10000, with a progress of 50.
    EXPECT_EQ(chart[chart.size() / 2].progress, all[static_cast<std::size_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                                                                chart[chart.size() / 2].at - start)
                                                                                .count()
        / 10)]
                                                       .progress);

    // Fewer points than asked for: all of them.
    EXPECT_EQ(database.history(1, start, start + 100s, "K1-0001", 500).size(), 11u);
}
