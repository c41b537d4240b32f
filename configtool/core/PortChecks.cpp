/*
 * Verifies one port on the calling thread, or scans the range on a thread of its own. The scan and
 * its window are coupled by ahead_: waitForRoom() raises it before a port is reported, portShown()
 * lowers it, and the scan sleeps at kMaxPortsAhead. mutex_ guards ahead_ and cancelled_, and
 * roomChanged_ wakes the scan when either changes.
 */
#include "configtool/core/PortChecks.h"

#include <cstdlib>

namespace portcheck {

MessageRequest serverNotActivePrompt()
{
    return { "Please make sure the Kinetra Web Server is not active!  You can control the server by going to the "
             "Server tab.",
        "Information", MessageIcon::Information, MessageButtons::OkCancel, MessageAnswer::Cancel };
}

bool confirmServerNotActive(MessageBoxes& boxes)
{
    return boxes.show(serverNotActivePrompt()) == MessageAnswer::Ok;
}

void verifyPort(MessageBoxes& boxes, const std::string& portText)
{
    platform::TcpProbe probe;
    probe.setHost(kHost);
    // Text that does not begin with a number gives port 0; the message still quotes the text as
    // typed.
    probe.setPort(std::atoi(portText.c_str()));
    const std::string text = probe.probe(kVerifyTimeoutMs)
        ? "Port:  " + portText + "  is already allocated.  Please select another port!"
        : "Port:  " + portText + "  is free.";
    boxes.show({ text, "Information", MessageIcon::Information });
}

std::string allocatedLine(int port)
{
    return "Port:  " + std::to_string(port) + "  is already allocated";
}

int scanProgress(int last, int first, int current)
{
    // Avoids dividing by zero for a range of one port. For 1 to 65535, port 32768 gives 32767 /
    // 65534, so 50.
    if (last == first)
        return 0;
    const double position
        = static_cast<double>((last - first) - (last - current)) / static_cast<double>(last - first) * 100.0;
    return static_cast<int>(position); // truncated toward zero
}

PortScan::PortScan(ScanListener& listener)
    : listener_(listener)
{
}

PortScan::~PortScan()
{
    // Cancel must precede join: a scan waiting for room would otherwise sleep on with nobody left
    // to call portShown().
    cancel();
    join();
}

void PortScan::start()
{
    // Joining first keeps the reset below from undoing the cancel of a scan still running, and
    // assigning to a joinable std::thread would end the program.
    join();
    {
        const std::lock_guard lock(mutex_);
        cancelled_ = false;
        ahead_ = 0;
    }
    thread_ = std::thread([this] { scan(); });
}

void PortScan::portShown()
{
    {
        const std::lock_guard lock(mutex_);
        // A late call for a port of an earlier scan must not push the count below zero after
        // start() has reset it.
        if (ahead_ > 0)
            --ahead_;
    }
    roomChanged_.notify_one();
}

void PortScan::cancel()
{
    {
        const std::lock_guard lock(mutex_);
        cancelled_ = true;
    }
    roomChanged_.notify_one(); // a scan waiting for the window wakes up and sees the cancel
}

void PortScan::join()
{
    if (thread_.joinable())
        thread_.join();
}

bool PortScan::waitForRoom()
{
    std::unique_lock lock(mutex_);
    roomChanged_.wait(lock, [this] { return cancelled_ || ahead_ < kMaxPortsAhead; });
    if (cancelled_)
        return false;
    // Counted under the same lock as the test, before portReached, so the window cannot confirm a
    // port that is not yet counted.
    ++ahead_;
    return true;
}

void PortScan::scan()
{
    probe_.setHost(kHost);
    // An exception leaving the thread's function would terminate the program, so it is handed to
    // the listener; failed then takes the place of finished.
    try {
        for (int port = kFirstPort; port <= kLastPort; ++port) {
            if (!waitForRoom())
                break;
            probe_.setPort(port);
            listener_.portReached(port);
            if (probe_.probe(kProbeTimeoutMs))
                listener_.portAllocated(port);
        }
    } catch (...) {
        listener_.failed(std::current_exception());
        return;
    }
    listener_.finished();
}

} // namespace portcheck
