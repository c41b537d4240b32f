#include "webframework/ServiceHost.h"

#include "platform/SystemLog.h"
#include "webframework/HttpServer.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include <csignal>
#include <cstdlib>
#include <systemd/sd-daemon.h>

namespace webframework {

int serveUntilSignalled(HttpServer& server, std::chrono::milliseconds stopGrace)
{
    // Installed before the server's threads exist, so no signal finds the default action.
    boost::asio::io_context signalContext;
    boost::asio::signal_set signals(signalContext, SIGTERM, SIGINT);
    server.start();
    ::sd_notify(0, "READY=1");

    signals.async_wait([](const boost::system::error_code&, int) {});
    signalContext.run();

    ::sd_notify(0, "STOPPING=1");
    if (!server.stop(stopGrace)) {
        platform::logError("page work was still running when the stop time ran out; ending now");
        std::_Exit(0);
    }
    return 0;
}

} // namespace webframework
