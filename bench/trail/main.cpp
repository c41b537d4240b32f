// pellidor-trail-bench: how long the trail's check takes on a big trail. Appends N entries
// (100000 unless given) of a busy year to a new state database, as the server appends them
// (a request, its take-up, a change of the people), then walks it as `PellidorSettings trail
// verify` does, and prints both times. Not a test: nothing asserts a time.
//   pellidor-trail-bench [N]
#include "history/StateDatabase.h"
#include "history/TrailChain.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

int main(int argc, char** argv)
{
    const long count = argc > 1 ? std::atol(argv[1]) : 100000;
    const auto dir = std::filesystem::temp_directory_path() / ("pellidor-trail-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "state.sqlite").string();
    double appendSeconds = 0;
    double verifySeconds = 0;
    long entries = 0;
    bool intact = false;
    {
        history::StateDatabase database(path);
        const auto key = history::loadOrMakeTrailKey(history::trailKeyPath(path));
        const auto started = std::chrono::steady_clock::now();
        database.withConnection([&](store::CppSQLite3DB& db) {
            db.runStatement("begin immediate;");
            auto at = std::chrono::system_clock::now() - std::chrono::hours(24 * 365);
            for (long i = 0; i < count; ++i) {
                at += std::chrono::seconds(300);
                const int slot = static_cast<int>(i % 8) + 1;
                const std::string experiment = "K" + std::to_string(slot) + "-" + std::to_string(1000 + i / 64);
                if (i % 3 == 0) {
                    history::appendEntry(db, key, "request",
                        { { "id", std::int64_t { i } }, { "slot", std::int64_t { slot } }, { "experiment", experiment },
                            { "word", i % 2 ? "paused" : "stopped" }, { "at", history::storedMilliseconds(at) },
                            { "user", "otto" }, { "actor_kind", "account" }, { "actor_account", std::int64_t { 4 } },
                            { "address", "10.1.2.3" }, { "source", "page" }, { "passed", std::int64_t { 1 } },
                            { "result", "passed on" } },
                        i, at);
                } else if (i % 3 == 1) {
                    history::appendEntry(db, key, "take-up",
                        { { "request", std::int64_t { i } }, { "trail", std::int64_t { i - 1 } },
                            { "slot", std::int64_t { slot } }, { "experiment", experiment },
                            { "taken_up_at", history::storedMilliseconds(at) } },
                        i - 1, at);
                } else {
                    history::appendEntry(db, key, "people",
                        { { "id", std::int64_t { i } }, { "at", history::storedMilliseconds(at) }, { "actor", "ann" },
                            { "actor_kind", "account" }, { "actor_account", std::int64_t { 1 } },
                            { "address", "10.1.2.4" }, { "action", "role changed" }, { "subject", "vera" },
                            { "detail", "role operator" } },
                        i, at);
                }
            }
            db.runStatement("commit;");
        });
        appendSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    }
    {
        // A new connection, as the settings program opens the file.
        history::StateDatabase database(path);
        const auto started = std::chrono::steady_clock::now();
        const history::ChainCheck check = database.verifyTrail(database.chainHead());
        verifySeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        entries = static_cast<long>(check.entries);
        intact = check.outcome == history::ChainCheck::Outcome::intact;
    }
    std::filesystem::remove_all(dir);
    std::printf("RESULT trail_verify entries=%ld intact=%d verify_s=%.2f append_s=%.2f per_entry_us=%.1f\n", entries,
        intact ? 1 : 0, verifySeconds, appendSeconds, verifySeconds * 1e6 / static_cast<double>(entries ? entries : 1));
    return intact ? 0 : 1;
}
