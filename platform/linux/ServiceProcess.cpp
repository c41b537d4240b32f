// systemd: a Type=notify service that tells READY=1 once it listens (when NOTIFY_SOCKET is
// set) and stops on SIGTERM; by hand, SIGINT (Ctrl+C) stops it as well.
#include "platform/ServiceProcess.h"

#include "platform/SystemLog.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include <csignal>
#include <systemd/sd-daemon.h>

namespace platform {

int runServiceProcess(const std::string&, const std::function<int()>& body)
{
    return body();
}

// Asio's signal set installs handlers for the whole process, so a signal finds no default
// action (which for SIGHUP would end the program without a word) whatever thread it reaches.
struct StopRequests::Impl {
    std::string hangUpNote;
    boost::asio::io_context context;
    boost::asio::signal_set signals { context, SIGTERM, SIGINT, SIGHUP };
    bool stopped = false;

    void await()
    {
        signals.async_wait([this](const boost::system::error_code& ec, int number) {
            if (ec)
                return;
            if (number == SIGHUP) {
                logWarning("SIGHUP", "ignored" + (hangUpNote.empty() ? "" : ": " + hangUpNote));
                await();
                return;
            }
            stopped = true;
            context.stop();
        });
    }
};

StopRequests::StopRequests(const std::string& hangUpNote)
    : impl_(std::make_unique<Impl>())
{
    impl_->hangUpNote = hangUpNote;
    impl_->await();
}

StopRequests::~StopRequests() = default;

void StopRequests::wait()
{
    while (!impl_->stopped) {
        impl_->context.restart();
        impl_->context.run();
    }
}

bool StopRequests::waitFor(std::chrono::milliseconds duration)
{
    if (!impl_->stopped) {
        impl_->context.restart();
        impl_->context.run_for(duration);
    }
    return impl_->stopped;
}

void reportServing()
{
    ::sd_notify(0, "READY=1");
}

void reportStopping(std::chrono::milliseconds)
{
    ::sd_notify(0, "STOPPING=1");
}

} // namespace platform
