/*
 * Appends signed entries to a hash chain in a database table and walks that chain to see whether
 * it still holds. appendEntry reads the head, adds an opening or clock entry when due and passes
 * each entry to insertEntry, which writes the fields as canonical text, hashes it behind the
 * previous hash and signs the hash. verifyChain recomputes this from the stored text, with the
 * public key that chainKey finds in the first entry. Reading the head and inserting behind it
 * belong in one writing transaction of the caller, since the new number and link come from that
 * read.
 */
#include "history/TrailChain.h"

#include "history/StateDatabase.h"

#include "json/Json.h"
#include "platform/HexDigit.h"
#include "platform/PrivateFile.h"
#include "platform/SystemRandom.h"
#include "platform/Utf8Path.h"
#include "store/Statement.h"

#include <nettle/eddsa.h>
#include <nettle/sha2.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace history {

using store::Statement;

namespace {

using Digest = std::array<std::uint8_t, SHA256_DIGEST_SIZE>;
using Signature = std::array<std::uint8_t, ED25519_SIGNATURE_SIZE>;

// Written as the first line of a new key file. readTrailKey strips exactly this text, so a changed
// header makes files with the old one fail as holding no key.
constexpr const char* kKeyHeader = "Pellidor trail key, Ed25519\n";

// The bytes of a hex text of exactly N bytes.
template <std::size_t N> std::optional<std::array<std::uint8_t, N>> bytesOf(std::string_view hex)
{
    // Checked first so that the loop can read two digits per byte without passing the end: 64
    // digits for a hash or key, 128 for a signature.
    if (hex.size() != 2 * N)
        return std::nullopt;
    std::array<std::uint8_t, N> bytes {};
    for (std::size_t i = 0; i < N; ++i) {
        const int high = platform::hexDigitValue(hex[2 * i]);
        const int low = platform::hexDigitValue(hex[2 * i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return bytes;
}

// Hashes the raw bytes of the previous hash, not their hex text, and then the body byte for byte.
// insertEntry and verifyChain both use it, so a change here makes entries already stored fail the
// check.
Digest entryHash(const Digest& prev, std::string_view body)
{
    sha256_ctx context;
    sha256_init(&context);
    sha256_update(&context, prev.size(), prev.data());
    sha256_update(&context, body.size(), reinterpret_cast<const std::uint8_t*>(body.data()));
    Digest digest;
    sha256_digest(&context, digest.size(), digest.data());
    return digest;
}

void quoted(std::string& out, std::string_view text)
{
    // Bytes that are not UTF-8 are taken as Windows-1252 and converted before escaping.
    const std::string utf8 = json::isUtf8(text) ? std::string(text) : json::fromWindows1252(text);
    out += '"';
    for (const char c : utf8) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                static constexpr char kHex[] = "0123456789abcdef";
                out += "\\u00";
                out += kHex[(c >> 4) & 0xf];
                out += kHex[c & 0xf];
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

// The number that follows `"seq":` at the top of a canonical form; -1 when there is none. A
// quote inside a text is always escaped, so the name cannot be matched inside one.
std::int64_t seqOfBody(std::string_view body)
{
    // Sorted keys put kind before seq, so the second mark is the usual match: in
    // {"kind":"x","seq":12,"time":5} the digits behind it give 12 and the comma ends them.
    for (const std::string_view mark : { std::string_view("{\"seq\":"), std::string_view(",\"seq\":") }) {
        const auto at = body.find(mark);
        if (at == std::string_view::npos)
            continue;
        std::int64_t seq = 0;
        std::size_t i = at + mark.size();
        if (i >= body.size() || body[i] < '0' || body[i] > '9')
            return -1;
        for (; i < body.size() && body[i] >= '0' && body[i] <= '9'; ++i)
            seq = seq * 10 + (body[i] - '0');
        return seq;
    }
    return -1;
}

// The text of a top-level text field of a canonical form made of hex (a key); empty when none.
std::string hexFieldOf(std::string_view body, std::string_view name)
{
    for (const char before : { '{', ',' }) {
        const std::string mark = std::string(1, before) + "\"" + std::string(name) + "\":\"";
        const auto at = body.find(mark);
        if (at == std::string_view::npos)
            continue;
        const auto start = at + mark.size();
        // Hex holds no quote or backslash, so the next quote ends the value. A text with escaped
        // quotes would be cut short here.
        const auto end = body.find('"', start);
        return end == std::string_view::npos ? std::string() : std::string(body.substr(start, end - start));
    }
    return {};
}

// The query must select seq and hash in that order and not have been stepped yet. An empty chain
// gives number 0 and 32 zero bytes in hex, so the first entry can be linked like any later one.
ChainHead headOf(Statement& query)
{
    if (!query.step())
        return { 0, hexOf(Digest {}) };
    return { query.integer(0), query.text(1) };
}

// Stores one entry behind the given head, which has to be the chain's current last one: an older
// head would give a number already taken, and the table's primary key refuses it. Number, time and
// kind go from the same values into both the signed body and their own columns.
void insertEntry(store::CppSQLite3DB& db, const TrailKey& key, const ChainHead& head, const std::string& kind,
    TrailFields fields, std::optional<std::int64_t> record, std::int64_t time)
{
    const std::int64_t seq = head.seq + 1;
    // These assignments replace fields of the same names, which is why appendEntry refuses such
    // fields beforehand.
    fields["seq"] = seq;
    fields["time"] = time;
    fields["kind"] = kind;
    const std::string body = canonicalJson(fields);
    const auto prev = bytesOf<32>(head.hash);
    if (!prev)
        throw TrailKeyError("the trail's entry " + std::to_string(head.seq) + " holds no hash");
    const Digest hash = entryHash(*prev, body);
    Signature signature;
    // The signature covers the 32 bytes of the hash, and through it the body and the link to the
    // entry before.
    ed25519_sha512_sign(key.publicKey.data(), key.secret.data(), hash.size(), hash.data(), signature.data());
    Statement insert(db, "insert into chain (seq, time, kind, record, body, prev, hash, signature) values (?, ?, ?, ?, ?, ?, ?, ?);");
    insert.bind(1, seq).bind(2, time).bind(3, kind);
    if (record)
        insert.bind(4, *record);
    else
        insert.bindNull(4);
    insert.bind(5, body).bind(6, head.hash).bind(7, hexOf(hash)).bind(8, hexOf(signature));
    insert.run();
}

} // namespace

// Writes two lower-case digits per byte, high half first, so 0x0a gives 0a. verifyChain compares
// hashes as text, so the case matters.
std::string hexOf(const std::uint8_t* bytes, std::size_t size)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * size);
    for (std::size_t i = 0; i < size; ++i) {
        text += kHex[bytes[i] >> 4];
        text += kHex[bytes[i] & 0xf];
    }
    return text;
}

std::string fingerprintOf(const std::array<std::uint8_t, 32>& publicKey)
{
    sha256_ctx context;
    sha256_init(&context);
    sha256_update(&context, publicKey.size(), publicKey.data());
    Digest digest;
    sha256_digest(&context, digest.size(), digest.data());
    const std::string hex = hexOf(digest);
    std::string text = "SHA256:";
    // The 64 digits fall into 16 groups, with a space before each but the first.
    for (std::size_t i = 0; i < hex.size(); i += 4) {
        if (i > 0)
            text += ' ';
        text += hex.substr(i, 4);
    }
    return text;
}

std::string trailKeyPath(const std::string& databasePath)
{
    return platform::utf8Text(platform::utf8Path(databasePath).parent_path() / "trail-key");
}

// A missing file gives nothing, but an unreadable or malformed one throws. That difference keeps
// loadOrMakeTrailKey from drawing a new key when the old file is merely damaged.
std::optional<TrailKey> readTrailKey(const std::string& path)
{
    std::optional<std::string> text;
    try {
        text = platform::readPrivateFile(path);
    } catch (const platform::PrivateFileError& e) {
        throw TrailKeyError(std::string("the trail's key: ") + e.what());
    }
    if (!text)
        return std::nullopt;
    const std::string_view header(kKeyHeader);
    std::string_view hex(*text);
    // The header is optional: a file with just the 64 digits is read too.
    if (hex.substr(0, header.size()) == header)
        hex.remove_prefix(header.size());
    while (!hex.empty() && (hex.back() == '\n' || hex.back() == '\r'))
        hex.remove_suffix(1);
    const auto secret = bytesOf<32>(hex);
    if (!secret)
        throw TrailKeyError("the trail's key " + path + " holds no key");
    TrailKey key;
    key.secret = *secret;
    // The file holds only the secret; the public half is computed from it, so the two cannot
    // disagree.
    ed25519_sha512_public_key(key.publicKey.data(), key.secret.data());
    return key;
}

TrailKey loadOrMakeTrailKey(const std::string& path)
{
    if (auto key = readTrailKey(path))
        return *key;
    std::array<std::uint8_t, 32> secret;
    platform::fillRandom(secret.data(), secret.size());
    try {
        // Another process may have made it meanwhile: its key is the one.
        platform::createPrivateFile(path, std::string(kKeyHeader) + hexOf(secret) + "\n");
    } catch (const platform::PrivateFileError& e) {
        throw TrailKeyError(std::string("the trail's key: ") + e.what());
    }
    // Read back instead of returning the secret drawn above, which is not the one in the file if
    // another process was first.
    if (auto key = readTrailKey(path))
        return *key;
    throw TrailKeyError("the trail's key " + path + " vanished after it was made");
}

std::string canonicalJson(const TrailFields& fields)
{
    std::string out = "{";
    bool first = true;
    // The map yields its names in sorted order, so no sort is needed here.
    for (const auto& [name, value] : fields) {
        if (const auto* text = std::get_if<std::string>(&value); text && text->empty())
            continue;
        // Turns on what was written, not on position, so a skipped empty text leaves no stray
        // comma: a = "", b = 2, c = "x" gives {"b":2,"c":"x"}.
        if (!first)
            out += ',';
        first = false;
        quoted(out, name);
        out += ':';
        if (const auto* number = std::get_if<std::int64_t>(&value))
            out += std::to_string(*number);
        else
            quoted(out, std::get<std::string>(value));
    }
    out += '}';
    return out;
}

// Reads the row the statement stands on. An integer 0 is kept, and a value that is neither NULL
// nor an integer is read as text, since TrailFields knows just these two kinds.
TrailFields fieldsOfRow(const Statement& row, const std::vector<std::string_view>& leaveOut)
{
    TrailFields fields;
    for (int column = 0; column < row.columnCount(); ++column) {
        const std::string name = row.columnName(column);
        if (row.isNull(column) || std::find(leaveOut.begin(), leaveOut.end(), name) != leaveOut.end())
            continue;
        if (row.isInteger(column))
            fields[name] = row.integer(column);
        else if (std::string text = row.text(column); !text.empty())
            fields[name] = std::move(text);
    }
    return fields;
}

std::optional<ChainHead> chainHeadOf(std::string_view text)
{
    const auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0)
        return std::nullopt;
    ChainHead head;
    for (const char c : text.substr(0, colon)) {
        // The bound is tested before the next digit goes in, so the number stays near ten to the
        // thirteenth at most and cannot overflow.
        if (c < '0' || c > '9' || head.seq > 1'000'000'000'000)
            return std::nullopt;
        head.seq = head.seq * 10 + (c - '0');
    }
    const auto hash = bytesOf<32>(text.substr(colon + 1));
    // Number 0 means an empty chain, so it does not name an entry and is refused.
    if (head.seq == 0 || !hash)
        return std::nullopt;
    // Written anew by hexOf, so that it has the spelling of the stored hashes it is compared with.
    head.hash = hexOf(*hash);
    return head;
}

ChainHead chainHead(store::CppSQLite3DB& db)
{
    Statement query(db, "select seq, hash from chain order by seq desc limit 1;");
    return headOf(query);
}

// Writes the caller's entry and at most one before it: the opening entry on an empty chain, or a
// clock entry when the time lies before the last entry's. It returns the number of the caller's
// own entry, so the first call on an empty chain returns 2.
std::int64_t appendEntry(store::CppSQLite3DB& db, const TrailKey& key, const std::string& kind, TrailFields fields,
    std::optional<std::int64_t> record, std::chrono::system_clock::time_point now)
{
    for (const char* own : { "seq", "time", "kind" }) {
        if (fields.count(own))
            throw std::logic_error(std::string("a trail record's field is named ") + own);
    }
    // Taken once, so that both entries of a call carry the same time.
    const std::int64_t time = storedMilliseconds(now);
    Statement last(db, "select seq, hash, time from chain order by seq desc limit 1;");
    ChainHead head;
    std::int64_t lastTime = 0;
    if (last.step()) {
        head = { last.integer(0), last.text(1) };
        lastTime = last.integer(2);
    } else {
        head = { 0, hexOf(Digest {}) };
        insertEntry(db, key, head, "trail begun", { { "key", hexOf(key.publicKey) } }, std::nullopt, time);
        // The head is read again because the next entry needs the hash just stored as its link.
        head = chainHead(db);
        lastTime = time;
    }
    // Compared with the last entry alone, so one step back is noted once: after 5000, a call at
    // 3000 writes a clock entry with last_time 5000 and then its own, and a call at 3100 adds no
    // further note.
    if (time < lastTime) {
        insertEntry(db, key, head, "clock went back", { { "last_time", lastTime } }, std::nullopt, time);
        head = chainHead(db);
    }
    insertEntry(db, key, head, kind, std::move(fields), record, time);
    return head.seq + 1;
}

// If several entries of the kind copied the same row, the earliest counts. 0 can mean none because
// numbering starts at 1.
std::int64_t entryOfRecord(store::CppSQLite3DB& db, const std::string& kind, std::int64_t record)
{
    Statement query(db, "select seq from chain where kind = ? and record = ? order by seq limit 1;");
    query.bind(1, kind).bind(2, record);
    return query.step() ? query.integer(0) : 0;
}

// Looks at the lowest entry present. A missing or malformed key field fails in bytesOf, so the
// caller cannot tell it from an empty chain.
std::optional<std::array<std::uint8_t, 32>> chainKey(store::CppSQLite3DB& db)
{
    Statement query(db, "select body from chain order by seq limit 1;");
    if (!query.step())
        return std::nullopt;
    return bytesOf<32>(hexFieldOf(query.text(0), "key"));
}

// Walks the entries in order, checking number, hash and link, and queues each signature. The queue
// is checked when full and once after the walk, before a fault of the walk itself is reported, so
// the earliest bad entry is named. The key file and the published head are compared last. In a
// broken result, entries and head still tell how far the walk came.
ChainCheck verifyChain(store::CppSQLite3DB& db, const std::optional<std::array<std::uint8_t, 32>>& keyFile,
    const std::optional<ChainHead>& head)
{
    ChainCheck check;
    const auto broken = [&](std::int64_t seq, std::string problem) {
        check.outcome = ChainCheck::Outcome::broken;
        check.firstBad = seq;
        check.problem = std::move(problem);
        return check;
    };
    const auto key = chainKey(db);
    const bool keyReplaced = keyFile && key && *keyFile != *key;
    const std::string replacedNote = keyReplaced
        ? " (the key in the state directory, " + fingerprintOf(*keyFile) + ", is not the one the trail began with, "
            + fingerprintOf(*key) + ")"
        : std::string();

    // The signatures are checked in batches on a few threads: the walk itself, hash after
    // hash, is quick.
    struct Signed {
        std::int64_t seq;
        Digest hash;
        Signature signature;
    };
    std::vector<Signed> batch;
    constexpr std::size_t kBatch = 4096;
    batch.reserve(kBatch);
    // The first entry of the batch whose signature does not hold; 0 when all do.
    const auto firstUnsigned = [&]() -> std::int64_t {
        // Without a key no signature can be checked, so the first queued entry is the answer.
        if (batch.empty() || !key)
            return batch.empty() ? 0 : batch.front().seq;
        // hardware_concurrency may return 0 when the count is unknown; the lower bound makes that
        // one thread.
        const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1U, 4U);
        // The lowest failing index found so far; the batch's size means none.
        std::atomic<std::size_t> bad { batch.size() };
        const auto work = [&](unsigned part) {
            // The parts interleave: with four threads, part 1 checks entries 1, 5, 9 and so on.
            for (std::size_t i = part; i < batch.size(); i += threads) {
                // Nothing from here on in this part can lower the result. Smaller indexes are
                // still checked by their own threads, so the answer does not depend on which
                // thread runs first.
                if (i >= bad.load())
                    return;
                if (!ed25519_sha512_verify(key->data(), batch[i].hash.size(), batch[i].hash.data(),
                        batch[i].signature.data())) {
                    std::size_t seen = bad.load();
                    // A failed exchange loads the current value into seen, so the loop ends once
                    // this index is stored or a lower one is already there.
                    while (i < seen && !bad.compare_exchange_weak(seen, i)) {
                    }
                    return;
                }
            }
        };
        std::vector<std::thread> pool;
        for (unsigned part = 1; part < threads; ++part)
            pool.emplace_back(work, part);
        work(0);
        // The workers use the batch and bad by reference, so they must end before the result is
        // read and the batch cleared.
        for (std::thread& thread : pool)
            thread.join();
        const std::size_t index = bad.load();
        const std::int64_t seq = index < batch.size() ? batch[index].seq : 0;
        batch.clear();
        return seq;
    };
    const auto unsignedProblem = [&](std::int64_t seq) {
        return broken(seq,
            "entry " + std::to_string(seq) + " was changed and hashed again: its signature is not the trail's key's"
                + replacedNote);
    };

