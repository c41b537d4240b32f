// The trail of a real Pellidor as it can be checked afterwards: its state file, changed the
// ways someone who holds the file (or also the key) would change it, walked by
// `PellidorSettings trail verify`, which names the first entry changed, removed, reordered or
// cut off; and the API's list and export of it.
#include "history/TrailChain.h"
#include "json/Json.h"
#include "store/CppSQLite3DB.h"
#include "store/Statement.h"
#include "tests/support/ServedPage.h"
#include "tests/support/ServerFixture.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

using namespace std::chrono_literals;
namespace http = boost::beast::http;
namespace fs = std::filesystem;

namespace {

using testsupport::holds;

// Runs SQL on a state file with a connection of its own (made when missing).
void execute(const std::string& path, const std::string& sql)
{
    store::CppSQLite3DB db;
    db.openDatabase(path, { .create = true });
    // One string may hold several statements: the swap case passes three updates and the foreign
    // file a create and an insert, so the whole text has to run and not just its first statement.
    db.runStatement(sql.c_str());
    // Closed before returning, since callers go on to use the file at once; the foreign-state test
    // reads its bytes right after this call.
    db.closeDatabase();
}

// Writes the entries from `from` on again, each changed by `change` (its fields without seq,
// time and kind), hashed and signed with `key`: what someone who holds the key can do.
void rewriteFrom(const std::string& path, std::int64_t from, const history::TrailKey& key,
    const std::function<void(std::int64_t, history::TrailFields&)>& change)
{
    // Works in three steps: read the entries into memory, delete them from the chain, append them
    // again in the same order. appendEntry is given neither a number nor a predecessor, so the
    // order of the calls decides where an entry lands.
    store::CppSQLite3DB db;
    db.openDatabase(path, {});
    // What it takes to append an entry again. seq is not handed on to appendEntry; it tells the
    // loop below which entry it holds and is passed to `change`.
    struct Kept {
        std::int64_t seq;
        std::string kind;
        std::int64_t time;
        std::optional<std::int64_t> record;
        history::TrailFields fields;
    };
    std::vector<Kept> kept;
    {
        // The ascending order matters, as the entries are appended in the order they are read
        // here. The block around the query ends it before the delete below touches the same table.
        store::Statement query(db, "select seq, kind, time, record, body from chain where seq >= ? order by seq;");
        query.bind(1, from);
        while (query.step()) {
            // A null record stays "no record" instead of turning into record 0, so the entry is
            // written again with what it had.
            Kept entry { query.integer(0), query.text(1), query.integer(2),
                query.isNull(3) ? std::nullopt : std::optional(query.integer(3)), {} };
            const auto body = json::readObject(query.text(4));
            if (!body)
                throw std::runtime_error("an entry that is not JSON: " + query.text(4));
            for (const auto& [name, value] : *body) {
                // These are left out because appendEntry gets kind and time as arguments of their
                // own and no seq at all; kept among the fields they would be handed over twice.
                if (name == "seq" || name == "time" || name == "kind")
                    continue;
                // The JSON reader gives numbers as double while a trail field holds an integer, so
                // the value is turned back before it is signed. A value that is neither number nor
                // text makes std::get throw, which fails the test instead of writing a different
                // entry.
                if (const auto* number = std::get_if<double>(&value))
                    entry.fields[name] = static_cast<std::int64_t>(*number);
                else
                    entry.fields[name] = std::get<std::string>(value);
            }
            kept.push_back(std::move(entry));
        }
    }
    // Everything from `from` to the end goes, not just the entry to be changed: later entries have
    // to be signed again after it. The entries before `from` stay as they were and the new ones
    // follow on them.
    db.runStatement(("delete from chain where seq >= " + std::to_string(from) + ";").c_str());
    for (Kept& entry : kept) {
        if (entry.seq == 1)
            continue; // a chain begins anew with the key it is signed with
        // Called with the number the entry had before the delete, so a case can pick out one entry
        // and leave the others alone.
        change(entry.seq, entry.fields);
        // The old time is passed on, in milliseconds, so that a rewritten entry differs from the
        // old one by what `change` did and not by the moment of the rewrite.
        history::appendEntry(db, key, entry.kind, entry.fields, entry.record,
            std::chrono::system_clock::time_point(std::chrono::milliseconds(entry.time)));
    }
    db.closeDatabase();
}

// Runs a server on a lab of its own. A test first acts through the API while the server runs;
// whatever looks at the state directory from outside comes after stopServer(), when nothing writes
// there any more.
class Trail : public ::testing::Test {
protected:
    pagetest::LabServer server;
    // Initialised from `server`, so it must stay declared after it.
    std::string stateDir = server.lab.dir().file("state");
    // Empty until act() has read it from the device.
    std::string experiment3;

