// The server's own database as the server lives with it: open, or unavailable for a reason
// (a state directory that cannot be made or written, a full disk, a damaged, foreign or newer
// file), and opened again by itself a while later. The lab comes first: nothing here stops the
// server or a page; what needs the database asks for it per use and does without it.
#pragma once

#include "history/StateDatabase.h"

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace history {

class StateStore {
public:
    using Clock = std::chrono::steady_clock;
    using Opener = std::function<std::shared_ptr<StateDatabase>()>;

    // path: the file, in its folder, which is made when missing. retryAfter: how long an
    // unavailable store waits before it tries again.
    explicit StateStore(std::string path, std::chrono::milliseconds retryAfter = std::chrono::seconds(5));
    // The same with an opener of its own (a test's).
    StateStore(Opener opener, std::string path, std::chrono::milliseconds retryAfter);
    // A store of a database opened already, which it does not own (a test's, a benchmark's).
    static StateStore holding(StateDatabase& database);

    // The open database, opening it first when it is closed and its retry is due; null while
    // it is unavailable (failure() says why). Never throws.
    std::shared_ptr<StateDatabase> database();
    // A use of the database failed: the store is closed and reported unavailable with the
    // reason until it opens again.
    void failed(const std::exception& failure);
    // Why the store is unavailable; empty while it is open or has not been tried.
    std::string failure() const;
    const std::string& path() const { return path_; }

private:
    void closeLocked(const std::string& reason); // mutex_ held

    Opener opener_;
    std::string path_;
    std::chrono::milliseconds retryAfter_;
    mutable std::mutex mutex_; // guards below
    std::shared_ptr<StateDatabase> database_;
    std::string failure_;
    Clock::time_point nextTry_; // when a closed store tries to open again
};

} // namespace history
