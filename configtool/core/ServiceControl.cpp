/*
 * Turns the tab's two service commands into optional error boxes. start() and stop() read the
 * state first and send a request only from the one state that suits it; on failure they leave the
 * wording to requestError(), which asks the same control why.
 */
#include "configtool/core/ServiceControl.h"

#include "store/ProgramSettings.h"

namespace servicetab {

namespace {

MessageRequest requestError(const ServiceControl& control, const char* otherwise)
{
    // Read right after the failed request: the answer tells of the last one, so another request in
    // between could change it.
    return { control.lastErrorIsAccessDenied()
            ? "You don't have enough privilidges to execute this command. You need to have local Admin rights."
            : otherwise + std::string(store::kServiceName),
        "Error", MessageIcon::Error };
}

} // namespace

std::string stateText(int state)
{
    switch (state) {
    case ServiceControl::Running:
        return "running";
    case ServiceControl::Stopped:
        return "stopped";
    default:
        return "unknown";
    }
}

std::optional<MessageRequest> start(ServiceControl& control)
{
    if (control.queryServiceState(store::kServiceName) == ServiceControl::Stopped
        && !control.startServiceAndWait(store::kServiceName))
        return requestError(control, "Error starting service: ");
    return std::nullopt;
}

std::optional<MessageRequest> stop(ServiceControl& control)
{
    if (control.queryServiceState(store::kServiceName) == ServiceControl::Running
        && !control.requestServiceStop(store::kServiceName))
        return requestError(control, "Error stopping service: ");
    return std::nullopt;
}

} // namespace servicetab
