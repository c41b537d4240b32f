// The server's own database: a SQLite file of its own in StateDirectory (never the outside
// application's file), in WAL mode, with the history of every slot, what the server remembers
// of each slot across restarts, the trail of every Pause and Stop, the notifications waiting
// to be sent, and the people's accounts and tokens (people/AccountStore.h). Its schema is numbered in user_version and migrated forward on opening;
// a file that is damaged or from a newer version is an error at start-up, never replaced. It
// goes through the store's connection, statement and transaction classes.
#pragma once

#include "history/TrailChain.h"
#include "labmodel/Rights.h"
#include "poller/SlotSnapshot.h"
#include "store/CppSQLite3DB.h"
#include "store/Statement.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace history {

class StateDatabaseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

using SystemClock = std::chrono::system_clock;

// A time as the state database's integer columns keep it: milliseconds since 1970, and back.
std::int64_t storedMilliseconds(SystemClock::time_point at);
SystemClock::time_point storedTime(std::int64_t milliseconds);

// One recorded state of a slot.
struct HistoryPoint {
    SystemClock::time_point at;
    std::string experimentId; // Windows-1252, as stored by the outside application
    std::string state;
    std::optional<std::string> status;
    std::optional<double> progress;
    std::optional<double> cover;
    std::optional<double> cassette;
    std::optional<std::string> activity;
    std::optional<std::string> error;
    bool stale = false;
    // Read back only: the event of the change to this point from the slot's point before it
    // (of the same experiment, when the answer is one experiment's), labmodel::eventOf.
    std::optional<std::string> event;
};

// One Pause or Stop request and what came of it.
// How both trails keep who asked, in the columns actor_kind, actor_account, actor_token,
// actor_token_name and actor_dn (the name in a column of its own): `first` is actor_kind's place.
void bindActor(store::Statement& statement, int first, const labmodel::ActorRecord& actor);
labmodel::ActorRecord actorOf(const store::Statement& row, int nameColumn, int first);

struct TrailEntry {
    std::int64_t id = 0;
    int slot = 0;
    std::string experimentId;
    std::string word; // "paused" or "stopped"
    SystemClock::time_point at; // when it was written; one not written: when it was judged
    labmodel::ActorRecord actor; // who asked
    std::string address; // the client's address
    std::string source; // "page" or "api"
    bool passedOn = false;
    std::string result; // "passed on", or why not as the requester was told
    std::optional<SystemClock::time_point> takenUpAt; // when the outside application acted
    std::string leftAs; // digest of the slot's rows right after the write; empty when unknown
    // Initialized here: an entry written in braces may leave out what no rule asked for.
    std::string reason {}; // the reason given (UTF-8); empty when none was asked for or taken
    // The person's signature of the request, when they signed it: their name as actorText
    // gives it, when they signed, and what it means ("Stop of experiment K1-0001 approved",
    // in the lab's code page as the experiment is).
    std::string signer {}; // empty: not signed
    std::optional<SystemClock::time_point> signedAt {};
    std::string meaning {};
};

// A notification waiting to be sent, or sent.
struct Delivery {
    std::int64_t id = 0;
    std::string channel; // "webhook" or "mail"
    std::string event; // finished, failed, paused, stopped, stale, fresh
    std::string payload; // the JSON body of the notification
    SystemClock::time_point created;
    int attempts = 0;
    SystemClock::time_point nextAttempt;
};

// What the admin page's list of the trail asks for; each filter left empty takes all.
struct TrailFilter {
    std::optional<int> slot;
    std::string person; // who asked or changed, by name
    std::string outcome; // "passed on", "refused" (requests), "taken up" (take-ups)
    std::optional<SystemClock::time_point> from;
    std::optional<SystemClock::time_point> to;
    std::int64_t before = 0; // entries before this sequence number; 0: from the newest
    std::size_t limit = 100;
};

// A point's key (time in milliseconds since 1970, experiment) and what thinning looks at.
struct PointMark {
    std::int64_t at;
    std::string experiment;
    std::string state;
    bool stale;
};
// The indexes of the points a chart of at most about `most` points keeps, in order: the first
// and the last, one per equal stretch of time, and every point whose state or staleness changed.
std::vector<std::size_t> thinned(const std::vector<PointMark>& marks, std::size_t most);

class StateDatabase {
public:
    static constexpr int kSchemaVersion = 7;

    // Opens (or creates) the file and brings its schema to this version. Throws
    // StateDatabaseError for a file that cannot be opened, is damaged, or is newer.
    explicit StateDatabase(const std::string& path);
    ~StateDatabase();
    StateDatabase(const StateDatabase&) = delete;
    StateDatabase& operator=(const StateDatabase&) = delete;

    const std::string& path() const { return path_; }

