// One slot of the lab as the overview, the JSON API and the event stream show it: the values
// of its experiment rows, typed, and its state in one word.
#pragma once

#include "labmodel/LabReading.h"

#include <chrono>
#include <optional>
#include <string>

namespace monitor {

// What a slot is doing. failed: the status row's error is "error"; other: any status word but
// the three (a finished experiment, for instance); none: available, without an experiment.
enum class SlotState { running, paused, stopped, failed, other, none, unavailable };

const char* stateName(SlotState state);

struct SlotSnapshot {
    int slot = 0;
    bool available = false;
    std::optional<std::string> experimentId; // texts as stored (Windows-1252); nothing for no value
    std::optional<std::string> name;
    std::optional<std::string> status; // the status word as stored
    SlotState state = SlotState::unavailable;
    std::optional<double> progress; // percent
    std::optional<std::string> startTime; // ISO 8601 local date and time
    std::optional<std::string> endTime;
    std::optional<std::string> nextMeasurement;
    std::optional<long> timeActive; // seconds
    std::optional<long> timeRemaining;
    std::optional<std::string> measureInterval;
    std::optional<double> cover; // degrees Celsius
    std::optional<double> cassette;
    std::optional<std::string> activity;
    std::optional<std::string> error;
    std::optional<std::string> alert; // the instrument's message beside an error
    bool secure = false;
    std::optional<std::string> summary; // not in the entry: the API's summary answer
    std::chrono::system_clock::time_point changedAt; // when the poller last saw the rows change
    bool stale = false; // running, with rows unchanged for the stale time

    bool operator==(const SlotSnapshot&) const = default;
};

// The slot as its rows tell it, without changedAt and stale (the poller's to set).
SlotSnapshot describe(const labmodel::SlotRows& rows);

// The slot's entry of the API and the stream.
std::string toJson(const SlotSnapshot& slot);

// What a failed read of the lab's database means, in words a person can act on, and on a
// second line the database's own message.
std::string readFailureText(const std::string& failure);

// A point in time as ISO 8601 in UTC ("2026-12-16T10:00:00.250Z").
std::string utcText(std::chrono::system_clock::time_point time);

} // namespace monitor
