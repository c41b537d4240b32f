// The trail's chain on a real state database: the canonical form of an entry, the chain that
// requests, take-ups and two programs on one file build, and a clock that goes back.
#include "history/StateDatabase.h"
#include "history/TrailChain.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

using history::ChainCheck;
using history::StateDatabase;
using history::TrailEntry;
using history::TrailFields;
using namespace std::chrono_literals;

namespace {

// "passed" sets the flag and the result text together: a request that went through, or one that
// was refused because nothing was running. The take-up time stays unset in both.
TrailEntry pauseOf(int slot, const std::string& experiment, bool passed)
{
    TrailEntry entry;
    entry.slot = slot;
    entry.experimentId = experiment;
    entry.word = "paused";
    entry.at = std::chrono::system_clock::now();
    entry.actor.kind = "account";
    entry.actor.name = "otto";
    entry.actor.accountId = 4;
    entry.address = "127.0.0.1";
    entry.source = "api";
    entry.passedOn = passed;
    entry.result = passed ? "passed on" : "The experiment is not running.";
    return entry;
}

// The entries' bodies in order.
std::vector<std::string> bodies(StateDatabase& database)
{
    // The body is the text that later checks look into, so comparing two of these lists shows
    // whether an existing entry was altered.
    std::vector<std::string> all;
    for (const auto& entry : database.chainEntries(std::nullopt, std::nullopt, 0, 1000))
        all.push_back(entry.body);
    return all;
}

using testsupport::holds;

} // namespace

TEST(TrailChain, TheCanonicalFormIsSortedWithoutEmptyFieldsAndEscapedAsPythonWritesIt)
{
    // A number 0 stays while an empty text goes. In the escape case byte 0x7f passes as it is, and
    // 0xc3 0xa9 is kept because it is valid UTF-8 already; the lone 0xfc in the last case is not,
    // so it is read as Windows-1252 and becomes 0xc3 0xbc.
    const struct {
        const char* what;
        TrailFields fields;
        const char* canonical;
    } cases[] = {
        { "sorted by name, numbers whole", { { "word", "paused" }, { "at", std::int64_t { -5 } }, { "b", "x" } },
            R"({"at":-5,"b":"x","word":"paused"})" },
        { "an empty text is left out", { { "a", "" }, { "b", std::int64_t { 0 } } }, R"({"b":0})" },
        { "quotes, backslashes and controls escaped, the rest as it is",
            { { "t", std::string("a\"b\\c\n\r\t\b\f\x01\x1f\x7f \xc3\xa9/") } },
            "{\"t\":\"a\\\"b\\\\c\\n\\r\\t\\b\\f\\u0001\\u001f\x7f \xc3\xa9/\"}" },
        { "a Windows-1252 text of the lab application as UTF-8", { { "experiment", std::string("M\xfcller") } },
            "{\"experiment\":\"M\xc3\xbcller\"}" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(history::canonicalJson(c.fields), c.canonical);
    }
}

// A take-up does not touch the request's entry but appends one of its own. The bodies are
// therefore read before and after it, and the earlier list must be an unchanged beginning of the
// later one.
TEST(TrailChain, RequestsAndTakeUpsAreEntriesThatAreNeverChanged)
{
    testsupport::TempDir dir;
    StateDatabase database(dir.file("state.sqlite"));
    // The order of the two requests fixes the places used below: "trail begun" at index 0, the
    // refused request at 1, the passed one at 2 and the take-up at 3.
    const auto refused = database.addRequest(pauseOf(2, "K2-0001", false));
    const auto passed = database.addRequest(pauseOf(3, "K3-0001", true));
    const auto before = bodies(database);
    database.takenUp(passed, std::chrono::system_clock::now());
    database.takenUp(passed, std::chrono::system_clock::now()); // once only
    ASSERT_GT(refused, 0);

    const auto after = bodies(database);
    // Exactly one more although takenUp ran twice. The assertion also guards the comparison and
    // the indexes that follow, which need four entries.
    ASSERT_EQ(after.size(), before.size() + 1);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), after.begin())) << "an entry was changed";
    EXPECT_TRUE(holds(after[0], R"("kind":"trail begun")")) << after[0];
    EXPECT_TRUE(holds(after[1], R"("passed":0)") && holds(after[1], R"("result":"The experiment is not running.")"))
        << after[1];
    // The request's entry holds the trail row's fields by their names.
    EXPECT_TRUE(holds(after[2], R"("experiment":"K3-0001")") && holds(after[2], R"("user":"otto")")
        && holds(after[2], R"("actor_account":4)") && holds(after[2], R"("kind":"request")"))
        << after[2];
    // The request's entry stays silent about the take-up, since that is known just later and the
    // entry may not change.
    EXPECT_FALSE(holds(after[2], "taken_up_at")) << after[2];
    // The number 3 agrees with the request's place in the chain counted from 1: "trail begun", the
    // refused request, then this one.
    EXPECT_TRUE(holds(after[3], R"("kind":"take-up")") && holds(after[3], R"("request":3)")
        && holds(after[3], R"("slot":3)"))
        << after[3];
    EXPECT_EQ(database.verifyTrail(std::nullopt).outcome, ChainCheck::Outcome::intact);
}

