// One slot of the lab, read once and typed: its state in one word, its values (each beside the
// text the outside application stored, parsed by the pages' own conversions), and whether a
// Pause or a Stop may be asked for, with the reason when not. The overview, the API, the
// event stream, the history and the notifications all show a slot from here and decide
// nothing of their own; the allowed requests are the observer page's buttons as a page opened
// on the slot now would show them (LabWords.h holds the rules, step by step).
#pragma once

#include "labmodel/LabRows.h"

#include <optional>
#include <string>
#include <string_view>

namespace labmodel {

// What a slot is doing.
enum class SlotState {
    running, // the status word is "running"
    paused, // "paused"
    stopped, // "stopped"
    failed, // the error column marks an error, whatever the word
    finished, // another word that says the experiment completed ("completed", "finished", ...), or
              // any other word with the progress at 100
    other, // any other word, shown as the lab wrote it
    none, // an available slot without an experiment
    unavailable, // not available in the device configuration
};

const char* stateName(SlotState state);
// The state of a name stateName gives; nothing for any other text.
std::optional<SlotState> stateNamed(std::string_view name);

// A request the slot takes or refuses.
struct Action {
    bool allowed = false;
    std::string reason; // why not, in words a user understands; empty when allowed
    bool operator==(const Action&) const = default;
};

struct Actions {
    Action pause;
    Action stop;
    bool operator==(const Actions&) const = default;
};

// A value as the lab wrote it (nothing for no value: "(NULL)", empty or "-") and, where that
// text parses, as a number or an ISO 8601 time with its offset.
template <typename T> struct Stored {
    std::optional<std::string> text;
    std::optional<T> value;
    bool operator==(const Stored&) const = default;
};

struct SlotReading {
    int slot = 0; // 1 to 8
    bool available = false;
    SlotState state = SlotState::unavailable;
    // The experiment the slot holds, as the observer page shows it: the status row's, else the
    // set-up row's. Texts as stored (Windows-1252); nothing for no value.
    std::optional<std::string> experimentId;
    std::optional<std::string> name;
    std::optional<std::string> status; // the lab's own status word, as stored
    std::optional<std::string> summary;
    bool secure = false; // as the observer page reads it: its summary is withheld

    Stored<double> progress; // percent
    Stored<std::string> startTime; // ISO 8601 with the server's offset
    Stored<std::string> endTime;
    Stored<std::string> nextMeasurement;
    Stored<std::string> variationAt;
    Stored<long> timeActive; // seconds
    Stored<long> timeRemaining;
    Stored<double> cover; // degrees Celsius
    Stored<double> cassette;
    std::optional<std::string> activity; // as the status bar shows it: "Waiting for Service" for none
    std::optional<std::string> measureInterval;
    std::optional<std::string> shaking;
    std::optional<std::string> shakeDuration;
    std::optional<std::string> variation;
    std::optional<std::string> error; // the error column, only where it marks an error
    std::optional<std::string> alert; // the instrument's message beside an error, as stored

    Actions actions;

    bool operator==(const SlotReading&) const = default;
};

SlotState stateOf(const SlotRows& rows);
// The observer page's Pause and Stop as a page opened on the slot now shows them (its open and
// its first refresh), each refusal with its reason.
Actions actionsOf(const SlotRows& rows);
// The whole reading of the rows.
SlotReading readingOf(const SlotRows& rows);

// The experiment a slot holds for a request: the one the observer page shows, the status row's
// identifier, else the set-up row's; empty when it has none.
std::string experimentOf(const SlotRows& rows);

// A slot as far as its events tell of it: the experiment it holds (empty for none), its state,
// and whether the running experiment's data has gone stale.
struct SlotMoment {
    std::string_view experimentId;
    SlotState state = SlotState::none;
    bool stale = false;
};
// The event a person must act on, if any, of a slot's change from before to after: finished,
// failed, paused, stopped, stale (no longer written) or fresh (written again). The one rule of
// the notifications, the history's points and the event stream alike.
std::optional<std::string> eventOf(const SlotMoment& before, const SlotMoment& after);

} // namespace labmodel
