// The trail as a chain that nobody can change unnoticed. Every entry (a Pause or Stop request
// with its outcome, its take-up, a change of the people, the server's starts and stops, an
// export of the trail) is appended, never updated, in the table `chain`: its sequence number,
// its time on the server's UTC clock, its kind, and its canonical form, the record's named
// fields as JSON with the keys sorted and no field that is empty. Its hash is the SHA-256 of
// the previous entry's hash (32 zero bytes before the first) followed by its canonical form,
// and the server's Ed25519 key signs that hash. The first entry names the key.
//
// The canonical form is the one of Python's json.dumps(entry, sort_keys=True,
// separators=(",", ":"), ensure_ascii=False) encoded as UTF-8, so that an exported trail can be
// checked by a few lines of another language. Texts are UTF-8 (a Windows-1252 text of the lab
// application is turned into it), numbers whole.
//
// The order is the sequence number's alone: a clock that goes back is recorded as an entry of
// its own ("clock went back") and the entries after it keep their true times.
#pragma once

#include "store/CppSQLite3DB.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace store {
class Statement;
}

namespace history {

class TrailKeyError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The server's Ed25519 key pair.
struct TrailKey {
    std::array<std::uint8_t, 32> secret {};
    std::array<std::uint8_t, 32> publicKey {};
};

// The key's file beside the state database: "trail-key" in its folder.
std::string trailKeyPath(const std::string& databasePath);
// The key of the file, made first when there is none (readable by the service only,
// platform/PrivateFile.h). Throws TrailKeyError for a file that cannot be made or read, or that
// holds no key.
TrailKey loadOrMakeTrailKey(const std::string& path);
// The key of the file; nothing when there is none. Throws TrailKeyError as above.
std::optional<TrailKey> readTrailKey(const std::string& path);

std::string hexOf(const std::uint8_t* bytes, std::size_t size);
template <std::size_t N> std::string hexOf(const std::array<std::uint8_t, N>& bytes)
{
    return hexOf(bytes.data(), N);
}
// The public key's fingerprint: "SHA256:" and the hex of the SHA-256 of its 32 bytes, in groups of four.
std::string fingerprintOf(const std::array<std::uint8_t, 32>& publicKey);

// An entry's named fields: whole numbers and texts.
using TrailValue = std::variant<std::int64_t, std::string>;
using TrailFields = std::map<std::string, TrailValue>;

// The canonical JSON of the fields (an empty text is left out).
std::string canonicalJson(const TrailFields& fields);
// Every column of the statement's row by its name, but NULLs and empty texts and those named
// in `leaveOut`.
TrailFields fieldsOfRow(const store::Statement& row, const std::vector<std::string_view>& leaveOut = {});

// The chain's head: its last entry's sequence number and hash (hex); seq 0 for an empty chain.
struct ChainHead {
    std::int64_t seq = 0;
    std::string hash;

    // "SEQ:HASH"
    std::string text() const { return std::to_string(seq) + ":" + hash; }
};
// "SEQ:HASH" read back; nothing when malformed.
std::optional<ChainHead> chainHeadOf(std::string_view text);

// One stored entry.
struct ChainEntry {
    std::int64_t seq = 0;
    std::chrono::system_clock::time_point time;
    std::string kind;
    std::string body; // the canonical form
    std::string prev; // hex
    std::string hash; // hex
    std::string signature; // hex
};

// The columns a ChainEntry is read from, in order, and one read from a row of them.
inline constexpr const char* kChainColumns = "select seq, time, kind, body, prev, hash, signature from chain ";
ChainEntry chainEntryOf(const store::Statement& row);

// The chain's table, as the state database's migration makes it.
inline constexpr const char* kChainTable
    = "create table chain (seq integer primary key, time integer not null, kind text not null,"
      " record integer, body text not null, prev text not null, hash text not null, signature text not null);"
      "create index chain_by_record on chain (kind, record);"
      "create index chain_by_time on chain (time);";

// Appends an entry within the caller's transaction (one that writes: begin immediate, so that
// two processes append in turn) and returns its sequence number. fields: the record's own;
// seq, time and kind are added (a record's field of one of those names is an error). record:
// the id of the row it copies, for lookups. The first entry of a chain ("trail begun", with the
// key) and a "clock went back" entry go before it when due.
std::int64_t appendEntry(store::CppSQLite3DB& db, const TrailKey& key, const std::string& kind, TrailFields fields,
    std::optional<std::int64_t> record = std::nullopt,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());
ChainHead chainHead(store::CppSQLite3DB& db);
// The sequence number of the entry of `kind` that copied the row; 0 when none.
std::int64_t entryOfRecord(store::CppSQLite3DB& db, const std::string& kind, std::int64_t record);
// The public key the chain began with; nothing for an empty chain or a first entry without one.
std::optional<std::array<std::uint8_t, 32>> chainKey(store::CppSQLite3DB& db);

// What a walk along the chain found.
struct ChainCheck {
    enum class Outcome { intact, broken };
    Outcome outcome = Outcome::intact;
    std::int64_t entries = 0; // entries walked
    ChainHead head; // the last entry walked
    std::int64_t firstBad = 0; // the first entry found changed, removed, out of order or cut off
    std::string problem; // what is wrong, for a person; empty when intact
};

// Walks the whole chain in order of sequence number: each entry follows the one before, its
// hash is that of the previous hash and its form, and the key the chain began with signed it.
// keyFile: the key in the state directory, which must be that key. head: a published head,
// which the chain must hold unchanged. Throws store::CppSQLite3Exception when it cannot read.
ChainCheck verifyChain(store::CppSQLite3DB& db, const std::optional<std::array<std::uint8_t, 32>>& keyFile,
    const std::optional<ChainHead>& head = std::nullopt);

// The entries from..to (by time: the first entry at or after from up to the last at or before
// to, and everything between them in order), for an export; at most limit after the sequence
// number after.
std::vector<ChainEntry> chainEntries(store::CppSQLite3DB& db, std::optional<std::chrono::system_clock::time_point> from,
    std::optional<std::chrono::system_clock::time_point> to, std::int64_t after, std::size_t limit);
// One line of an export: {"entry":{...},"hash","key","prev","seq","signature"}.
std::string exportLine(const ChainEntry& entry, const std::array<std::uint8_t, 32>& publicKey);

} // namespace history