// Two objects with a connection each append to one file by turns. The chain stays whole just if
// each append continues from the entry the other one wrote last, not from a remembered one.
TEST(TrailChain, TwoProgramsOnOneFileAppendInTurn)
{
    testsupport::TempDir dir;
    const std::string path = dir.file("state.sqlite");
    StateDatabase server(path);
    StateDatabase settings(path); // PellidorSettings beside the server: the same key file
    for (int i = 0; i < 5; ++i) {
        server.addRequest(pauseOf(1, "K1-000" + std::to_string(i), true));
        settings.recordEntry("people", { { "action", "account added" }, { "subject", "a" + std::to_string(i) } });
    }
    // The head is read from the same database and handed in, so the check also compares the
    // chain's end with it.
    const ChainCheck check = server.verifyTrail(server.chainHead());
    EXPECT_EQ(check.outcome, ChainCheck::Outcome::intact) << check.problem;
    // Five rounds with two entries each, and "trail begun" before them: 5 * 2 + 1 = 11.
    EXPECT_EQ(check.entries, 11);
    EXPECT_EQ(server.publicKey(), settings.publicKey());
}

TEST(TrailChain, AClockThatGoesBackIsRecordedAndOrdersNothing)
{
    testsupport::TempDir dir;
    StateDatabase database(dir.file("state.sqlite"));
    // The key file that belongs to this database, so that entries appended by hand carry the
    // signature verifyTrail expects.
    const auto key = history::loadOrMakeTrailKey(history::trailKeyPath(database.path()));
    const auto now = std::chrono::system_clock::now();
    // Entries are appended directly because appendEntry takes the time as an argument, which lets
    // the test turn the clock back without touching the system's.
    database.withConnection([&](store::CppSQLite3DB& db) {
        history::appendEntry(db, key, "server started", {}, std::nullopt, now);
        history::appendEntry(db, key, "server stopped", {}, std::nullopt, now - 1h); // the clock set back an hour
        history::appendEntry(db, key, "server started", {}, std::nullopt, now - 1h + 1s);
    });
    const auto entries = database.chainEntries(std::nullopt, std::nullopt, 0, 100);
    std::vector<std::string> kinds;
    for (const auto& entry : entries)
        kinds.push_back(entry.kind);
    // Three appended entries give five: the chain opens with its own, and one is put in ahead of
    // the entry whose time is an hour earlier. The last one, a second after that, is later than
    // its predecessor and so brings no second notice, though it is still before the first.
    EXPECT_EQ(kinds, (std::vector<std::string> { "trail begun", "server started", "clock went back", "server stopped",
                         "server started" }));
    // The notice keeps the time the clock had reached, that of the entry before it, in stored
    // milliseconds.
    EXPECT_TRUE(holds(entries[2].body, "\"last_time\":" + std::to_string(history::storedMilliseconds(now))))
        << entries[2].body;
    // The time is cut to milliseconds for the comparison, as the chain keeps no finer part.
    EXPECT_EQ(entries[3].time, std::chrono::time_point_cast<std::chrono::milliseconds>(now - 1h)); // its true time
    EXPECT_EQ(database.verifyTrail(std::nullopt).outcome, ChainCheck::Outcome::intact);
}

TEST(TrailChain, ALongTrailNamesItsFirstBadSignatureWhereverTheChecksRun)
{
    testsupport::TempDir dir;
    StateDatabase database(dir.file("state.sqlite"));
    const auto key = history::loadOrMakeTrailKey(history::trailKeyPath(database.path()));
    // A key in a file of its own. Entries signed with it are appended in the regular way, so it is
    // the signature that gives them away.
    const auto other = history::loadOrMakeTrailKey(dir.file("other-key"));
    // Past several batches of signatures; two entries signed by another key, the later one first.
    database.withConnection([&](store::CppSQLite3DB& db) {
        // One transaction around all the appends; otherwise each of the 10000 would be committed
        // separately, which takes far longer.
        db.runStatement("begin immediate;");
        for (int i = 0; i < 10000; ++i)
            history::appendEntry(db, i == 9000 || i == 5000 ? other : key, "people", { { "n", std::int64_t { i } } });
        db.runStatement("commit;");
    });
    const ChainCheck check = database.verifyTrail(std::nullopt);
    EXPECT_EQ(check.outcome, ChainCheck::Outcome::broken);
    // The entry with n = 9000 is bad as well, at 9002. The answer must be the lowest bad entry,
    // whichever batch finishes its check first.
    EXPECT_EQ(check.firstBad, 5002) << check.problem; // after "trail begun", n counts from 0 at entry 2
    EXPECT_TRUE(holds(check.problem, "signature is not the trail's key's")) << check.problem;
}
