// One slot as the poller last saw it: its typed reading (state, values, allowed requests) and
// what only watching over time tells: when its rows last changed and whether a running
// experiment has gone stale.
#pragma once

#include "labmodel/SlotReading.h"

#include <chrono>
#include <optional>
#include <string>

namespace poller {

// An event of a slot (labmodel::eventOf) and when a poll saw it happen.
struct SlotEvent {
    std::string event;
    std::chrono::system_clock::time_point at;
    bool operator==(const SlotEvent&) const = default;
};

struct SlotSnapshot : labmodel::SlotReading {
    std::string fingerprint; // labmodel::fingerprintOf the rows it was read from
    std::chrono::system_clock::time_point changedAt; // when the rows last changed, as far as the server saw
    bool stale = false; // running, with rows unchanged for the stale time
    // The latest event of the experiment it holds, since this server's start; nothing for an
    // experiment that has had none, and after another experiment took the slot.
    std::optional<SlotEvent> lastEvent;

    bool operator==(const SlotSnapshot&) const = default;
};

// What of the slot its events are told from (labmodel::eventOf).
inline labmodel::SlotMoment momentOf(const SlotSnapshot& slot)
{
    return { slot.experimentId ? std::string_view(*slot.experimentId) : std::string_view(), slot.state, slot.stale };
}

// What the server remembers of a slot across its restarts (the history keeps it): its rows'
// digest, when they last changed, and whether it was stale; and, as the slot's last history
// point has them, the experiment it held (empty for none) and its state's name (empty when the
// history holds no point), which the first read's events are told from.
struct SlotMemory {
    std::string fingerprint;
    std::chrono::system_clock::time_point changedAt;
    bool stale = false;
    std::string experimentId;
    std::string state;
    bool operator==(const SlotMemory&) const = default;
};

} // namespace poller
