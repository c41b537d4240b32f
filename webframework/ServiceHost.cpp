#include "webframework/ServiceHost.h"

#include "platform/ServiceProcess.h"
#include "platform/SystemLog.h"
#include "webframework/HttpServer.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace webframework {

namespace {

const char* const kHangUpNote = "the settings are read at start; restart the service to apply changes";

std::atomic<const char*> g_stopPart { "the stop" };

// The stop's time as the service manager was told it, and a second more: a part that hangs
// (a thread that never ends, a wait the stop cannot cancel) must not leave a process that
// still holds its port and its files after it was asked to stop.
void endAfter(std::chrono::milliseconds limit)
{
    std::thread([limit] {
        std::this_thread::sleep_for(limit);
        platform::logError("the stop took longer than " + std::to_string(limit.count()) + " ms, held in "
            + g_stopPart.load() + "; ending now");
        std::_Exit(0);
    }).detach();
}

} // namespace

void stopPart(const char* part)
{
    g_stopPart = part;
}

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
    endAfter(stopGrace + std::chrono::seconds(2));
    if (stopping)
        stopping();
    stopPart("the page work under way");
    const auto began = std::chrono::steady_clock::now();
    const bool whole = server.stop(stopGrace);
    if (const auto took = std::chrono::steady_clock::now() - began; took > std::chrono::seconds(1)) {
        platform::logInfo("waiting for the page work under way took "
            + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()) + " ms");
    }
    stopPart("what follows the server's stop");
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
