/*
 * Keeps the sessions in a map from id to session and time of last use, with each access to the map
 * under one mutex. Entries start in add, get a fresh time from touch, and leave through eviction,
 * expiry or remove. Whatever leaves is handed to the caller, so no session's destructor has to run
 * while the mutex is held.
 */
#include "webframework/SessionList.h"

#include "platform/SystemRandom.h"
#include "webframework/Session.h"

namespace webframework {

// A maximum of 0 becomes 1, so a full list has at least one entry for add to evict.
SessionList::SessionList(std::size_t maxSessions, Clock::duration timeout, Now now)
    : maxSessions_(maxSessions > 0 ? maxSessions : 1)
    , timeout_(timeout)
    , now_(std::move(now))
{
}

std::string SessionList::newId()
{
    unsigned char bytes[16];
    platform::fillRandom(bytes, sizeof bytes);
    static constexpr char digits[] = "0123456789abcdef";
    std::string id;
    // High half first: byte 0x3f gives "3f", so 16 bytes give 32 digits. The bytes are unsigned,
    // which keeps both indexes within 0 to 15.
    for (unsigned char b : bytes) {
        id += digits[b >> 4];
        id += digits[b & 15];
    }
    return id;
}

bool SessionList::isIdText(std::string_view text)
{
    if (text.size() != 32)
        return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

std::shared_ptr<Session> SessionList::add(std::shared_ptr<Session> session)
{
    std::shared_ptr<Session> evicted;
    std::lock_guard lock(mutex_);
    if (sessions_.size() >= maxSessions_) {
        auto oldest = sessions_.begin();
        // A scan of the whole map, made only when the list is full.
        for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
            if (it->second.lastUsed < oldest->second.lastUsed)
                oldest = it;
        }
        evicted = std::move(oldest->second.session);
        sessions_.erase(oldest);
    }
    // The id is copied before the session pointer is moved into the entry.
    const std::string id = session->sessionId();
    sessions_[id] = Entry { std::move(session), now_() };
    return evicted;
}

std::shared_ptr<Session> SessionList::find(const std::string& id, std::vector<std::shared_ptr<Session>>& expired)
{
    std::lock_guard lock(mutex_);
    const auto it = sessions_.find(id);
    if (it == sessions_.end())
        return nullptr;
    // Idle for exactly the timeout still counts as live. A successful find leaves lastUsed alone;
    // only touch renews it.
    if (now_() - it->second.lastUsed > timeout_) {
        expired.push_back(std::move(it->second.session));
        sessions_.erase(it);
        return nullptr;
    }
    return it->second.session;
}

std::shared_ptr<Session> SessionList::peek(const std::string& id) const
{
    std::lock_guard lock(mutex_);
    const auto it = sessions_.find(id);
    return it == sessions_.end() ? nullptr : it->second.session;
}

void SessionList::touch(const std::string& id)
{
    std::lock_guard lock(mutex_);
    const auto it = sessions_.find(id);
    if (it != sessions_.end())
        it->second.lastUsed = now_();
}

std::shared_ptr<Session> SessionList::remove(const std::string& id)
{
    std::lock_guard lock(mutex_);
    const auto it = sessions_.find(id);
    if (it == sessions_.end())
        return nullptr;
    auto session = std::move(it->second.session);
    sessions_.erase(it);
    return session;
}

std::vector<std::shared_ptr<Session>> SessionList::removeExpired()
{
    std::vector<std::shared_ptr<Session>> expired;
    std::lock_guard lock(mutex_);
    // One reading of the clock serves the whole pass, so all entries are judged at the same
    // moment.
    const auto now = now_();
    for (auto it = sessions_.begin(); it != sessions_.end();) {
        if (now - it->second.lastUsed > timeout_) {
            expired.push_back(std::move(it->second.session));
            it = sessions_.erase(it);
        } else {
            ++it;
        }
    }
    return expired;
}

std::size_t SessionList::size() const
{
    std::lock_guard lock(mutex_);
    return sessions_.size();
}

std::vector<std::shared_ptr<Session>> SessionList::all() const
{
    std::vector<std::shared_ptr<Session>> sessions;
    std::lock_guard lock(mutex_);
    // The copied pointers keep these sessions alive even if another thread removes them from the
    // list meanwhile.
    for (const auto& [id, entry] : sessions_)
        sessions.push_back(entry.session);
    return sessions;
}

} // namespace webframework
