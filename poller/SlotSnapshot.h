// One slot as the poller last saw it: its typed reading (state, values, allowed requests) and
// what only watching over time tells: when its rows last changed and whether a running
// experiment has gone stale.
#pragma once

#include "labmodel/SlotReading.h"

#include <chrono>
#include <string>

namespace poller {

struct SlotSnapshot : labmodel::SlotReading {
    std::string fingerprint; // labmodel::fingerprintOf the rows it was read from
    std::chrono::system_clock::time_point changedAt; // when the rows last changed, as far as the server saw
    bool stale = false; // running, with rows unchanged for the stale time

    bool operator==(const SlotSnapshot&) const = default;
};

// What the server remembers of a slot across its restarts (the history keeps it): its rows'
// digest, when they last changed, and whether it was stale.
struct SlotMemory {
    std::string fingerprint;
    std::chrono::system_clock::time_point changedAt;
    bool stale = false;
    bool operator==(const SlotMemory&) const = default;
};

} // namespace poller
