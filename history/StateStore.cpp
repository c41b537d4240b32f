/*
 * Hands out the database as a shared pointer and turns a failed open into a closed state with a
 * reason and a time for the next try. A caller asks database() for each use, works without it on
 * null, and reports an error of its own through failed(). The pointer, the reason and the retry
 * time change together under one mutex.
 */
#include "history/StateStore.h"

#include "platform/SystemLog.h"
#include "platform/Utf8Path.h"

#include <filesystem>

namespace history {

namespace {

// Makes the file's folder when it is missing, then opens the file.
std::shared_ptr<StateDatabase> openAt(const std::string& path)
{
    const std::filesystem::path file = platform::utf8Path(path);
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    // A folder that exists already sets no error, so only a real failure ends here.
    if (ec)
        throw StateDatabaseError("the state directory " + platform::utf8Text(file.parent_path())
            + " cannot be made: " + ec.message());
    return std::make_shared<StateDatabase>(path);
}

} // namespace

StateStore::StateStore(std::string path, std::chrono::milliseconds retryAfter)
    : StateStore([path] { return openAt(path); }, path, retryAfter)
{
}

StateStore::StateStore(Opener opener, std::string path, std::chrono::milliseconds retryAfter)
    : opener_(std::move(opener))
    , path_(std::move(path))
    , retryAfter_(retryAfter)
{
}

StateStore StateStore::holding(StateDatabase& database)
{
    // The deleter does nothing, so the referenced database must outlive the store. With a zero
    // wait, a use after failed() gets the same object back.
    return StateStore([&database] { return std::shared_ptr<StateDatabase>(&database, [](StateDatabase*) {}); },
        database.path(), std::chrono::milliseconds(0));
}

std::shared_ptr<StateDatabase> StateStore::database()
{
    std::lock_guard lock(mutex_);
    if (database_ || Clock::now() < nextTry_)
        return database_;
    try {
        // Runs under the mutex, so callers arriving together wait for one attempt instead of
        // opening the file twice.
        database_ = opener_();
        if (!failure_.empty())
            platform::logError("the state database " + path_
                + " is available again: history, request trail and notifications go on");
        failure_.clear();
    } catch (const std::exception& e) {
        // The mutex is held already; failed() would lock it a second time.
        closeLocked(e.what());
    }
    return database_;
}

void StateStore::failed(const std::exception& failure)
{
    std::lock_guard lock(mutex_);
    closeLocked(failure.what());
}

void StateStore::closeLocked(const std::string& reason)
{
    // A use that still holds the database finishes with it; the next use opens it anew.
    database_.reset();
    failure_ = reason;
    // Counted from this failure: with a wait of 5 seconds, calls to database() return null without
    // touching the file until then.
    nextTry_ = Clock::now() + retryAfter_;
    // The same line again within a minute is counted, not written (platform/SystemLog.h).
    platform::logError("the state database is unavailable (" + reason
        + "); the lab's pages and requests go on, history, request trail and notifications wait for it");
}

std::string StateStore::failure() const
{
    std::lock_guard lock(mutex_);
    return failure_;
}

} // namespace history
