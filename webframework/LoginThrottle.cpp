/*
 * Counts failed logins in a row per address group and makes a group wait longer after each further
 * failure. A map finds a group's record in a list ordered by last failure, so the oldest can be
 * dropped when the table is full; the two must change together, under one mutex. A login is meant
 * to ask refusal first, then report failed or passed.
 */
#include "webframework/LoginThrottle.h"

#include "platform/SystemLog.h"
#include "webframework/AddressGroup.h"

#include <algorithm>

namespace webframework {

// At least one entry, since failed takes the front of the list when full and a limit of 0 would
// find it empty.
LoginThrottle::LoginThrottle(Now now, std::size_t maxAddresses)
    : now_(std::move(now))
    , maxAddresses_(std::max<std::size_t>(1, maxAddresses))
{
}

std::optional<std::chrono::seconds> LoginThrottle::refusal(const std::string& address)
{
    if (address.empty())
        return std::nullopt;
    const std::string client = addressGroup(address);
    const Clock::time_point now = now_();
    std::lock_guard lock(mutex_);
    const auto found = clients_.find(client);
    if (found == clients_.end() || found->second->refusedUntil <= now)
        return std::nullopt;
    // Rounded up: a client that waits as told is let through.
    const auto left = found->second->refusedUntil - now;
    // With 200 ms left this gives 1 s, not 0.
    return std::chrono::ceil<std::chrono::seconds>(left);
}

void LoginThrottle::failed(const std::string& address)
{
    if (address.empty())
        return;
    const std::string client = addressGroup(address);
    const Clock::time_point now = now_();
    std::string report;
    {
        std::lock_guard lock(mutex_);
        auto found = clients_.find(client);
        if (found == clients_.end()) {
            // Full: the client whose last failure is oldest goes; with it the time it was to wait.
            if (clients_.size() >= maxAddresses_) {
                // The map entry goes first because its key is read from the list node.
                clients_.erase(order_.front().client);
                order_.pop_front();
            }
            Failures fresh;
            fresh.client = client;
            order_.push_back(std::move(fresh));
            found = clients_.emplace(client, std::prev(order_.end())).first;
        } else {
            // Splicing moves the node without invalidating the iterator the map holds.
            order_.splice(order_.end(), order_, found->second); // now the newest
        }
        Failures& failures = *found->second;
        if (failures.inRow > 0 && now - failures.last > kMemory) {
            // A long pause starts a new streak, with the first wait and the log report restored;
            // the client key must be put back for later eviction.
            failures = Failures();
            failures.client = client;
        }
        ++failures.inRow;
        failures.last = now;
        if (failures.inRow >= kFreeFailures) {
            failures.refusedUntil = now + failures.nextRefusal;
            if (!failures.logged) {
                failures.logged = true;
                report = std::to_string(failures.inRow) + " failed logins in a row from " + client
                    + "; its logins are refused for " + std::to_string(failures.nextRefusal.count())
                    + " s, twice as long after each further failure";
            }
            // If nextRefusal began at 10 s, the waits would be 10, 20, 40 s, up to the cap.
            failures.nextRefusal = std::min(failures.nextRefusal * 2, kLongestRefusal);
        }
    }
    // Written after the lock is released, so slow logging holds up no other login.
    if (!report.empty())
        platform::logWarning("Login", report);
}

void LoginThrottle::passed(const std::string& address)
{
    const std::string client = addressGroup(address);
    std::lock_guard lock(mutex_);
    const auto found = clients_.find(client);
    if (found == clients_.end())
        return;
    order_.erase(found->second);
    clients_.erase(found);
}

std::size_t LoginThrottle::size() const
{
    std::lock_guard lock(mutex_);
    return clients_.size();
}

} // namespace webframework