    servertest::Response get(const std::string& target)
    {
        return servertest::request(server.port, http::verb::get, target, pagetest::kCredentials);
    }
    servertest::Response post(const std::string& target, const std::string& body)
    {
        return servertest::requestWith(server.port, http::verb::post, target, pagetest::kCredentials,
            { { "Content-Type", "application/json" } }, body);
    }

    // A Pause and a Stop through the API, a refused Stop, and a new account: each in the trail.
    void act()
    {
        // The id is cut out of the JSON text by hand: the key with its quotes, colon and opening
        // quote is 16 characters long, so `at` stands on the first character of the id and the
        // next quote ends it.
        const std::string device = get("/api/v1/devices/3").body();
        const auto at = device.find("\"experimentId\":\"") + 16;
        experiment3 = device.substr(at, device.find('"', at) - at);
        post("/api/v1/devices/3/pause", R"({"experimentId":")" + experiment3 + "\"}");
        post("/api/v1/devices/3/stop", R"({"experimentId":")" + experiment3 + "\"}");
        // Any id but experiment3's gets the refusal. Its text occurs in no other request here, so
        // the trail can be searched for just this one.
        post("/api/v1/devices/3/stop", R"({"experimentId":"K3-NONE"})");
        // ASSERT_EQ needs a function that returns void, so the experiment's id leaves act()
        // through the member and not as a result.
        ASSERT_EQ(post("/api/v1/accounts", R"({"name":"ann","role":"viewer","password":"a-long-password"})").result_int(),
            201u);
    }

    void stopServer()
    {
        // The exit is waited for because the stop writes a last entry of its own; a copy taken
        // earlier would lack it and could catch the database in the middle of a write.
        server.process->signal(SIGTERM);
        ASSERT_EQ(server.process->waitExit(10s), std::optional<int>(0));
    }

    servertest::RunResult verify(const std::vector<std::string>& more = {})
    {
        // No directory is named on the command line: the command finds it through the lab's
        // settings, so a case chooses its copy by setting StateDirectory before it calls this.
        std::vector<std::string> argv { servertest::settingsPath(), "trail", "verify" };
        argv.insert(argv.end(), more.begin(), more.end());
        return servertest::run(argv, server.lab.env());
    }

    // The head as `trail verify` tells it.
    history::ChainHead headOf(const servertest::RunResult& result)
    {
        // "its head " is 9 characters long, and the head runs from there to the next full stop.
        // Output without these words, or with a head that does not parse, gives a default
        // ChainHead instead of an exception.
        const auto at = result.out.find("its head ");
        const auto head = at == std::string::npos
            ? std::nullopt
            : history::chainHeadOf(result.out.substr(at + 9, result.out.find('.', at) - at - 9));
        return head.value_or(history::ChainHead {});
    }
};

