// The Port tab's checks, "Verify Port" and "Scan All Ports", apart from their windows: the
// prompt both begin with, the probe of one port and its answer, and the scan's probing on a
// thread of its own with the lines and the progress its window shows. Both probe the loopback
// address, where a running web server holds its own port, so both first ask the user to stop
// it.
#pragma once

#include "configtool/core/Messages.h"
#include "platform/TcpProbe.h"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <string>
#include <thread>

namespace portcheck {

inline constexpr const char* kHost = "127.0.0.1";
inline constexpr int kVerifyTimeoutMs = 500;

// The prompt before either check: OK and Cancel, Cancel the default.
MessageRequest serverNotActivePrompt();
// Shows the prompt; true when the user goes on (OK).
bool confirmServerNotActive(MessageBoxes& boxes);

// "Verify Port" after the prompt: probes the port of the field's text (500 ms) and shows
// whether it is free. A probe error that is no "free port" answer is thrown on, for the
// face's exception handler; no box is shown then.
void verifyPort(MessageBoxes& boxes, const std::string& portText);

// The scan window's texts and progress bar.
inline constexpr const char* kScanHeader = "Scanning Range:  00001-65535";
inline constexpr const char* kScanCompleted = "Scanning completed";
std::string allocatedLine(int port); // "Port:  n  is already allocated"
// The progress bar's position, 0 to 100, for the current of first..last.
int scanProgress(int last, int first, int current);

// What a scan tells its window. The calls come from the scan's own thread, in port order;
// the window shows them on its own thread and calls PortScan::portShown for each port
// reached, so the probing never runs far ahead of what the user sees.
class ScanListener {
public:
    virtual ~ScanListener() = default;
    // About to probe this port.
    virtual void portReached(int port) = 0;
    // Something accepts connections on this port.
    virtual void portAllocated(int port) = 0;
    // The last port was probed, or the scan was cancelled.
    virtual void finished() = 0;
    // A probe's error ended the scan; the error is passed on as it was thrown.
    virtual void failed(std::exception_ptr error) = 0;
};

// Every TCP port of 127.0.0.1 in ascending order, each probed with a short time-out, on a
// thread of its own.
class PortScan {
public:
    static constexpr int kFirstPort = 1;
    static constexpr int kLastPort = 65535;
    static constexpr int kProbeTimeoutMs = 50;
    // How many ports the probing may be ahead of the ones the window has shown.
    static constexpr int kMaxPortsAhead = 512;

    explicit PortScan(ScanListener& listener);
    PortScan(const PortScan&) = delete;
    PortScan& operator=(const PortScan&) = delete;
    // Cancels a running scan and waits for its thread, so no report follows the scan's end.
    ~PortScan();

    // Starts a scan from kFirstPort to kLastPort; one at a time (a running scan is waited
    // for first). Call it from the thread that cancels, so a cancel is never lost.
    void start();
    // The window has shown a port it was told of by portReached. Safe from any thread.
    void portShown();
    // Ends a running scan before its next port. Safe from any thread.
    void cancel();
    // Waits until the scan's thread has ended (after finished or failed was called).
    void join();

private:
    void scan();
    bool waitForRoom(); // false when cancelled

    ScanListener& listener_;
    platform::TcpProbe probe_;
    std::mutex mutex_;
    std::condition_variable roomChanged_;
    int ahead_ = 0; // ports reported but not yet shown
    bool cancelled_ = false;
    std::thread thread_;
};

} // namespace portcheck
