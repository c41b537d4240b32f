#include "webframework/ServiceHost.h"

#include "platform/SystemLog.h"
#include "webframework/HttpServer.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <systemd/sd-daemon.h>

namespace webframework {

namespace {

void logHangUp()
{
    platform::logWarning("SIGHUP", "ignored: the settings are read at start; restart the service to apply changes");
}

} // namespace

int serveUntilSignalled(HttpServer& server, std::chrono::milliseconds stopGrace)
{
    // Installed before the server's threads exist, so no signal finds the default action
    // (which for SIGHUP would end the program without a word).
    boost::asio::io_context signalContext;
    boost::asio::signal_set signals(signalContext, SIGTERM, SIGINT, SIGHUP);
    server.start();
    ::sd_notify(0, "READY=1");

    std::function<void(const boost::system::error_code&, int)> onSignal
        = [&](const boost::system::error_code& ec, int number) {
              if (!ec && number == SIGHUP) {
                  logHangUp();
                  signals.async_wait(onSignal);
              }
          };
    signals.async_wait(onSignal);
    signalContext.run();

    ::sd_notify(0, "STOPPING=1");
    if (!server.stop(stopGrace)) {
        platform::logError("page work was still running when the stop time ran out; ending now");
        std::_Exit(0);
    }
    return 0;
}

bool waitUnlessStopped(std::chrono::milliseconds duration)
{
    // Only the calling thread exists yet: with the signals blocked, sigtimedwait takes them.
    sigset_t awaited;
    sigemptyset(&awaited);
    for (int number : { SIGTERM, SIGINT, SIGHUP })
        sigaddset(&awaited, number);
    sigset_t previous;
    ::sigprocmask(SIG_BLOCK, &awaited, &previous);
    const auto deadline = std::chrono::steady_clock::now() + duration;
    bool stopped = false;
    for (;;) {
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero())
            break;
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
        const timespec timeout { static_cast<time_t>(seconds.count()),
            static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds).count()) };
        const int number = ::sigtimedwait(&awaited, nullptr, &timeout);
        if (number == SIGHUP) {
            logHangUp();
        } else if (number == SIGTERM || number == SIGINT) {
            stopped = true;
            break;
        } else if (number < 0 && errno == EAGAIN) {
            break;
        }
    }
    ::sigprocmask(SIG_SETMASK, &previous, nullptr);
    return !stopped;
}

} // namespace webframework