    Statement query(db, "select seq, body, prev, hash, signature from chain order by seq;");
    std::int64_t expected = 1;
    std::string lastHash = hexOf(Digest {});
    std::optional<std::string> publishedHash;
    std::int64_t found = 0; // an entry found wrong by its place or hash
    std::string problem;
    while (query.step()) {
        const std::int64_t seq = query.integer(0);
        const std::string body = query.text(1);
        const std::string prevText = query.text(2);
        const std::string hashText = query.text(3);
        // With rows 1, 2 and 4, the walk expects 3 when it meets 4 and reports 3 as removed.
        if (seq != expected) {
            found = expected;
            problem = seq > expected ? "entry " + std::to_string(expected) + " was removed (the next one is "
                    + std::to_string(seq) + ")"
                                     : "entry " + std::to_string(seq) + " is out of order";
            break;
        }
        // The seq column is not hashed, but the number inside the body is. If entry 5 is deleted
        // and 6 renumbered to 5, its body still says 6.
        if (const std::int64_t holds = seqOfBody(body); holds != seq) {
            found = seq;
            problem = holds <= 0 ? "entry " + std::to_string(seq) + " was changed: it names no sequence number"
                : "entry " + std::to_string(seq) + " holds entry " + std::to_string(holds)
                    + (holds > seq ? ": entries were reordered, or one before it removed and the rest renumbered"
                                   : ": entries were reordered");
            break;
        }
        const auto prev = bytesOf<32>(prevText);
        const auto hash = bytesOf<32>(hashText);
        const auto signature = bytesOf<64>(query.text(4));
        if (!prev || !hash || !signature || entryHash(*prev, body) != *hash) {
            found = seq;
            problem = "entry " + std::to_string(seq) + " was changed: its hash does not match what it holds";
            break;
        }
        // The entry agrees with itself by now; this ties it to its predecessor, or to the zero
        // hash for entry 1.
        if (prevText != lastHash) {
            found = seq;
            problem = "entry " + std::to_string(seq) + " does not follow entry " + std::to_string(seq - 1)
                + ": an entry before it was changed, removed or put in its place";
            break;
        }
        if (seq == 1 && !key) {
            found = seq;
            problem = "entry 1 names no key: the trail's beginning was changed";
            break;
        }
        // Queued after its hash was recomputed, so a signature that holds for the hash speaks for
        // the body too.
        batch.push_back({ seq, *hash, *signature });
        if (batch.size() == kBatch) {
            if (const std::int64_t bad = firstUnsigned())
                return unsignedProblem(bad);
        }
        if (head && seq == head->seq)
            publishedHash = hashText;
        lastHash = hashText;
        check.head = { seq, hashText };
        ++check.entries;
        ++expected;
    }
    // The queued entries all come before the one in found, so a bad signature among them is the
    // earlier fault.
    if (const std::int64_t bad = firstUnsigned())
        return unsignedProblem(bad);
    if (found)
        return broken(found, problem);
    if (check.entries == 0)
        return head ? broken(head->seq, "the trail is empty, but its published head is " + head->text()) : check;
    // The chain holds under its own key here, so the differing key file is the finding itself and
    // not a note to another one.
    if (keyReplaced)
        return broken(1, "the key in the state directory is not the key the trail began with" + replacedNote);
    if (head) {
        // With a published head of 10 and a chain that ends at 7, the first bad entry is 8.
        if (head->seq > check.head.seq)
            return broken(check.head.seq + 1,
                "entries after " + std::to_string(check.head.seq) + " were cut off: the published head is "
                    + head->text());
        // The chain may have grown past the published head, but the entry with that number must
        // still have the same hash.
        if (publishedHash != head->hash)
            return broken(head->seq,
                "entry " + std::to_string(head->seq) + " is not the one published (" + head->text()
                    + "): the trail was written again up to it");
    }
    return check;
}

