// What a browser session has read of the experiments: the identity and status fields that the
// device directory and the experiment status model fill. The fields live as long as their
// owner and are never cleared: a read replaces only the fields its table supplies, and a
// read that finds no row replaces none, so the values of an earlier page (of another slot
// too) stay until they are replaced.
#pragma once

#include <cstdint>
#include <string>

namespace labpages {

struct ExperimentFields {
    std::string experimentId;
    std::string deviceId; // slot of the observer page, "1" to "8"
    std::string experimentName;
    std::string status; // the status word; "paused" or "stopped" after a request
    std::string timeStart; // display text, or "-"
    std::string progress;
    std::string cassette;
    std::string cover;
    std::string activity; // "Waiting for Service" for "(NULL)" and "0"
    std::string timeToGo;
    std::string timeTarget; // display text, or "-"
    std::string timeActive;
    std::string summary;
    std::string error; // "error" ends the experiment's refreshing like a stop
    std::string alert; // the instrument's message beside an error
    std::string measureInterval;
    std::string measureAt; // display text, or "-"
    std::string shakeType;
    std::string shakeDuration;
    std::string variation;
    std::string variationAt; // display text, or "-"
    std::string twoFilters;
    std::string secure; // "0" for an open experiment
    bool isSecure = false; // from secure, set only when an observer page opens
    int16_t deviceNumber = 0; // slot whose experiment the status model opened last

    // The experiment whose status row the running values (timeStart, progress, cassette,
    // cover) were read from, and its timestart as stored: a status row that a request inserts
    // carries them only when they are that experiment's, and the start as a day number.
    std::string runningValuesOf;
    std::string storedTimeStart;
};

} // namespace labpages
