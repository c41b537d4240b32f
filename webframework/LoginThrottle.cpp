#include "webframework/LoginThrottle.h"

#include "platform/SystemLog.h"

#include <algorithm>

namespace webframework {

LoginThrottle::LoginThrottle(Now now, std::size_t maxAddresses)
    : now_(std::move(now))
    , maxAddresses_(std::max<std::size_t>(1, maxAddresses))
{
}

std::optional<std::chrono::seconds> LoginThrottle::refusal(const std::string& address)
{
    if (address.empty())
        return std::nullopt;
    const Clock::time_point now = now_();
    std::lock_guard lock(mutex_);
    const auto found = addresses_.find(address);
    if (found == addresses_.end() || found->second.refusedUntil <= now)
        return std::nullopt;
    // Rounded up: a client that waits as told is let through.
    const auto left = found->second.refusedUntil - now;
    return std::chrono::ceil<std::chrono::seconds>(left);
}

void LoginThrottle::failed(const std::string& address)
{
    if (address.empty())
        return;
    const Clock::time_point now = now_();
    std::string report;
    {
        std::lock_guard lock(mutex_);
        if (addresses_.size() >= maxAddresses_ && !addresses_.count(address))
            forgetOldLocked(now);
        Failures& failures = addresses_[address];
        if (failures.inRow > 0 && now - failures.last > kMemory)
            failures = {};
        ++failures.inRow;
        failures.last = now;
        if (failures.inRow >= kFreeFailures) {
            failures.refusedUntil = now + failures.nextRefusal;
            if (!failures.logged) {
                failures.logged = true;
                report = std::to_string(failures.inRow) + " failed logins in a row from " + address
                    + "; its logins are refused for " + std::to_string(failures.nextRefusal.count())
                    + " s, twice as long after each further failure";
            }
            failures.nextRefusal = std::min(failures.nextRefusal * 2, kLongestRefusal);
        }
    }
    if (!report.empty())
        platform::logWarning("Login", report);
}

void LoginThrottle::passed(const std::string& address)
{
    std::lock_guard lock(mutex_);
    addresses_.erase(address);
}

void LoginThrottle::forgetOldLocked(Clock::time_point now)
{
    std::erase_if(addresses_,
        [now](const auto& entry) { return now - entry.second.last > kMemory && entry.second.refusedUntil <= now; });
    // Still full (a flood of addresses): the one idle longest goes.
    if (addresses_.size() >= maxAddresses_) {
        const auto oldest = std::min_element(addresses_.begin(), addresses_.end(),
            [](const auto& a, const auto& b) { return a.second.last < b.second.last; });
        addresses_.erase(oldest);
    }
}

} // namespace webframework
