/*
 * Keeps the server's state in one SQLite file: the slots' history, the trail of requests with its
 * chain of signed entries, and an outbox of deliveries with their retries. The constructor checks
 * the file, refuses one that is not ours and migrates it before other calls can reach it. After
 * that the callers share one connection under mutex_, and the helpers named Locked expect it held
 * already. A request's trail row and its chain entry are committed in one transaction, so neither
 * stands without the other. Times are stored as whole milliseconds since the epoch, which is also
 * how they are compared.
 */
#include "history/StateDatabase.h"

#include "history/TrailChain.h"
#include "store/CppSQLite3Exception.h"
#include "store/CppSQLite3Query.h"
#include "store/Statement.h"
#include "store/Transaction.h"

#include <algorithm>

namespace history {

using store::Statement;

// The part below a millisecond is cut off, for stored times and for the bounds of queries alike. A
// point at 1000.7 ms is stored as 1000, and a range that begins at 1000.9 ms also begins at 1000,
// so it still holds that point.
std::int64_t storedMilliseconds(SystemClock::time_point at)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
}

// A time read back can be up to a millisecond earlier than the one handed in, so the two need not
// compare equal.
SystemClock::time_point storedTime(std::int64_t milliseconds)
{
    return SystemClock::time_point(std::chrono::milliseconds(milliseconds));
}

namespace {

// The rowid of the connection's last insert.
std::int64_t lastId(store::CppSQLite3DB& db)
{
    // This must run before the next insert on the connection: addRequest takes its row's id before
    // it appends to the chain. Both callers hold mutex_, so no other thread's insert comes
    // between.
    Statement id(db, "select last_insert_rowid();");
    id.step();
    return id.integer(0);
}

// Each version's changes, applied in order to bring a file from the version before.
constexpr const char* kMigrations[] = {
    // 1: history, trail, outbox.
    // An experiment's points lie together in the file: its whole history is one range read.
    // State and stale first: a chart's thinning reads only them of every point.
    "create table history (slot integer not null, experiment text not null, at integer not null,"
    " state text not null, stale integer not null, status text, progress real, cover real, cassette real,"
    " activity text, error text, primary key (slot, experiment, at)) without rowid;"
    "create index history_by_time on history (slot, at);"
    "create table trail (id integer primary key, slot integer not null, experiment text not null,"
    " word text not null, at integer not null, user text not null, address text not null, source text not null,"
    " passed integer not null, result text not null, taken_up_at integer);"
    "create index trail_by_slot on trail (slot, at);"
    "create table outbox (id integer primary key, channel text not null, event text not null, payload text not null,"
    " created integer not null, attempts integer not null default 0, next_at integer not null,"
    " sent_at integer, abandoned integer not null default 0, last_error text);"
    "create index outbox_due on outbox (sent_at, abandoned, next_at);",
    // 2: what the server remembers of each slot across restarts, and how each request left
    // the slot it wrote.
    "create table slot_memory (slot integer primary key, fingerprint text not null, changed_at integer not null,"
    " stale integer not null);"
    "alter table trail add column left_as text;",
    // 3: the people: accounts, tokens (kept as hashes) and the trail of their changes.
    "create table accounts (name text primary key, role text not null, password text not null,"
    " disabled integer not null default 0, created integer not null, last_login integer,"
    " serial integer not null default 1);"
    "create table tokens (name text primary key, owner text not null, role text not null, hash text not null unique,"
    " created integer not null, expires integer, last_used integer, revoked integer not null default 0);"
    "create table people_trail (id integer primary key, at integer not null, actor text not null,"
    " address text not null, action text not null, subject text not null, detail text not null);",
    // 4: people by ids that are never given again (autoincrement: a removed account's id stays
    // used); a token owned by an account's id, or by the settings login (no id); and who asked,
    // in both trails, by kind and ids beside the names.
    "create table accounts_4 (id integer primary key autoincrement, name text not null unique, role text not null,"
    " password text not null, disabled integer not null default 0, created integer not null, last_login integer,"
    " serial integer not null default 1);"
    "insert into accounts_4 (name, role, password, disabled, created, last_login, serial)"
    " select name, role, password, disabled, created, last_login, serial from accounts order by created, name;"
    "drop table accounts;"
    "alter table accounts_4 rename to accounts;"
    "create table tokens_4 (id integer primary key autoincrement, name text not null unique,"
    " owner_kind text not null, owner_id integer, owner text not null, role text not null, hash text not null unique,"
    " created integer not null, expires integer, last_used integer, revoked integer not null default 0);"
    "insert into tokens_4 (name, owner_kind, owner_id, owner, role, hash, created, expires, last_used, revoked)"
    " select t.name, case when a.id is not null then 'account' when t.owner like 'PellidorSettings (%' then 'program'"
    " else 'login' end, a.id, t.owner, t.role, t.hash, t.created, t.expires, t.last_used, t.revoked"
    " from tokens t left join accounts a on a.name = t.owner order by t.created, t.name;"
    "drop table tokens;"
    "alter table tokens_4 rename to tokens;"
    "alter table trail add column actor_kind text not null default '';"
    "alter table trail add column actor_account integer;"
    "alter table trail add column actor_token integer;"
    "alter table trail add column actor_token_name text;"
    "alter table people_trail add column actor_kind text not null default '';"
    "alter table people_trail add column actor_account integer;"
    "alter table people_trail add column actor_token integer;"
    "alter table people_trail add column actor_token_name text;",
    // 5: the directory's people: who asked by the entry's DN in both trails, and the directory
    // users who have logged in, as the admin page lists them (the directory decides their role).
    "alter table trail add column actor_dn text;"
    "alter table people_trail add column actor_dn text;"
    "create table directory_users (dn text primary key, name text not null, role text not null,"
    " role_group text not null, last_login integer not null);",
    // 6: the trail as a chain of signed entries (history/TrailChain.h), appended only.
    kChainTable,
    // 7: a request's reason, and the person's signature of it: who signed, when, and what it means.
    "alter table trail add column reason text;"
    "alter table trail add column signer text;"
    "alter table trail add column signed_at integer;"
    "alter table trail add column meaning text;",
};

// Our files' mark in the header, from version 6 on: "Pell".
constexpr std::int64_t kApplicationId = 0x50656c6c;

// The tables every file of ours holds from version 1 on.
constexpr const char* kOwnTables[] = { "history", "trail", "outbox" };

} // namespace

