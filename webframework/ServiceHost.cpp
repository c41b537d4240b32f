#include "webframework/ServiceHost.h"

#include "platform/ServiceProcess.h"
#include "platform/SystemLog.h"
#include "webframework/HttpServer.h"

#include <chrono>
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
    const auto began = std::chrono::steady_clock::now();
    const bool whole = server.stop(stopGrace);
    if (const auto took = std::chrono::steady_clock::now() - began; took > std::chrono::seconds(1)) {
        platform::logInfo("waiting for the page work under way took "
            + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()) + " ms");
    }
    if (!whole) {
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
