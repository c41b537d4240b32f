// What the Server tab needs from the service manager, and what the tab does with it. The
// interface answers with the web server service's state and takes start and stop requests:
// systemd on Linux, the Service Control Manager on Windows, a stand-in in tests. The tab's
// buttons are the functions below, which each face calls with its own cursor and pause around
// them, so both faces act and speak alike.
#pragma once

#include "configtool/core/Messages.h"

#include <memory>
#include <optional>
#include <string>

class ServiceControl {
public:
    // The service manager's state numbers; NoState when no state could be had.
    enum State { NoState = -1, Stopped = 1, StartPending = 2, StopPending = 3, Running = 4 };

    virtual ~ServiceControl() = default;

    virtual int queryServiceState(const std::string& service) = 0;
    // True when the start was accepted and the wait for it ended.
    virtual bool startServiceAndWait(const std::string& service) = 0;
    // True when the stop request was accepted; does not wait for the stop.
    virtual bool requestServiceStop(const std::string& service) = 0;
    // The last failed request was refused for lack of rights.
    virtual bool lastErrorIsAccessDenied() const = 0;
};

// The service control of the platform the tool runs on.
std::unique_ptr<ServiceControl> makeServiceControl();

namespace servicetab {

// After a stop request the tab shows whatever state the service reached by then.
inline constexpr int kStopPauseMs = 500;

// The state as the tab shows it: "running", "stopped" or "unknown".
std::string stateText(int state);

// Start: starts the web server service when it is stopped, and does nothing in any other
// state. The box to show when the start failed, once the hourglass is gone.
std::optional<MessageRequest> start(ServiceControl& control);
// Stop: asks the running service to stop, and does nothing in any other state. The box to
// show when the request failed. The face then pauses kStopPauseMs and refreshes.
std::optional<MessageRequest> stop(ServiceControl& control);

} // namespace servicetab