// The order goes from reading to writing: damage, whose file it is, its version, then the
// migration and the journal settings. A failure at any of these steps closes the connection and
// leaves as a StateDatabaseError that says what to do with the file.
StateDatabase::StateDatabase(const std::string& path)
    : path_(path)
    , keyPath_(trailKeyPath(path))
{
    // The connection is only used under mutex_: SQLite's own locking of each call is not needed.
    try {
        // A missing file is created empty. It then passes as new: it has no application id and no
        // tables, and its user_version of 0 makes migrate begin at the first step.
        db_.openDatabase(path, { .create = true, .unshared = true });
        // A file that is not a database, or a damaged one, fails here: quick_check reads every page.
        {
            // The inner scope ends this statement, which stops at its first row, before the later
            // steps write. A read left open would still be there during the migration and the
            // change of journal mode.
            Statement check(db_, "pragma quick_check;");
            // A sound file gives the single row "ok"; otherwise the rows describe the damage, and
            // the first of them goes into the message.
            if (!check.step() || check.text(0) != "ok")
                throw StateDatabaseError("the state database " + path + " is damaged: " + check.text(0));
        }
        // Whose file it is, decided before anything is written to it (WAL mode included): one
        // that is not ours is left as it was, byte for byte.
        refuseForeign();
        const auto version = schemaVersion();
        // The migrations only lead upwards, so a file of a newer server cannot be brought back.
        // One of exactly this version passes, and migrate returns at once.
        if (version > kSchemaVersion)
            throw StateDatabaseError("the state database " + path + " is of version " + std::to_string(version)
                + ", newer than this server's " + std::to_string(kSchemaVersion));
        // A step that fails in SQL, for example because its table exists already, is told as a
        // matter of the file's version. The error thrown here still passes through the outer
        // handler, which adds the advice to move the file away.
        try {
            migrate(version);
        } catch (const store::CppSQLite3Exception& e) {
            throw StateDatabaseError("the state database " + path + " is not this server's, or not of a version it knows ("
                + e.what() + ")");
        }
        // The journal mode cannot be changed inside a transaction, so it waits until the migration
        // has been committed. It stays with the file, whereas synchronous holds for this
        // connection alone and must be set at each opening.
        db_.runStatement("pragma journal_mode = wal;");
        // With the write-ahead log, normal means that a power cut may lose the latest commits but
        // leaves the file consistent. A crash of this process alone loses nothing that was
        // committed.
        db_.runStatement("pragma synchronous = normal;");
    } catch (const store::CppSQLite3Exception& e) {
        // Closed before the error goes out, so that this connection no longer holds the file when
        // someone follows the advice to move it.
        db_.closeDatabase();
        throw StateDatabaseError("the state database " + path + " cannot be used: " + e.what()
            + " (move the file away to start a new one)");
    } catch (const StateDatabaseError& e) {
        db_.closeDatabase();
        // These messages name the path already, so only the advice is added.
        throw StateDatabaseError(std::string(e.what()) + " (move the file away to start a new one)");
    }
}

StateDatabase::~StateDatabase() = default;

// Three signs are asked in turn: our application id passes, another id is refused, and without one
// the tables and the version decide. Tables history, outbox and trail with user_version 3 pass;
// the same tables with user_version 6 are refused, because a file of ours carries the mark from
// that version on.
void StateDatabase::refuseForeign()
{
    Statement mark(db_, "pragma application_id;");
    mark.step();
    const std::int64_t id = mark.integer(0);
    if (id == kApplicationId)
        return;
    const std::string refused = " (it is left as it is; name another StateDirectory, or move the file away)";
    if (id != 0)
        throw StateDatabaseError("the state database " + path_ + " is another program's: its application id is "
            + std::to_string(id) + ", not this server's" + refused);
    // Without our mark: a new file holds nothing, and a file of ours from before the mark (versions
    // 1 to 5) holds our tables.
    std::vector<std::string> tables;
    // The list can also hold SQLite's own sqlite_sequence, which the autoincrement of version 4
    // brings. That does not matter, as the test below asks only whether our tables are there, not
    // whether others are.
    Statement query(db_, "select name from sqlite_master where type = 'table' order by name;");
    while (query.step())
        tables.push_back(query.text(0));
    // A file without tables passes whatever its user_version. Were that 3, migrate would begin
    // with step 4, find no accounts table and fail, and the constructor would report a version it
    // does not know.
    if (tables.empty())
        return;
    const auto version = schemaVersion();
    const bool ours = version >= 1 && version <= 5
        && std::all_of(std::begin(kOwnTables), std::end(kOwnTables), [&](const char* own) {
               return std::find(tables.begin(), tables.end(), own) != tables.end();
           });
    if (ours)
        return;
    std::string names;
    // At most five names go into the message: tables a to f are told as "a, b, c, d, e, ...".
    for (std::size_t i = 0; i < tables.size() && i < 5; ++i)
        names += (i ? ", " : "") + tables[i];
    if (tables.size() > 5)
        names += ", ...";
    throw StateDatabaseError("the state database " + path_ + " is another program's: it holds tables (" + names
        + ") but not this server's mark, and its user_version " + std::to_string(version) + " is none of this server's"
        + refused);
}

// SQLite gives 0 for a file in which the number was never set. No lock is taken here, since the
// constructor and refuseForeign call this before the object is shared.
std::int64_t StateDatabase::schemaVersion()
{
    Statement version(db_, "pragma user_version;");
    version.step();
    return version.integer(0);
}