TEST_F(Trail, VerifyNamesTheFirstEntryChangedRemovedReorderedOrCutOff)
{
    act();
    // The API lists what happened, the trail's own entries among them.
    const std::string listed = get("/api/v1/trail?slot=3").body();
    EXPECT_TRUE(holds(listed, R"("kind":"request")") && holds(listed, R"("word":"stopped")")) << listed;
    EXPECT_TRUE(holds(get("/api/v1/trail?outcome=refused").body(), "K3-NONE"));
    // The refused request went to device 3, so the same search narrowed to slot 2 must not find
    // it; this shows that the two filters are combined.
    EXPECT_FALSE(holds(get("/api/v1/trail?outcome=refused&slot=2").body(), "K3-NONE"));
    stopServer();

    // A sibling of the state directory, copied with the trail key in it, from which each case
    // below gets its own copy.
    const fs::path pristine = fs::path(stateDir).parent_path() / "pristine";
    fs::copy(stateDir, pristine, fs::copy_options::recursive);
    const auto whole = verify();
    ASSERT_EQ(whole.exitCode, 0) << whole.out << whole.err;
    const history::ChainHead published = headOf(whole);
    ASSERT_GE(published.seq, 7) << whole.out; // begun, people, started, three requests, account, stopped
    const std::string head = published.text();
    const auto key = *history::readTrailKey(pristine.string() + "/trail-key");

    // Which entry is a request: the ones the cases change.
    std::int64_t request = 0;
    {
        // The connection lives in this block only, so it is gone before the cases copy the
        // directory. min() over no rows still gives one row, holding null, so there is always a
        // row to step to.
        store::CppSQLite3DB db;
        db.openDatabase(pristine.string() + "/state.sqlite", {});
        store::Statement query(db, "select min(seq) from chain where kind = 'request';");
        query.step();
        request = query.integer(0);
    }
    // The cases need a request with an entry before it: rewriteFrom does not write entry 1 again,
    // so a change meant for it would be lost.
    ASSERT_GT(request, 1);
    const std::string r = std::to_string(request);
    const std::string last = std::to_string(published.seq);

    const struct {
        const char* what;
        // Gets the path of state.sqlite in the case's own directory; the cases about the key find
        // trail-key beside it.
        std::function<void(const std::string& file)> tamper;
        std::vector<std::string> arguments;
        // 0 for a whole trail, 1 for a broken one, 2 when the file cannot be read as a trail at
        // all.
        int exitCode;
        // Worked out from the numbers of this run. With a published head at 8, the tail case
        // deletes 7 and 8, and the output must say broken at entry 7, entries after 6 cut off.
        // Entries 1 to 6 are untouched there, so that case passes the head along.
        std::string names; // in the output
    } cases[] = {
        { "untouched", [](const std::string&) {}, { "--head", head }, 0, "The trail is whole: " + last + " entries" },
        { "one field of an entry changed",
            [&](const std::string& file) {
                // Changes the body alone, without hashing or signing it again. If the text to
                // replace were not in the body, the trail would stay whole and the case would fail
                // on its exit code.
                execute(file, "update chain set body = replace(body, '\"user\":\"user\"', '\"user\":\"ann\"') where seq = "
                        + r + ";");
            },
            {}, 1, "broken at entry " + r + ": entry " + r + " was changed" },
        { "an entry removed", [&](const std::string& file) { execute(file, "delete from chain where seq = " + r + ";"); },
            {}, 1, "broken at entry " + r + ": entry " + r + " was removed" },
        { "two entries swapped",
            [&](const std::string& file) {
                // One entry is parked at -1 so that no two rows ever share a number. With r = 4: 4
                // becomes -1, 5 becomes 4, -1 becomes 5, and place 4 then holds entry 5.
                execute(file,
                    "update chain set seq = -1 where seq = " + r + "; update chain set seq = " + r + " where seq = " + r
                        + " + 1; update chain set seq = " + r + " + 1 where seq = -1;");
            },
            {}, 1, "broken at entry " + r + ": entry " + r + " holds entry " + std::to_string(request + 1) },
        { "the tail cut off, against the published head",
            [&](const std::string& file) { execute(file, "delete from chain where seq >= " + last + " - 1;"); },
            { "--head", head }, 1,
            "broken at entry " + std::to_string(published.seq - 1) + ": entries after "
                + std::to_string(published.seq - 2) + " were cut off" },
        { "rewritten with the stolen key after the head was published",
            [&](const std::string& file) {
                // The rewritten entries are properly signed and follow on each other, so nothing
                // is wrong at the changed entry itself. The break shows only where the published
                // head is compared, which is why the last entry is named and not the request.
                rewriteFrom(file, request, key, [&](std::int64_t seq, history::TrailFields& fields) {
                    if (seq == request)
                        fields["user"] = "ann";
                });
            },
            { "--head", head }, 1, "broken at entry " + last + ": entry " + last + " is not the one published" },
        { "the key replaced",
            [&](const std::string& file) {
                const std::string keyFile = fs::path(file).parent_path().string() + "/trail-key";
                // Removed first, as loadOrMakeTrailKey would otherwise load the key that is there.
                // The entries keep the signatures of the old key.
                fs::remove(keyFile);
                history::loadOrMakeTrailKey(keyFile);
            },
            {}, 1, "broken at entry 1: the key in the state directory is not the key the trail began with" },
        { "the key replaced and every entry signed again with it, against the published head",
            [&](const std::string& file) {
                const std::string keyFile = fs::path(file).parent_path().string() + "/trail-key";
                // Again the old key has to go before the call below, whose argument makes the new
                // one.
                fs::remove(keyFile);
                rewriteFrom(file, 1, history::loadOrMakeTrailKey(keyFile), [](std::int64_t, history::TrailFields&) {});
            },
            { "--head", head }, 1, "broken at entry " + last + ": entry " + last + " is not the one published" },
        { "not our file", [](const std::string& file) { testsupport::writeFile(file, std::string(4096, 'x')); }, {}, 2,
            "cannot be read" },
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A directory for each case (case0, case1 and so on), so that no case sees what another
        // one did to its files.
        const std::string dir = server.lab.dir().file("case" + std::to_string(index++));
        fs::copy(pristine, dir, fs::copy_options::recursive);
        c.tamper(dir + "/state.sqlite");
        server.lab.setSetting("StateDirectory", dir);
        const auto result = verify(c.arguments);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.out << result.err;
        // Both streams are searched together, so a case need not know on which of them its message
        // appears.
        EXPECT_TRUE(holds(result.out + result.err, c.names)) << result.out << result.err;
    }
}

