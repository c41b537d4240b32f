// Keeps a client from guessing logins at speed: failed logins are counted per client (an IPv6
// client by its /64 network, AddressGroup.h); after five in a row the client is refused for a
// while, twice as long after each further failure, up to fifteen minutes; a login that passes
// ends the count. The refusal is bookkeeping: no thread waits for it. The table has a fixed
// size and costs the same for every request however full it is: when it is full, the client
// whose last failure is oldest is forgotten first.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace webframework {

class LoginThrottle {
public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;

    static constexpr int kFreeFailures = 5; // failures in a row before the first refusal
    static constexpr std::chrono::seconds kFirstRefusal { 1 };
    static constexpr std::chrono::seconds kLongestRefusal { 15 * 60 };
    // Failures older than this are forgotten, and with them the length of the next refusal.
    static constexpr std::chrono::seconds kMemory { 60 * 60 };

    explicit LoginThrottle(Now now = &Clock::now, std::size_t maxAddresses = 100000);

    // How long the client must still wait before it may try a login; nothing when it may now.
    // An empty address (a request from no socket) is never refused.
    std::optional<std::chrono::seconds> refusal(const std::string& address);
    // A login from the address failed. The first refusal of a burst of failures is logged.
    void failed(const std::string& address);
    // A login from the address passed: its failures are forgotten.
    void passed(const std::string& address);

    std::size_t size() const;

private:
    struct Failures {
        std::string client; // the address group
        int inRow = 0;
        Clock::time_point last; // the latest failure
        Clock::time_point refusedUntil;
        std::chrono::seconds nextRefusal = kFirstRefusal;
        bool logged = false; // this burst has been reported
    };
    using Order = std::list<Failures>; // oldest failure first

    Now now_;
    std::size_t maxAddresses_;
    mutable std::mutex mutex_; // guards order_ and clients_
    Order order_;
    std::unordered_map<std::string, Order::iterator> clients_;
};

} // namespace webframework
