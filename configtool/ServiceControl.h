// What the Server tab needs from the service manager: the web server service's state, and
// start and stop requests. The tab's buttons work through this interface only, so the tab
// does not care which service manager answers, and tests can answer for it.
#pragma once

#include <QString>

#include <memory>

class ServiceControl {
public:
    // The service manager's state numbers; NoState when no state could be had.
    enum State { NoState = -1, Stopped = 1, StartPending = 2, StopPending = 3, Running = 4 };

    virtual ~ServiceControl() = default;

    virtual int queryServiceState(const QString& service) = 0;
    // True when the start was accepted and the wait for it ended.
    virtual bool startServiceAndWait(const QString& service) = 0;
    // True when the stop request was accepted; does not wait for the stop.
    virtual bool requestServiceStop(const QString& service) = 0;
    // The last failed request was refused for lack of rights.
    virtual bool lastErrorIsAccessDenied() const = 0;
};

// The service control the tool uses.
std::unique_ptr<ServiceControl> makeServiceControl();