TEST(ForeignState, AnotherProgramsStateFileIsLeftByteForByteAndTheLogSaysWhy)
{
    // Filled inside the callback that prepares the lab, and needed again after the server has
    // stopped.
    std::string path;
    std::string before;
    pagetest::LabServer server({}, [&](servertest::LabFolder& lab) {
        fs::create_directories(lab.dir().file("state"));
        path = lab.dir().file("state") + "/state.sqlite";
        execute(path, "create table samples (id integer, value real); insert into samples values (1, 2.5);");
        // The bytes to compare with, taken once the table is written and its connection closed.
        before = testsupport::readFile(path);
    });
    // The lab is served without it, and its history and trail say why.
    const auto trail = servertest::request(server.port, http::verb::get, "/api/v1/trail", pagetest::kCredentials);
    EXPECT_EQ(trail.result_int(), 503u) << trail.body();
    EXPECT_TRUE(holds(trail.body(), "another program's")) << trail.body();
    // Stopped before the file is read again, so that a change made during the shutdown would be
    // seen as well.
    server.process->signal(SIGTERM);
    ASSERT_EQ(server.process->waitExit(10s), std::optional<int>(0));
    const std::string log = server.process->output() + server.process->errorOutput();
    EXPECT_TRUE(holds(log, "is another program's: it holds tables (samples)")) << log;
    const std::string after = testsupport::readFile(path);
    // Compared inside EXPECT_TRUE so that a failure prints the short message and not two binary
    // files.
    EXPECT_TRUE(after == before) << "the file was changed";
    // Guards the index below. Byte 18 of an SQLite header is the write version of the file format:
    // 1 for a rollback journal, 2 for WAL.
    ASSERT_GT(after.size(), 20U);
    EXPECT_EQ(after[18], 1) << "not in its rollback journal mode"; // 2 would be WAL
    EXPECT_FALSE(fs::exists(path + "-wal"));
    // The refusal comes before a key is made: a directory whose database was not taken over gets
    // no trail key either.
    EXPECT_FALSE(fs::exists(fs::path(path).parent_path() / "trail-key"));
}

