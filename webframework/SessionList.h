// The sessions of a server, by id: creation of ids, expiry after inactivity, and the cap that
// evicts the longest idle session.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace webframework {

class Session;

class SessionList {
public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;

    SessionList(std::size_t maxSessions, Clock::duration timeout, Now now = &Clock::now);

    // 128 bits from the operating system's random source, as 32 lower-case hex digits.
    static std::string newId();
    // Whether text has the form of an id (it may still name no session).
    static bool isIdText(std::string_view text);

    // Adds a session that passed authentication. When the list is full, the longest idle
    // session leaves it and is returned, for the caller to destroy outside the lock.
    std::shared_ptr<Session> add(std::shared_ptr<Session> session);
    // The session with that id, or null when there is none or it has expired. An expired
    // session leaves the list and goes to expired, for the caller to destroy.
    std::shared_ptr<Session> find(const std::string& id, std::vector<std::shared_ptr<Session>>& expired);
    // The session with that id as it stands, expired or not; for routing only.
    std::shared_ptr<Session> peek(const std::string& id) const;
    // Marks the session as used now: its idle time starts again.
    void touch(const std::string& id);
    std::shared_ptr<Session> remove(const std::string& id);
    // Takes every expired session out of the list and returns them.
    std::vector<std::shared_ptr<Session>> removeExpired();
    std::size_t size() const;
    // Every session in the list, expired or not.
    std::vector<std::shared_ptr<Session>> all() const;

    Clock::duration timeout() const { return timeout_; }

private:
    struct Entry {
        std::shared_ptr<Session> session;
        Clock::time_point lastUsed;
    };

    std::size_t maxSessions_;
    Clock::duration timeout_;
    Now now_;
    mutable std::mutex mutex_; // guards sessions_
    std::unordered_map<std::string, Entry> sessions_;
};

} // namespace webframework