// The entry at index n brings a file from version n to n + 1: one of version 5 begins at index 5,
// the step marked 6. kSchemaVersion must equal the number of entries, as a greater one would read
// past the array and a smaller one would leave steps out.
void StateDatabase::migrate(std::int64_t found)
{
    if (found >= kSchemaVersion)
        return;
    // Every step in one transaction: a file is this version's afterwards, or as it was.
    store::Transaction transaction(db_);
    for (auto next = found; next < kSchemaVersion; ++next)
        db_.runStatement(kMigrations[next]);
    db_.runStatement(("pragma user_version = " + std::to_string(kSchemaVersion) + ";").c_str());
    db_.runStatement(("pragma application_id = " + std::to_string(kApplicationId) + ";").c_str());
    transaction.commit();
}

// No lock is taken here, because the overload for several points takes mutex_ itself.
void StateDatabase::record(int slot, const HistoryPoint& point)
{
    record({ { slot, point } });
}

// All points go in together or none does: a failure at the third leaves the first two out as well.
// One transaction also spares a commit for each slot.
void StateDatabase::record(const std::vector<std::pair<int, HistoryPoint>>& points)
{
    // The lock is declared before the transaction, so it is released after it: a transaction that
    // is left without a commit still ends under mutex_.
    std::lock_guard lock(mutex_);
    store::Transaction transaction(db_);
    // Two polls within a millisecond of each other: the later values stand.
    Statement insert(db_,
        "insert or replace into history (slot, at, experiment, state, status, progress, cover, cassette,"
        " activity, error, stale) values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?);");
    for (const auto& [slot, point] : points) {
        // The parameter numbers follow the column list of the insert above, where the time comes
        // second and the experiment third, not the order of the table's own columns.
        insert.bind(1, std::int64_t { slot }).bind(2, storedMilliseconds(point.at)).bind(3, point.experimentId);
        insert.bind(4, point.state).bind(5, point.status).bind(6, point.progress).bind(7, point.cover);
        insert.bind(8, point.cassette).bind(9, point.activity).bind(10, point.error);
        insert.bind(11, std::int64_t { point.stale ? 1 : 0 });
        insert.run();
        // SQLite refuses new values for a statement that has run and was not reset.
        insert.reset();
    }
    transaction.commit();
}

// The left join keeps a slot that has a remembered row but no history point. Should two
// experiments have a point in the slot's latest millisecond, the join gives two rows for the slot,
// and the one read last stands.
std::array<std::optional<poller::SlotMemory>, 8> StateDatabase::memory()
{
    std::lock_guard lock(mutex_);
    std::array<std::optional<poller::SlotMemory>, 8> slots;
    // The experiment and state from the slot's last history point, as the recorder's own look
    // back at a start (lastPoint) has them.
    Statement query(db_,
        "select m.slot, m.fingerprint, m.changed_at, m.stale, h.experiment, h.state from slot_memory m"
        " left join history h on h.slot = m.slot"
        " and h.at = (select max(at) from history l where l.slot = m.slot)"
        " where m.slot between 1 and 8;");
    while (query.step()) {
        // Slot 1 goes to index 0 and slot 8 to index 7; the query's "between 1 and 8" keeps the
        // index within the array. A slot with no remembered row stays empty.
        slots[static_cast<std::size_t>(query.integer(0) - 1)] = poller::SlotMemory { query.text(1),
            storedTime(query.integer(2)), query.integer(3) != 0, query.text(4), query.text(5) };
    }
    return slots;
}

// Slots that are not in the list keep the row they have. The experiment and the state are not
// written here, since memory() takes them from the slot's latest history point.
void StateDatabase::remember(const std::vector<std::pair<int, poller::SlotMemory>>& slots)
{
    std::lock_guard lock(mutex_);
    store::Transaction transaction(db_);
    // In the update part, "excluded" is the row that the insert would have added, so an existing
    // row takes over all three new values.
    Statement upsert(db_,
        "insert into slot_memory (slot, fingerprint, changed_at, stale) values (?, ?, ?, ?)"
        " on conflict (slot) do update set fingerprint = excluded.fingerprint, changed_at = excluded.changed_at,"
        " stale = excluded.stale;");
    for (const auto& [slot, memory] : slots) {
        upsert.bind(1, std::int64_t { slot }).bind(2, memory.fingerprint).bind(3, storedMilliseconds(memory.changedAt));
        upsert.bind(4, std::int64_t { memory.stale ? 1 : 0 });
        upsert.run();
        upsert.reset();
    }
    transaction.commit();
}

namespace {

// The column numbers are those of kPointColumns, so a column added there must be added here in the
// same place. The event is not stored; whoever needs it works it out from the point before.
HistoryPoint pointOf(const Statement& row)
{
    HistoryPoint point;
    point.at = storedTime(row.integer(0));
    point.experimentId = row.text(1);
    point.state = row.text(2);
    point.status = row.optionalText(3);
    point.progress = row.optionalReal(4);
    point.cover = row.optionalReal(5);
    point.cassette = row.optionalReal(6);
    point.activity = row.optionalText(7);
    point.error = row.optionalText(8);
    point.stale = row.integer(9) != 0;
    return point;
}

constexpr const char* kPointColumns
    = "select at, experiment, state, status, progress, cover, cassette, activity, error, stale from history ";

// A query of the slot's points, of one experiment when given, under the condition that follows.
std::string pointsWhere(const std::optional<std::string>& experimentId, const char* condition)
{
    // With an experiment the condition matches the table's key (slot, experiment, at), without one
    // the index history_by_time (slot, at). In both, the times of what is asked for lie in order.
    return std::string(kPointColumns) + (experimentId ? "where slot = ? and experiment = ? and " : "where slot = ? and ")
        + condition;
}

// Binds the slot and the experiment of pointsWhere's query; the index of the next parameter.
int bindSlot(Statement& query, int slot, const std::optional<std::string>& experimentId)
{
    // The next index is 2 without an experiment and 3 with one, and the condition's own parameters
    // start there.
    int index = 1;
    query.bind(index++, std::int64_t { slot });
    if (experimentId)
        query.bind(index++, *experimentId);
    return index;
}

// A state name that stateNamed does not know counts as other instead of failing the query. Two
// different unknown names therefore reach eventOf as equal states.
labmodel::SlotMoment momentOf(std::string_view experiment, std::string_view state, bool stale)
{
    return { experiment, labmodel::stateNamed(state).value_or(labmodel::SlotState::other), stale };
}

labmodel::SlotMoment momentOf(const HistoryPoint& point)
{
    return momentOf(point.experimentId, point.state, point.stale);
}

// Each point's event, from the one before it; the first's from before (the point before the
// answer's, if any).
void tellEvents(std::vector<HistoryPoint>& points, const std::optional<HistoryPoint>& before)
{
    for (std::size_t i = 0; i < points.size(); ++i) {
        // When there is no earlier point at all, the first one keeps its event unset, as there is
        // nothing it could have changed from.
        const HistoryPoint* previous = i > 0 ? &points[i - 1] : before ? &*before : nullptr;
        if (previous)
            points[i].event = labmodel::eventOf(momentOf(*previous), momentOf(points[i]));
    }
}

} // namespace