#ifndef _WIN32
// The README's verifier is a Python program: on Linux only.
TEST_F(Trail, AnExportIsVerifiedOfflineAndAnyOneByteChangeFailsIt)
{
    act();
    const std::string listed = get("/api/v1/trail").body();
    // The key with its quotes, colon and opening quote is 15 characters long, so this is the first
    // character of the fingerprint.
    const auto fingerprintAt = listed.find("\"fingerprint\":\"") + 15;
    const std::string fingerprint = listed.substr(fingerprintAt, listed.find('"', fingerprintAt) - fingerprintAt);
    const auto exported = get("/api/v1/trail/export");
    ASSERT_EQ(exported.result_int(), 200u) << exported.body();
    EXPECT_TRUE(holds(std::string(exported[http::field::content_disposition]), "attachment"));
    const std::string file = server.lab.dir().file("trail.jsonl");
    testsupport::writeFile(file, exported.body());
    // The export is in the trail itself, after what it holds.
    EXPECT_TRUE(holds(get("/api/v1/trail?limit=1").body(), R"("kind":"trail exported")"));

    const auto whole = servertest::run({ "/usr/bin/env", "python3", PELLIDOR_TRAIL_VERIFIER, file, "--key", fingerprint });
    EXPECT_EQ(whole.exitCode, 0) << whole.out << whole.err;
    EXPECT_TRUE(holds(whole.out, "whole: ")) << whole.out;
    // The same intact file, but a fingerprint that is not its key's: a good chain signed by
    // somebody else must not pass.
    const auto otherKey = servertest::run({ "/usr/bin/env", "python3", PELLIDOR_TRAIL_VERIFIER, file, "--key", "SHA256:0000" });
    EXPECT_EQ(otherKey.exitCode, 1) << otherKey.out << otherKey.err;

    // Every byte of the file changed in turn, each change checked by the verifier.
    const std::string everyByte = R"(
import contextlib, importlib.util, io, sys
spec = importlib.util.spec_from_file_location("verifier", sys.argv[1])
verifier = importlib.util.module_from_spec(spec)
spec.loader.exec_module(verifier)
data = open(sys.argv[2], "rb").read()
passed = []
for i in range(len(data)):
    with open(sys.argv[3], "wb") as changed:
        changed.write(data[:i] + bytes([data[i] ^ 1]) + data[i + 1:])
    with contextlib.redirect_stdout(io.StringIO()):
        if verifier.main([sys.argv[3]]) == 0:
            passed.append(i)
print("bytes", len(data), "passed", passed)
)";
    // One Python process loads the verifier once and calls its main for each byte, instead of
    // starting a program per byte. Flipping the lowest bit always gives a different byte, for
    // example 0x61 becomes 0x60. With -c the script's own arguments start at sys.argv[1]: the
    // verifier, the export, and the scratch file written anew for each change.
    const auto flips = servertest::run(
        { "/usr/bin/env", "python3", "-c", everyByte, PELLIDOR_TRAIL_VERIFIER, file, server.lab.dir().file("changed.jsonl") });
    // An exception or an exit inside the verifier would end the script early, so this also shows
    // that it returned an answer for every damaged file.
    EXPECT_EQ(flips.exitCode, 0) << flips.err;
    // The script lists the positions whose change went unnoticed, and the list must be empty.
    EXPECT_TRUE(holds(flips.out, "passed []")) << flips.out;
}
#endif

} // namespace
