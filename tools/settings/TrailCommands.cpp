/*
 * Checks the trail's chain, writes its entries out to a file, and prints the public key that
 * belongs to it. Both commands read their arguments completely before they open the database, so a
 * wrongly typed command throws UsageError without touching any file. They then share one way to
 * open the database, which reports its own failure and leaves the caller to choose the exit code.
 * Results go to the console's out, failures to its err.
 */
#include "tools/settings/TrailCommands.h"

#include "history/StateDatabase.h"
#include "history/StateLocation.h"
#include "history/TrailChain.h"
#include "labmodel/Rights.h"
#include "labmodel/Times.h"
#include "platform/SystemInfo.h"
#include "platform/Utf8Path.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

namespace settingstool {

namespace {

// Exit codes of verify alone: a script can tell a damaged trail (1) from one that could not be
// examined (2). The export answers 1 for its failures.
constexpr int kBroken = 1;
constexpr int kUnreadable = 2;

// The state database as it is, or nothing when there is none; never made here.
std::unique_ptr<history::StateDatabase> openTrail(Console& console)
{
    // With the error code passed in, exists does not throw; a path that cannot be examined counts
    // as absent and gets the same message.
    const std::string path = history::stateDatabasePath();
    std::error_code ec;
    if (!std::filesystem::exists(platform::utf8Path(path), ec)) {
        console.err << "There is no state database at " << path << ": no trail to read.\n";
        return nullptr;
    }
    try {
        return std::make_unique<history::StateDatabase>(path);
    } catch (const history::StateDatabaseError& e) {
        console.err << "The trail cannot be read: " << e.what() << '\n';
        return nullptr;
    }
}

// Arguments 0 and 1 are the command and its verb, so options start at 2.
int verify(const std::vector<std::string>& arguments, Console& console)
{
    std::optional<history::ChainHead> head;
    for (std::size_t i = 2; i < arguments.size(); ++i) {
        // The !head test sends a second --head to the usage error, as does a --head with no value
        // after it.
        if (arguments[i] == "--head" && i + 1 < arguments.size() && !head) {
            head = history::chainHeadOf(arguments[++i]);
            if (!head)
                throw UsageError("--head takes SEQ:HASH, the sequence number and the 64 hex digits of a published head: "
                    + arguments[i]);
        } else {
            throw UsageError("trail verify takes only --head SEQ:HASH");
        }
    }
    const auto database = openTrail(console);
    if (!database)
        return kUnreadable;
    history::ChainCheck check;
    try {
        check = database->verifyTrail(head);
    } catch (const history::TrailKeyError& e) {
        console.err << "The trail cannot be read: " << e.what() << '\n';
        return kUnreadable;
    } catch (const std::exception& e) {
        console.err << "The trail cannot be read: " << e.what() << '\n';
        return kUnreadable;
    }
    if (check.outcome == history::ChainCheck::Outcome::broken) {
        console.out << "The trail is broken at entry " << check.firstBad << ": " << check.problem << ".\n";
        return kBroken;
    }
    console.out << "The trail is whole: " << check.entries << " entries";
    // An empty trail has no head to show, so only the count of 0 is printed.
    if (check.entries > 0)
        console.out << ", its head " << check.head.text();
    console.out << ".\n";
    if (head)
        console.out << "It holds the published head " << head->text() << " unchanged.\n";
    return 0;
}

// The option's name serves only the error message, so the user sees which bound was mistyped.
std::chrono::system_clock::time_point timeOf(const std::string& option, const std::string& text)
{
    const auto at = labmodel::parseIsoTime(text);
    if (!at)
        throw UsageError(option + " takes a time as 2027-01-04T19:00Z (or with an offset, or the local time): " + text);
    return *at;
}

int exportTrail(const std::vector<std::string>& arguments, Console& console)
{
    std::optional<std::chrono::system_clock::time_point> from;
    std::optional<std::chrono::system_clock::time_point> to;
    std::string file;
    for (std::size_t i = 2; i < arguments.size(); ++i) {
        if ((arguments[i] == "--from" || arguments[i] == "--to") && i + 1 < arguments.size()) {
            // The reference picks the bound to fill, and a bound already filled reveals a repeated
            // option. For "--from 2027-01-04T19:00Z out.jsonl", i is 2 at the option, moves to 3
            // past the time, and the loop then takes argument 4 as the file.
            auto& bound = arguments[i] == "--from" ? from : to;
            if (bound)
                throw UsageError(arguments[i] + " is named twice");
            bound = timeOf(arguments[i], arguments[i + 1]);
            ++i;
        } else if (file.empty() && !arguments[i].starts_with("--")) {
            file = arguments[i];
        } else {
            throw UsageError("trail export takes [--from T] [--to T] FILE");
        }
    }
    if (file.empty())
        throw UsageError("trail export needs the FILE to write");
    const auto database = openTrail(console);
    if (!database)
        return 1;
    // Opened only after the database, because trunc empties an existing file at once: a missing
    // database must not cost the user an earlier export. Binary mode keeps line ends as they are
    // handed over.
    std::ofstream out(platform::utf8Path(file), std::ios::binary | std::ios::trunc);
    if (!out) {
        console.err << "Cannot write " << file << ".\n";
        return 1;
    }
    const labmodel::ActorRecord who
        = labmodel::actorRecordOf(labmodel::programRequester("PellidorSettings", platform::userName()));
    // The callback adds no line break, so each line has to bring its own.
    const history::TrailExport written = history::exportTrail(
        *database, from, to, [&](const std::string& line) { out << line; }, { { "by", who.name }, { "file", file } });
    // Failed writes in the callback go unnoticed there but leave the stream in its failed state;
    // this one test after the flush catches them too, and must come before success is reported.
    if (!out.flush()) {
        console.err << "Cannot write " << file << ".\n";
        return 1;
    }
    console.out << "Exported " << written.entries << " entries";
    if (written.entries > 0)
        console.out << " (" << written.first << " to " << written.last << ")";
    console.out << " to " << file << ".\n";
    return 0;
}

} // namespace

// A key that cannot be read becomes a line of the output instead of an exception, so the caller
// can go on with whatever else it shows.
void showTrailKey(std::ostream& out)
{
    const std::string path = history::trailKeyPath(history::stateDatabasePath());
    try {
        if (const auto key = history::readTrailKey(path)) {
            out << "Trail key: " << history::hexOf(key->publicKey) << " (Ed25519, in " << path << ")\n"
                << "Trail key fingerprint: " << history::fingerprintOf(key->publicKey) << '\n';
        } else {
            out << "Trail key: none yet (the server makes it at its first start, in " << path << ")\n";
        }
    } catch (const history::TrailKeyError& e) {
        out << "Trail key: cannot be read (" << e.what() << ")\n";
    }
}

int trailCommand(const std::vector<std::string>& arguments, Console& console)
{
    // A bare "trail" gives an empty verb, which gets its own message below.
    const std::string verb = arguments.size() > 1 ? arguments[1] : "";
    if (verb == "verify")
        return verify(arguments, console);
    if (verb == "export")
        return exportTrail(arguments, console);
    throw UsageError(verb.empty() ? "trail needs verify or export" : "unknown trail command: " + verb);
}

} // namespace settingstool