// The time itself is excluded, so the point asked about is not found as its own predecessor. With
// an experiment given, the predecessor is of the same experiment; without one it may belong to the
// experiment that was in the slot before.
std::optional<HistoryPoint> StateDatabase::pointBeforeLocked(
    int slot, SystemClock::time_point at, const std::optional<std::string>& experimentId)
{
    Statement query(db_, pointsWhere(experimentId, "at < ? order by at desc limit 1;"));
    // bindSlot runs while the arguments are worked out: it binds the slot and the experiment, and
    // its result is the place of the time.
    query.bind(bindSlot(query, slot, experimentId), storedMilliseconds(at));
    if (!query.step())
        return std::nullopt;
    return pointOf(query);
}

// Both ends of the range are included. Without most, or when the range holds no more points than
// that, the rows are read whole in one query. Otherwise a first pass reads only what thinned
// needs, and the chosen points are then fetched one by one. mutex_ is held throughout, so both
// passes see the same points as far as this object's writes go.
std::vector<HistoryPoint> StateDatabase::history(int slot, SystemClock::time_point from, SystemClock::time_point until,
    const std::optional<std::string>& experimentId, std::optional<std::size_t> most)
{
    std::lock_guard lock(mutex_);
    // Serves the queries for the marks and for the whole rows, which share the same range text and
    // so the same parameter order.
    const auto bindRange = [&](Statement& query) {
        int index = 1;
        query.bind(index++, std::int64_t { slot });
        if (experimentId)
            query.bind(index++, *experimentId);
        query.bind(index, storedMilliseconds(from));
        query.bind(index + 1, storedMilliseconds(until));
    };
    // The order by time is needed by what follows: front() must be the earliest point, and the
    // events and the thinning compare neighbours.
    const char* range = experimentId ? "where slot = ? and experiment = ? and at >= ? and at <= ? order by at;"
                                     : "where slot = ? and at >= ? and at <= ? order by at;";
    std::vector<HistoryPoint> points;
    if (most) {
        // The keys, states and staleness alone first; only the points kept are read whole.
        // Of one experiment, its name is known and not read for each point.
        Statement marks(db_,
            (std::string(experimentId ? "select at, state, stale, '' " : "select at, state, stale, experiment ")
                + "from history " + range)
                .c_str());
        bindRange(marks);
        std::vector<PointMark> all;
        // PointMark takes the time, the experiment, the state and the staleness, while the query
        // puts the experiment last; hence the columns 0, 3, 1, 2. When one experiment was asked
        // for, its name is taken from experimentId afterwards, not from the marks.
        while (marks.step())
            all.push_back({ marks.integer(0), marks.text(3), marks.text(1), marks.integer(2) != 0 });
        // Exactly as many points as asked for are not thinned: with most at 500, 500 points fall
        // through to the whole read below and 501 are thinned. More than most also means at least
        // one, so front() is there.
        if (all.size() > *most) {
            // The events of the points kept are those of the changes to them, from the points
            // before them whether kept or not.
            const auto before = pointBeforeLocked(slot, storedTime(all.front().at), experimentId);
            const auto momentAt = [&](std::size_t i) {
                return momentOf(experimentId ? std::string_view(*experimentId) : std::string_view(all[i].experiment),
                    all[i].state, all[i].stale);
            };
            // The three conditions are the table's whole key, so each run finds one row at most.
            // The slot and the time alone could match points of two experiments.
            Statement one(db_, (std::string(kPointColumns) + "where slot = ? and experiment = ? and at = ?;").c_str());
            for (const std::size_t kept : thinned(all, *most)) {
                one.bind(1, std::int64_t { slot }).bind(2, experimentId ? *experimentId : all[kept].experiment);
                one.bind(3, all[kept].at);
                if (one.step()) {
                    points.push_back(pointOf(one));
                    // If point 40 is kept next after point 0, its event is that of the change from
                    // 39 to 40, not from 0 to 40.
                    if (kept > 0)
                        points.back().event = labmodel::eventOf(momentAt(kept - 1), momentAt(kept));
                    else if (before)
                        points.back().event = labmodel::eventOf(momentOf(*before), momentAt(kept));
                }
                one.reset();
            }
            return points;
        }
    }
    Statement query(db_, (std::string(kPointColumns) + range).c_str());
    bindRange(query);
    points.reserve(1024);
    while (query.step())
        points.push_back(pointOf(query));
    // The look back starts from the first point found, not from the start of the range, and an
    // empty answer has none to start from.
    if (!points.empty())
        tellEvents(points, pointBeforeLocked(slot, points.front().at, experimentId));
    return points;
}