    void record(int slot, const HistoryPoint& point);
    // Points of several slots (slot, point) in one transaction, as one poll finds them.
    void record(const std::vector<std::pair<int, HistoryPoint>>& points);
    // The slot's points from..until, oldest first; of one experiment when experimentId is given;
    // each with its event, from the point before it (the first's from the one before from).
    // With most, for a chart: at most about that many, spread evenly over the time they cover,
    // and every point whose state or staleness differs from the one before (no pause, stop,
    // error or stale stretch is lost).
    std::vector<HistoryPoint> history(int slot, SystemClock::time_point from, SystemClock::time_point until,
        const std::optional<std::string>& experimentId = std::nullopt,
        std::optional<std::size_t> most = std::nullopt);
    // The same without thinning, a page at a time for an answer sent in pieces: at most limit
    // points after the time after (exclusive; the range's own from for the first page), their
    // events as the whole answer's.
    std::vector<HistoryPoint> historyPage(int slot, SystemClock::time_point after, SystemClock::time_point until,
        const std::optional<std::string>& experimentId, std::size_t limit);
    // The slot's last recorded point: what it was when the server last saw it.
    std::optional<HistoryPoint> lastPoint(int slot);
    // Deletes the history older than the time; the trail and sent notifications too.
    void prune(SystemClock::time_point before);

    // What the server remembers of each slot (1 to 8), and a slot's memory changed.
    std::array<std::optional<poller::SlotMemory>, 8> memory();
    void remember(const std::vector<std::pair<int, poller::SlotMemory>>& slots);

    // A request's row in the trail and its entry in the chain (with its take-up's when the
    // entry has one), in one transaction.
    std::int64_t addRequest(const TrailEntry& entry);
    // The take-up of the request: its row marked, and a new entry in the chain that names the
    // request's entry.
    void takenUp(std::int64_t id, SystemClock::time_point at);
    // A later request of this server wrote the slot again: the earlier request waits for a
    // change from how that one left it.
    void leftAs(std::int64_t id, const std::string& fingerprint);
    // The slot's requests, newest first.
    std::vector<TrailEntry> trail(int slot, std::size_t limit = 100);
    // Requests passed on and not taken up yet.
    std::vector<TrailEntry> openRequests();

    std::int64_t enqueue(const Delivery& delivery);
    // When the last delivery of the event was queued; nothing when none is kept.
    std::optional<SystemClock::time_point> lastQueued(const std::string& event);
    // Deliveries not sent whose next attempt is due, oldest first.
    std::vector<Delivery> due(SystemClock::time_point now, std::size_t limit = 50);
    void sent(std::int64_t id, SystemClock::time_point at);
    void failed(std::int64_t id, int attempts, SystemClock::time_point next, const std::string& error);
    // Gives up on a delivery: it stays, marked, for the operator to see.
    void abandon(std::int64_t id, const std::string& error);

    // The chain of the trail (history/TrailChain.h). The key is read, or made, at the first
    // entry; TrailKeyError when it cannot be.
    ChainHead chainHead();
    // An entry of the server's own ("server started", "server stopped", "trail exported").
    std::int64_t recordEntry(const std::string& kind, TrailFields fields);
    // The entry of the row `id` of `table` just written, in the caller's transaction: only
    // within withConnection. Its fields are the row's columns.
    std::int64_t chainRow(store::CppSQLite3DB& db, const std::string& kind, const std::string& table, std::int64_t id);
    // The key's public half; the key is made when there is none.
    std::array<std::uint8_t, 32> publicKey();
    // The key file's public half, without making one; nothing when there is none.
    std::optional<std::array<std::uint8_t, 32>> keyFileKey();
    ChainCheck verifyTrail(const std::optional<ChainHead>& head);
    // For an export (history/TrailChain.h: chainEntries).
    std::vector<ChainEntry> chainEntries(std::optional<SystemClock::time_point> from,
        std::optional<SystemClock::time_point> to, std::int64_t after, std::size_t limit);
    // The admin page's list, newest first.
    std::vector<ChainEntry> trailList(const TrailFilter& filter);

    // The connection for the tables another part keeps here (the accounts, people/): f(db) runs
    // with the connection to itself.
    template <typename F> decltype(auto) withConnection(F&& f)
    {
        std::lock_guard lock(mutex_);
        return f(db_);
    }

private:
    // Throws StateDatabaseError for a file that is not this server's: another program's mark,
    // or tables without the mark that are not ours of before it.
    void refuseForeign();
    std::int64_t schemaVersion();
    const TrailKey& keyLocked(); // mutex_ held
    std::int64_t chainRowLocked(const std::string& kind, const std::string& table, std::int64_t id);
    void migrate(std::int64_t found);
    // The slot's last point before the time (of the experiment, when given). mutex_ held.
    std::optional<HistoryPoint> pointBeforeLocked(
        int slot, SystemClock::time_point at, const std::optional<std::string>& experimentId);

    std::string path_;
    std::string keyPath_;
    std::optional<TrailKey> key_;
    store::CppSQLite3DB db_;
    std::mutex mutex_; // one connection shared by the poller, the API and the sender
};

// What an export wrote: how many entries, the first's and the last's sequence numbers.
struct TrailExport {
    std::int64_t entries = 0;
    std::int64_t first = 0;
    std::int64_t last = 0;
};

// Writes the trail's entries from..to (chainEntries) as JSON Lines, each line (exportLine,
// with "\n") handed to `write`, then records the export in the trail: `who` (who asked and
// from where) with the range and what was written. TrailKeyError or StateDatabaseError when
// it cannot.
TrailExport exportTrail(StateDatabase& database, std::optional<SystemClock::time_point> from,
    std::optional<SystemClock::time_point> to, const std::function<void(const std::string&)>& write, TrailFields who);

} // namespace history
