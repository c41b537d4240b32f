// Stands in for the service manager until the tool talks to it: no state, and every request
// fails. Replaced, with makeServiceControl, by the real service control.
#include "ServiceControl.h"

namespace {

class NoServiceControl final : public ServiceControl {
public:
    int queryServiceState(const QString&) override { return NoState; }
    bool startServiceAndWait(const QString&) override { return false; }
    bool requestServiceStop(const QString&) override { return false; }
    bool lastErrorIsAccessDenied() const override { return false; }
};

} // namespace

std::unique_ptr<ServiceControl> makeServiceControl()
{
    return std::make_unique<NoServiceControl>();
}