// The start is excluded and the end included, so the time of a page's last point serves as the
// next page's start. With points at 10, 20 and 30 ms and a limit of 2, the first page from 0 holds
// 10 and 20, and the page after 20 holds 30.
std::vector<HistoryPoint> StateDatabase::historyPage(int slot, SystemClock::time_point after,
    SystemClock::time_point until, const std::optional<std::string>& experimentId, std::size_t limit)
{
    std::lock_guard lock(mutex_);
    Statement query(db_, pointsWhere(experimentId, "at > ? and at <= ? order by at limit ?;"));
    int index = bindSlot(query, slot, experimentId);
    query.bind(index++, storedMilliseconds(after));
    query.bind(index++, storedMilliseconds(until));
    query.bind(index, static_cast<std::int64_t>(limit));
    std::vector<HistoryPoint> points;
    points.reserve(limit);
    while (query.step())
        points.push_back(pointOf(query));
    // The first point's predecessor is looked up in the database, so its event is the same
    // wherever the page happens to begin.
    if (!points.empty())
        tellEvents(points, pointBeforeLocked(slot, points.front().at, experimentId));
    return points;
}

// Divides the time span into buckets and keeps the first mark of each, the very first and last
// marks, and each mark where the state or staleness changes. With most at 5 and marks at 0, 10,
// ... 100, the indexes 0, 3, 5, 8 and 10 are kept. A change at index 4 would be kept besides, so
// the result can be longer than most. The marks must be in order of time.
std::vector<std::size_t> thinned(const std::vector<PointMark>& marks, std::size_t most)
{
    std::vector<std::size_t> kept;
    if (marks.empty())
        return kept;
    const std::int64_t first = marks.front().at;
    const double span = static_cast<double>(marks.back().at - first);
    const auto bucketOf = [&](std::int64_t at) {
        // Only the last time reaches bucket most - 1; the earlier ones spread over 0 to most - 2.
        // If all marks have the same time the span is 0, and bucket 0 for all of them avoids the
        // division.
        return span > 0 ? static_cast<long>(static_cast<double>(at - first) / span * static_cast<double>(most - 1)) : 0L;
    };
    kept.reserve(most + 16);
    long lastBucket = -1;
    for (std::size_t i = 0; i < marks.size(); ++i) {
        // The comparison is with the mark just before, kept or not, so a short change between two
        // buckets' points is not lost. Another experiment with the same state and staleness is no
        // change here.
        const bool change
            = i > 0 && (marks[i].state != marks[i - 1].state || marks[i].stale != marks[i - 1].stale);
        const long bucket = bucketOf(marks[i].at);
        if (i == 0 || i + 1 == marks.size() || change || bucket != lastBucket) {
            kept.push_back(i);
            // A change sets the bucket too: when it is the first mark in a new bucket, it stands
            // for that bucket and no further mark is kept for it.
            lastBucket = bucket;
        }
    }
    return kept;
}

// The latest point counts whatever its experiment; a slot without history gives nothing.
std::optional<HistoryPoint> StateDatabase::lastPoint(int slot)
{
    std::lock_guard lock(mutex_);
    Statement query(db_, (std::string(kPointColumns) + "where slot = ? order by at desc limit 1;").c_str());
    query.bind(1, std::int64_t { slot });
    if (!query.step())
        return std::nullopt;
    return pointOf(query);
}

// Each delete is committed by itself. If one fails, the earlier ones stand, and a later call with
// the same or a later limit removes the rest.
void StateDatabase::prune(SystemClock::time_point before)
{
    std::lock_guard lock(mutex_);
    const auto limit = storedMilliseconds(before);
    // The key and the index of history both begin with the slot, so a delete for each slot is a
    // range in the index, where a condition on the time alone would have to go through the whole
    // table.
    for (int slot = 1; slot <= 8; ++slot) {
        Statement history(db_, "delete from history where slot = ? and at < ?;");
        history.bind(1, std::int64_t { slot }).bind(2, limit).run();
    }
    // Old requests go whether they were taken up or not. Only the rows of trail are deleted here,
    // not the entries of the chain made from them.
    Statement trail(db_, "delete from trail where at < ?;");
    trail.bind(1, limit).run();
    // A delivery that still waits to be sent stays however old it is; only sent and abandoned ones
    // go.
    Statement outbox(db_, "delete from outbox where created < ? and (sent_at is not null or abandoned = 1);");
    outbox.bind(1, limit).run();
}

// Fills five parameters in a row from first: kind, account, token, the token's name and the DN.
// From addRequest's 12 these are 12 to 16, so the reason follows at 17. The actor's name is not
// among them; the caller binds it in its own column.
void bindActor(Statement& statement, int first, const labmodel::ActorRecord& actor)
{
    statement.bind(first, actor.kind);
    // The ids of accounts and tokens come from autoincrement and start at 1, so 0 can stand for
    // none and is stored as null.
    const auto idOrNull = [&statement](int column, std::int64_t id) {
        if (id > 0)
            statement.bind(column, id);
        else
            statement.bindNull(column);
    };
    idOrNull(first + 1, actor.accountId);
    idOrNull(first + 2, actor.tokenId);
    // The id decides, not the name: a token name without a token id is not stored.
    if (actor.tokenId > 0)
        statement.bind(first + 3, actor.tokenName);
    else
        statement.bindNull(first + 3);
    if (!actor.dn.empty())
        statement.bind(first + 4, actor.dn);
    else
        statement.bindNull(first + 4);
}

// The reverse of bindActor: nulls become 0 or an empty text again. Rows from before the actor
// columns were added come back with the name alone.
labmodel::ActorRecord actorOf(const Statement& row, int nameColumn, int first)
{
    labmodel::ActorRecord actor;
    actor.name = row.text(nameColumn);
    actor.kind = row.text(first);
    actor.accountId = row.isNull(first + 1) ? 0 : row.integer(first + 1);
    actor.tokenId = row.isNull(first + 2) ? 0 : row.integer(first + 2);
    actor.tokenName = row.isNull(first + 3) ? std::string() : row.text(first + 3);
    actor.dn = row.isNull(first + 4) ? std::string() : row.text(first + 4);
    return actor;
}

