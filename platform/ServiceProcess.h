// How a server program lives under the system's service manager: systemd on Linux (readiness
// and stopping told through sd_notify, stop requests as SIGTERM or SIGINT), the Service Control
// Manager on Windows (service status reports, stop and shutdown controls). Started by hand, it
// serves in the foreground until SIGTERM or Ctrl+C.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace platform {

// Runs body as the program's service and returns its exit code. On Windows, body runs as the
// service serviceName when the Service Control Manager started the program, and in the
// foreground when someone did; on Linux it runs as it is. What body throws comes out here.
int runServiceProcess(const std::string& serviceName, const std::function<int()>& body);

#ifdef _WIN32
// The event that asks the program with that process id to stop while it takes stop requests
// (Local\Pellidor.stop.<process id>): for scripts and tests that have no console to send
// Ctrl+Break through.
std::wstring stopEventName(unsigned long processId);
#endif

// While one exists, requests to stop are taken here instead of ending the process: SIGTERM
// and SIGINT (SIGHUP is logged, with hangUpNote, and ignored), the service's stop and shutdown
// controls, Ctrl+C, Ctrl+Break, a closed console and the stop event. A request stays pending
// until it is waited for.
class StopRequests {
public:
    explicit StopRequests(const std::string& hangUpNote);
    StopRequests(const StopRequests&) = delete;
    StopRequests& operator=(const StopRequests&) = delete;
    ~StopRequests();

    // Until a stop is requested.
    void wait();
    // At most duration; true when a stop was requested.
    bool waitFor(std::chrono::milliseconds duration);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The service takes requests now (READY=1; SERVICE_RUNNING).
void reportServing();
// The service is stopping and will be gone within waitHint (STOPPING=1; SERVICE_STOP_PENDING).
void reportStopping(std::chrono::milliseconds waitHint);

} // namespace platform
