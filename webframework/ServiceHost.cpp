#include "webframework/ServiceHost.h"

#include "platform/ServiceProcess.h"
#include "platform/SystemLog.h"
#include "webframework/HttpServer.h"

#include <cstdlib>

namespace webframework {

namespace {

const char* const kHangUpNote = "the settings are read at start; restart the service to apply changes";

} // namespace

int serveUntilSignalled(HttpServer& server, std::chrono::milliseconds stopGrace, const std::function<void()>& stopping)
{
    // Taken before the server's threads exist, so that no request to stop finds the system's
    // default action.
    platform::StopRequests stops(kHangUpNote);
    server.start();
    platform::reportServing();
    stops.wait();

    // The grace, and a second to close down after it.
    platform::reportStopping(stopGrace + std::chrono::seconds(1));
    if (stopping)
        stopping();
    if (!server.stop(stopGrace)) {
        platform::logError("page work was still running when the stop time ran out; ending now");
        std::_Exit(0);
    }
    return 0;
}

bool waitUnlessStopped(std::chrono::milliseconds duration)
{
    platform::StopRequests stops(kHangUpNote);
    return !stops.waitFor(duration);
}

} // namespace webframework
