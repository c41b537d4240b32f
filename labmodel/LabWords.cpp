/*
 * Turns status, activity and error texts into button states and user messages. buttonsAtOpen gives
 * the starting state, which pauseByActivity and buttonsByStatus then change in place; neither
 * keeps anything between calls.
 */
#include "labmodel/LabWords.h"

namespace labmodel {

bool isPausingActivity(const std::string& shownActivity)
{
    return shownActivity == "Experiment running" || shownActivity == "Measurement cycle"
        || shownActivity == "Measuring";
}

Buttons buttonsAtOpen(const std::string& status)
{
    return { false, status == labfile::kRunning || status == labfile::kPaused };
}

void pauseByActivity(Buttons& buttons, const std::string& shownActivity)
{
    if (isPausingActivity(shownActivity))
        buttons.pause = true;
}

bool endsRefreshing(const std::string& status, const std::string& error)
{
    return status == labfile::kStopped || labfile::marksError(error);
}

void buttonsByStatus(Buttons& buttons, const std::string& status, const std::string& error)
{
    if (status == labfile::kPaused)
        buttons = { false, true };
    // Checked last so that an ending wins: "paused" with a marked error first gets Stop on, then
    // loses both. Any other status without an error leaves the buttons as they came.
    if (endsRefreshing(status, error))
        buttons = { false, false };
}

std::string errorMessage(const std::string& alert)
{
    std::string message = "The experiment ended in an error.";
    if (!alert.empty() && alert != "(NULL)")
        message += " " + alert;
    return message;
}

std::string deviceName(int slot)
{
    return "Kinetra Device " + std::to_string(slot);
}

std::string notAvailableText(int slot)
{
    return deviceName(slot) + " is not available.";
}

} // namespace labmodel
