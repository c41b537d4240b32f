// The words the server acts on (the table words of labfile/TableWords.h, and the texts every
// face gives of a slot), and the rules for the observer page's Pause and Stop buttons, step by
// step: the page's status model applies them as its refreshes come, and every other face of
// the server takes its allowed requests from them (SlotReading's actionsOf); no module
// compares a status word of its own.
#pragma once

#include "labfile/TableWords.h"

#include <string>

namespace labmodel {

// The three activities, as the status bar shows them, during which a pause may be asked for.
bool isPausingActivity(const std::string& shownActivity);

// The observer page's Pause and Stop buttons.
struct Buttons {
    bool pause = false;
    bool stop = false;
    bool operator==(const Buttons&) const = default;
};

// On opening an experiment, by the status word the open read (the set-up row's, else the
// status row's): Pause off; Stop on for "running" and "paused".
Buttons buttonsAtOpen(const std::string& status);
// A refresh's first rule: the activity the status bar now shows switches Pause on when it is
// one of the three; nothing switches it off here.
void pauseByActivity(Buttons& buttons, const std::string& shownActivity);
// A refresh that read a whole-number progress: "paused" switches Pause off and Stop on; a
// stopped experiment, or one ended in an error, switches both off.
void buttonsByStatus(Buttons& buttons, const std::string& status, const std::string& error);
// The refresh of such an experiment stops the page's timer and shows "stopped" after a wait.
bool endsRefreshing(const std::string& status, const std::string& error);

// What a page tells of an experiment ended in an error, with the instrument's message (the
// alert column) where it gave one: "The experiment ended in an error. Lamp intensity out of
// range". "(NULL)" and the empty text are no message.
std::string errorMessage(const std::string& alert);

// "Kinetra Device 3": a slot's name on every page and in every answer.
std::string deviceName(int slot);
// "Kinetra Device 3 is not available.": why a slot the configuration does not offer takes no
// Pause and no Stop, whoever asks and wherever.
std::string notAvailableText(int slot);

} // namespace labmodel