// Returns the row's id, by which takenUp and leftAs name the request later. The row, its chain
// entry and a take-up already known are committed together.
std::int64_t StateDatabase::addRequest(const TrailEntry& entry)
{
    std::lock_guard lock(mutex_);
    // The first use may have to make the key file. Asking for the key before the transaction means
    // that a failure there leaves nothing begun.
    const TrailKey& key = keyLocked();
    // An immediate transaction takes the write lock at its start, so no other connection can write
    // between what is read of the chain and what is added to it.
    store::Transaction transaction(db_, store::Transaction::Kind::immediate);
    Statement insert(db_,
        "insert into trail (slot, experiment, word, at, user, address, source, passed, result, taken_up_at, left_as,"
        " actor_kind, actor_account, actor_token, actor_token_name, actor_dn, reason, signer, signed_at, meaning)"
        " values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?);");
    insert.bind(1, std::int64_t { entry.slot }).bind(2, entry.experimentId).bind(3, entry.word);
    insert.bind(4, storedMilliseconds(entry.at)).bind(5, entry.actor.name).bind(6, entry.address).bind(7, entry.source);
    insert.bind(8, std::int64_t { entry.passedOn ? 1 : 0 }).bind(9, entry.result);
    if (entry.takenUpAt)
        insert.bind(10, storedMilliseconds(*entry.takenUpAt));
    else
        insert.bindNull(10);
    insert.bind(11, entry.leftAs);
    bindActor(insert, 12, entry.actor);
    // An absent reason, signer or meaning is stored as null, which entryOf turns back into an
    // empty text.
    const auto textOrNull = [&insert](int column, const std::string& text) {
        if (text.empty())
            insert.bindNull(column);
        else
            insert.bind(column, text);
    };
    textOrNull(17, entry.reason);
    textOrNull(18, entry.signer);
    if (entry.signedAt)
        insert.bind(19, storedMilliseconds(*entry.signedAt));
    else
        insert.bindNull(19);
    textOrNull(20, entry.meaning);
    insert.run();
    const std::int64_t id = lastId(db_);
    // The entry is made from the row as the database now holds it, so this must come after the
    // insert and within the same transaction.
    const std::int64_t seq = chainRowLocked("request", "trail", id);
    // A request that waited in memory for the database may have been taken up meanwhile. It then
    // gets both entries at once, the take-up naming the request by its number in the chain, as
    // takenUp would have added it later.
    if (entry.takenUpAt) {
        appendEntry(db_, key, "take-up",
            { { "request", seq }, { "trail", id }, { "slot", std::int64_t { entry.slot } },
                { "experiment", entry.experimentId }, { "taken_up_at", storedMilliseconds(*entry.takenUpAt) } },
            id);
    }
    transaction.commit();
    return id;
}

// The first take-up stands. For an id that is unknown or already taken up the update changes no
// row, and the return leaves the transaction without a commit and the chain without a second
// entry.
void StateDatabase::takenUp(std::int64_t id, SystemClock::time_point at)
{
    std::lock_guard lock(mutex_);
    const TrailKey& key = keyLocked();
    store::Transaction transaction(db_, store::Transaction::Kind::immediate);
    Statement update(db_, "update trail set taken_up_at = ? where id = ? and taken_up_at is null;");
    if (update.bind(1, storedMilliseconds(at)).bind(2, id).run() == 0)
        return;
    Statement row(db_, "select slot, experiment from trail where id = ?;");
    row.bind(1, id);
    // The result needs no check: the update above has just changed this very row in the same
    // transaction.
    row.step();
    TrailFields fields { { "trail", id }, { "slot", row.integer(0) }, { "experiment", row.text(1) },
        { "taken_up_at", storedMilliseconds(at) } };
    // A request kept before the chain began has no entry to name.
    if (const std::int64_t request = entryOfRecord(db_, "request", id))
        fields["request"] = request;
    appendEntry(db_, key, "take-up", std::move(fields), id);
    transaction.commit();
}

// The key is read or made at the first need and then kept, so a key file exchanged while the
// server runs is not noticed. If loading throws, key_ stays empty and the next call tries again.
// Later calls return the same object, so a reference taken before chainRowLocked stays good after
// it.
const TrailKey& StateDatabase::keyLocked()
{
    if (!key_)
        key_ = loadOrMakeTrailKey(keyPath_);
    return *key_;
}

std::int64_t StateDatabase::chainRowLocked(const std::string& kind, const std::string& table, std::int64_t id)
{
    // Every column but how the request left the slot (the recorder's own bookkeeping) and its
    // take-up, which comes as an entry of its own.
    Statement row(db_, "select * from " + table + " where rowid = ?;");
    // The id is also the rowid for a table with an integer primary key. The table's name is part
    // of the SQL text, as names cannot be bound, so it must be one fixed in the code.
    row.bind(1, id);
    if (!row.step())
        throw StateDatabaseError("the row " + std::to_string(id) + " of " + table + " is not there for its trail entry");
    // The column names become the field names in the entry's body, and trailList searches for them
    // there: renaming the column passed, for example, would leave newer entries out of its
    // filters.
    return appendEntry(db_, keyLocked(), kind, fieldsOfRow(row, { "left_as", "taken_up_at" }), id);
}

// For callers that already work on this connection. It takes no lock, so mutex_ must be held.
std::int64_t StateDatabase::chainRow(
    store::CppSQLite3DB& db, const std::string& kind, const std::string& table, std::int64_t id)
{
    // On another connection the row and its entry could not share a transaction, and a row not yet
    // committed there would not be seen here. This is an error in the calling code, hence the
    // logic_error.
    if (&db != &db_)
        throw std::logic_error("a trail entry on another connection");
    return chainRowLocked(kind, table, id);
}

ChainHead StateDatabase::chainHead()
{
    std::lock_guard lock(mutex_);
    // The namespace is spelled out because the member of the same name hides the free function;
    // chainEntries does likewise.
    return history::chainHead(db_);
}

