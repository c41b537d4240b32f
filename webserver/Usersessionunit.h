// The data object of one browser session: what the session has read from the shared
// database, for the device list, the observer page and the summary page.
#pragma once

#include "UserSessionBase.h"

#include <cstdint>
#include <string>

class TIWUserSession : public webframework::UserSessionBase {
public:
    bool NoDeviceAvailable = false; // no available slot found in the configuration yet
    bool NoExperimentFound = false; // for the entry being built: no experiment row found yet
    std::string ExperimentId;
    std::string DeviceId; // slot of the observer page, "1" to "8"
    std::string ExperimentName;
    std::string Status;
    std::string TimeStart;
    std::string Progress;
    std::string Cassette;
    std::string Cover;
    std::string Activity;
    std::string TimeToGo;
    std::string TimeTarget;
    std::string TimeActive;
    std::string Summary;
    std::string Error;
    std::string Alert;
    std::string MeasureInterval;
    std::string MeasureAt;
    std::string ShakeType;
    std::string ShakeDuration;
    std::string Variation;
    std::string VariationAt;
    std::string TwoFilters;
    std::string Secure;
    bool IsSecure = false;
    int16_t DeviceNumber = 0; // slot whose experiment the status model opened last
};

// The session data of the request the calling thread serves; null outside a request.
TIWUserSession* currentSession();