// Turns the times into a range of numbers, because times may run backwards along the chain. With
// times 100, 300, 200, 400 for entries 1 to 4, from 250 to 350 gives entries 2 and 3, although 3
// lies outside the times.
std::vector<ChainEntry> chainEntries(store::CppSQLite3DB& db, std::optional<std::chrono::system_clock::time_point> from,
    std::optional<std::chrono::system_clock::time_point> to, std::int64_t after, std::size_t limit)
{
    std::int64_t first = 1;
    std::int64_t last = std::numeric_limits<std::int64_t>::max();
    if (from) {
        Statement query(db, "select min(seq) from chain where time >= ?;");
        query.bind(1, storedMilliseconds(*from));
        query.step();
        // min over no rows still yields one row, holding NULL; the start then moves to the largest
        // number, which leaves the range empty in practice.
        first = query.isNull(0) ? last : query.integer(0);
    }
    if (to) {
        Statement query(db, "select max(seq) from chain where time <= ?;");
        query.bind(1, storedMilliseconds(*to));
        query.step();
        last = query.isNull(0) ? 0 : query.integer(0);
    }
    // To read on in portions, pass the last number received as after.
    Statement query(db, std::string(kChainColumns) + "where seq >= ? and seq <= ? and seq > ? order by seq limit ?;");
    query.bind(1, first).bind(2, last).bind(3, after).bind(4, static_cast<std::int64_t>(limit));
    std::vector<ChainEntry> entries;
    while (query.step())
        entries.push_back(chainEntryOf(query));
    return entries;
}

// Reads by position, so the query has to select the columns in the order of kChainColumns.
ChainEntry chainEntryOf(const Statement& row)
{
    ChainEntry entry;
    entry.seq = row.integer(0);
    entry.time = std::chrono::system_clock::time_point(std::chrono::milliseconds(row.integer(1)));
    entry.kind = row.text(2);
    entry.body = row.text(3);
    entry.prev = row.text(4);
    entry.hash = row.text(5);
    entry.signature = row.text(6);
    return entry;
}

// The body goes in unquoted, as it is JSON already, and the hex values need no escapes. Line
// breaks inside texts were escaped in the body, so the entry stays on one line.
std::string exportLine(const ChainEntry& entry, const std::array<std::uint8_t, 32>& publicKey)
{
    // The names in order, as the canonical form orders them.
    std::string line = "{\"entry\":" + entry.body;
    line += ",\"hash\":\"" + entry.hash + "\"";
    line += ",\"key\":\"" + hexOf(publicKey) + "\"";
    line += ",\"prev\":\"" + entry.prev + "\"";
    line += ",\"seq\":" + std::to_string(entry.seq);
    line += ",\"signature\":\"" + entry.signature + "\"}";
    return line;
}

} // namespace history