// For entries that have no row of their own, such as the one exportTrail leaves. Returns the
// entry's number in the chain.
std::int64_t StateDatabase::recordEntry(const std::string& kind, TrailFields fields)
{
    std::lock_guard lock(mutex_);
    const TrailKey& key = keyLocked();
    store::Transaction transaction(db_, store::Transaction::Kind::immediate);
    const std::int64_t seq = appendEntry(db_, key, kind, std::move(fields));
    transaction.commit();
    return seq;
}

// Unlike keyFileKey, this makes the key when there is none yet.
std::array<std::uint8_t, 32> StateDatabase::publicKey()
{
    std::lock_guard lock(mutex_);
    return keyLocked().publicKey;
}

// Only reads: it makes no key and does not keep the one it finds. Once the key has been used, the
// one in memory is the answer and the file is not read again.
std::optional<std::array<std::uint8_t, 32>> StateDatabase::keyFileKey()
{
    std::lock_guard lock(mutex_);
    if (key_)
        return key_->publicKey;
    if (auto key = readTrailKey(keyPath_))
        return key->publicKey;
    return std::nullopt;
}

ChainCheck StateDatabase::verifyTrail(const std::optional<ChainHead>& head)
{
    // keyFileKey takes mutex_ itself, so it must be asked before the lock below; the other way
    // round this thread would lock mutex_ twice.
    const auto keyFile = keyFileKey();
    std::lock_guard lock(mutex_);
    return verifyChain(db_, keyFile, head);
}

std::vector<ChainEntry> StateDatabase::chainEntries(std::optional<SystemClock::time_point> from,
    std::optional<SystemClock::time_point> to, std::int64_t after, std::size_t limit)
{
    std::lock_guard lock(mutex_);
    return history::chainEntries(db_, from, to, after, limit);
}

// Each filter that is set adds a condition here and a value below. The two runs of ifs must keep
// the same order, or the values land on the wrong conditions. The newest entries come first, and
// before is the number of the last one seen: after a page from 90 down to 71, before = 71 goes on
// with 70.
std::vector<ChainEntry> StateDatabase::trailList(const TrailFilter& filter)
{
    std::lock_guard lock(mutex_);
    std::string sql = std::string(kChainColumns) + "where 1";
    if (filter.slot)
        sql += " and json_extract(body, '$.slot') = ?";
    // Requests carry the person as user, other entries may carry one as actor. The take-ups
    // appended above are given neither, so a filter for a person leaves them out.
    if (!filter.person.empty())
        sql += " and coalesce(json_extract(body, '$.user'), json_extract(body, '$.actor')) = ?";
    if (filter.outcome == "passed on")
        sql += " and kind = 'request' and json_extract(body, '$.passed') = 1";
    else if (filter.outcome == "refused")
        sql += " and kind = 'request' and json_extract(body, '$.passed') = 0";
    else if (filter.outcome == "taken up")
        sql += " and kind = 'take-up'";
    else if (!filter.outcome.empty())
        sql += " and 0";
    if (filter.from)
        sql += " and time >= ?";
    if (filter.to)
        sql += " and time <= ?";
    if (filter.before > 0)
        sql += " and seq < ?";
    sql += " order by seq desc limit ?;";
    Statement query(db_, sql);
    int index = 1;
    if (filter.slot)
        query.bind(index++, std::int64_t { *filter.slot });
    if (!filter.person.empty())
        query.bind(index++, filter.person);
    if (filter.from)
        query.bind(index++, storedMilliseconds(*filter.from));
    if (filter.to)
        query.bind(index++, storedMilliseconds(*filter.to));
    if (filter.before > 0)
        query.bind(index++, filter.before);
    query.bind(index, static_cast<std::int64_t>(filter.limit));
    std::vector<ChainEntry> entries;
    while (query.step())
        entries.push_back(chainEntryOf(query));
    return entries;
}

// This column is left out of the chain's entries, so it can be set again after each later write
// without touching the chain. An unknown id changes nothing.
void StateDatabase::leftAs(std::int64_t id, const std::string& fingerprint)
{
    std::lock_guard lock(mutex_);
    Statement update(db_, "update trail set left_as = ? where id = ?;");
    update.bind(1, fingerprint).bind(2, id).run();
}

namespace {

// The numbers are places in kTrailColumns, counted from 0 with the id first. That the actor begins
// at 12 here as in addRequest is chance: there the count starts from 1 and has no id.
TrailEntry entryOf(const Statement& row)
{
    TrailEntry entry;
    entry.id = row.integer(0);
    entry.slot = static_cast<int>(row.integer(1));
    entry.experimentId = row.text(2);
    entry.word = row.text(3);
    entry.at = storedTime(row.integer(4));
    entry.actor = actorOf(row, 5, 12);
    entry.address = row.text(6);
    entry.source = row.text(7);
    entry.passedOn = row.integer(8) != 0;
    entry.result = row.text(9);
    if (!row.isNull(10))
        entry.takenUpAt = storedTime(row.integer(10));
    entry.leftAs = row.text(11);
    // Null both for requests given without a reason and for rows from before these columns were
    // added.
    entry.reason = row.isNull(17) ? std::string() : row.text(17);
    entry.signer = row.isNull(18) ? std::string() : row.text(18);
    if (!row.isNull(19))
        entry.signedAt = storedTime(row.integer(19));
    entry.meaning = row.isNull(20) ? std::string() : row.text(20);
    return entry;
}

constexpr const char* kTrailColumns = "select id, slot, experiment, word, at, user, address, source, passed, result,"
                                      " taken_up_at, left_as, actor_kind, actor_account, actor_token, actor_token_name, actor_dn,"
                                      " reason, signer, signed_at, meaning from trail ";

} // namespace

