// The watch on a folder, on the real file system (inotify; ReadDirectoryChangesW under Wine):
// it tells of writes, new files, removals and renames under the names watched, it knows when
// the folder at its path is another one, and it cannot be had on a folder that is not there.
#include "platform/FolderWatch.h"
#include "platform/Utf8Path.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace fs = std::filesystem;

namespace {

// Both fields are atomic because the test thread polls them while the watch's callbacks may be
// writing.
struct Told {
    std::atomic<int> changes { 0 };
    std::atomic<bool> ended { false };
};

// The callbacks hold told by reference, so it has to outlive the watch. The tests declare it
// before the watch, which is therefore destroyed first.
std::unique_ptr<platform::FolderWatch> watch(const std::string& folder, Told& told)
{
    platform::FolderWatch::Events events;
    events.changed = [&told] { ++told.changes; };
    events.ended = [&told](const std::string&) { told.ended = true; };
    return platform::watchFolder(folder, { "lab.db", "lab.db-journal", "lab.db-wal" }, std::move(events));
}

void append(const std::string& path, const std::string& text)
{
    // The temporary stream closes at the end of the statement, so the text has left the process
    // when append returns. Append mode also creates a missing file, which is how the journal and
    // the WAL come to be.
    std::ofstream(platform::utf8Path(path), std::ios::app | std::ios::binary) << text;
}

} // namespace

TEST(FolderWatch, TellsOfEachKindOfChangeToTheNamedFiles)
{
    testsupport::TempDir dir;
    const std::string folder = dir.file("Labor Müller");
    fs::create_directory(platform::utf8Path(folder));
    append(folder + "/lab.db", "first");
    Told told;
    const auto watching = watch(folder, told);
    EXPECT_TRUE(watching->current());

    // The rows run in order on one folder and build on each other: the journal has to be made
    // before it can be removed.
    const struct {
        const char* what;
        std::function<void()> change;
    } changes[] = {
        { "a write", [&] { append(folder + "/lab.db", "more"); } },
        { "a new journal", [&] { append(folder + "/lab.db-journal", "journal"); } },
        { "the journal removed", [&] { fs::remove(platform::utf8Path(folder + "/lab.db-journal")); } },
        { "another file renamed over the file",
            [&] {
                // new.tmp is not among the watched names; it is the rename onto lab.db that
                // concerns one.
                append(folder + "/new.tmp", "new");
                fs::rename(platform::utf8Path(folder + "/new.tmp"), platform::utf8Path(folder + "/lab.db"));
            } },
        { "a write to the WAL", [&] { append(folder + "/lab.db-wal", "frames"); } },
    };
    for (const auto& change : changes) {
        SCOPED_TRACE(change.what);
        // Taken before the change, so a callback that arrives before the wait starts still counts.
        // Growth is enough, since one append may raise several events.
        const int before = told.changes;
        change.change();
        EXPECT_TRUE(testsupport::eventually([&] { return told.changes > before; }));
    }
    EXPECT_FALSE(told.ended);
}

TEST(FolderWatch, KnowsAFolderPutInItsPlace)
{
    testsupport::TempDir dir;
    const std::string folder = dir.file("db");
    fs::create_directory(platform::utf8Path(folder));
    Told told;
    const auto watching = watch(folder, told);
    // The new folder has the same path as the old one, so comparing paths could not tell them
    // apart.
    fs::rename(platform::utf8Path(folder), platform::utf8Path(folder + ".old"));
    fs::create_directory(platform::utf8Path(folder));
    EXPECT_FALSE(watching->current());
}

TEST(FolderWatch, CannotBeHadOnAFolderThatIsNotThere)
{
    testsupport::TempDir dir;
    Told told;
    EXPECT_THROW(watch(dir.file("none"), told), platform::WatchUnavailable);
}