// The newest come first; requests within the same millisecond are ordered by id, the later row
// first.
std::vector<TrailEntry> StateDatabase::trail(int slot, std::size_t limit)
{
    std::lock_guard lock(mutex_);
    Statement query(db_, (std::string(kTrailColumns) + "where slot = ? order by at desc, id desc limit ?;").c_str());
    query.bind(1, std::int64_t { slot }).bind(2, static_cast<std::int64_t>(limit));
    std::vector<TrailEntry> entries;
    while (query.step())
        entries.push_back(entryOf(query));
    return entries;
}

// Gives the requests of all slots, oldest first, with how each left its slot, so that waiting for
// the take-ups can go on after a restart. Requests that were not passed on are not among them.
std::vector<TrailEntry> StateDatabase::openRequests()
{
    std::lock_guard lock(mutex_);
    Statement query(
        db_, (std::string(kTrailColumns) + "where passed = 1 and taken_up_at is null order by at;").c_str());
    std::vector<TrailEntry> entries;
    while (query.step())
        entries.push_back(entryOf(query));
    return entries;
}

// The columns not named take the table's defaults: no attempts, not abandoned, not sent. The
// delivery is therefore due as soon as its next_at is reached.
std::int64_t StateDatabase::enqueue(const Delivery& delivery)
{
    std::lock_guard lock(mutex_);
    Statement insert(db_, "insert into outbox (channel, event, payload, created, next_at) values (?, ?, ?, ?, ?);");
    insert.bind(1, delivery.channel).bind(2, delivery.event).bind(3, delivery.payload);
    insert.bind(4, storedMilliseconds(delivery.created)).bind(5, storedMilliseconds(delivery.nextAttempt));
    insert.run();
    return lastId(db_);
}

std::optional<SystemClock::time_point> StateDatabase::lastQueued(const std::string& event)
{
    std::lock_guard lock(mutex_);
    // max() over no rows still gives one row, holding null, so the null is what tells that nothing
    // was queued. Deliveries on every channel count, sent or not, as long as prune has not removed
    // them.
    Statement query(db_, "select max(created) from outbox where event = ?;");
    query.bind(1, event);
    if (!query.step() || query.isNull(0))
        return std::nullopt;
    return storedTime(query.integer(0));
}

// The order is that of queueing, not of next_at. Nothing is marked as taken: the same deliveries
// come back at the next call until sent, failed or abandon is called for them.
std::vector<Delivery> StateDatabase::due(SystemClock::time_point now, std::size_t limit)
{
    std::lock_guard lock(mutex_);
    Statement query(db_,
        "select id, channel, event, payload, created, attempts, next_at from outbox"
        " where sent_at is null and abandoned = 0 and next_at <= ? order by id limit ?;");
    query.bind(1, storedMilliseconds(now)).bind(2, static_cast<std::int64_t>(limit));
    std::vector<Delivery> deliveries;
    while (query.step()) {
        Delivery delivery;
        delivery.id = query.integer(0);
        delivery.channel = query.text(1);
        delivery.event = query.text(2);
        delivery.payload = query.text(3);
        delivery.created = storedTime(query.integer(4));
        delivery.attempts = static_cast<int>(query.integer(5));
        delivery.nextAttempt = storedTime(query.integer(6));
        deliveries.push_back(std::move(delivery));
    }
    return deliveries;
}

// The successful attempt is counted here, so the caller must not add it. An error from an earlier
// attempt stays in last_error.
void StateDatabase::sent(std::int64_t id, SystemClock::time_point at)
{
    std::lock_guard lock(mutex_);
    Statement update(db_, "update outbox set sent_at = ?, attempts = attempts + 1 where id = ?;");
    update.bind(1, storedMilliseconds(at)).bind(2, id).run();
}

// attempts is the new total, not an increase: a delivery that due gave with 2 goes back with 3
// after another failure. Until next it is not due again.
void StateDatabase::failed(std::int64_t id, int attempts, SystemClock::time_point next, const std::string& error)
{
    std::lock_guard lock(mutex_);
    Statement update(db_, "update outbox set attempts = ?, next_at = ?, last_error = ? where id = ?;");
    update.bind(1, std::int64_t { attempts }).bind(2, storedMilliseconds(next)).bind(3, error).bind(4, id).run();
}

// The row stays, with its last error, until prune finds it old enough; due passes over it from now
// on.
void StateDatabase::abandon(std::int64_t id, const std::string& error)
{
    std::lock_guard lock(mutex_);
    Statement update(db_, "update outbox set abandoned = 1, last_error = ? where id = ?;");
    update.bind(1, error).bind(2, id).run();
}

// Writes the chosen entries line by line, then adds an entry to the chain that says who exported
// what. That entry comes after the last page and so is not in its own export. If write throws, no
// such entry is made.
TrailExport exportTrail(StateDatabase& database, std::optional<SystemClock::time_point> from,
    std::optional<SystemClock::time_point> to, const std::function<void(const std::string&)>& write, TrailFields who)
{
    const auto key = database.publicKey();
    TrailExport written;
    // Goes on from the last number seen: 2500 entries come as 1000, 1000 and 500, and a fourth,
    // empty page ends the loop. mutex_ is free between the pages, so the server can go on writing,
    // and entries added meanwhile that fit the range are exported too.
    for (std::int64_t after = 0;;) {
        const auto entries = database.chainEntries(from, to, after, 1000);
        if (entries.empty())
            break;
        for (const ChainEntry& entry : entries) {
            write(exportLine(entry, key) + "\n");
            // The count is compared before it is raised, so only the first entry sets first.
            if (written.entries++ == 0)
                written.first = entry.seq;
            written.last = entry.seq;
        }
        after = entries.back().seq;
    }
    if (from)
        who["from"] = storedMilliseconds(*from);
    if (to)
        who["to"] = storedMilliseconds(*to);
    who["entries"] = written.entries;
    // An export without entries is recorded as well, with a count of 0 and no first or last
    // number.
    if (written.entries > 0) {
        who["first"] = written.first;
        who["last"] = written.last;
    }
    database.recordEntry("trail exported", std::move(who));
    return written;
}

} // namespace history
