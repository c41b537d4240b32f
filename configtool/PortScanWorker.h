// The port scan's probing, away from the window: every TCP port of 127.0.0.1 in ascending
// order, each probed with a short time-out. It runs on a thread of its own and tells each
// step by a signal, so the window stays responsive and only shows what it hears. The probing
// keeps close to what the window has shown: a cancel then stops the list where the user saw
// it, and the window's queue of reports stays short.
#pragma once

#include "platform/TcpProbe.h"

#include <QObject>
#include <QSemaphore>

#include <atomic>
#include <exception>

class PortScanWorker : public QObject {
    Q_OBJECT

public:
    static constexpr int kFirstPort = 1;
    static constexpr int kLastPort = 65535;
    static constexpr int kProbeTimeoutMs = 50;
    // How many ports the probing may be ahead of the ones the window has shown.
    static constexpr int kMaxPortsAhead = 512;

    explicit PortScanWorker(QObject* parent = nullptr);

    // Starts a scan on the worker's thread: kFirstPort to kLastPort, unless cancelled. It ends
    // with finished, or with failed when a probe meets an error that is no "free port"
    // answer. Call it from the thread that cancels, so a cancel is never lost to a scan
    // that has not begun yet.
    void requestScan();
    // The window has shown a port it was told of by portReached; the probing may go one
    // port further. Safe from any thread.
    void portShown() { ahead_.release(); }
    // Ends a running scan before its next port. Safe from any thread.
    void cancel();

signals:
    // About to probe this port.
    void portReached(int port);
    // Something accepts connections on this port.
    void portAllocated(int port);
    // The last port was probed, or the scan was cancelled.
    void finished();
    // A probe's error ended the scan; the error is passed on as it was thrown.
    void failed(std::exception_ptr error);

private:
    void scan();

    platform::TcpProbe probe_;
    std::atomic<bool> cancelled_ { false }; // read before each port
    QSemaphore ahead_; // ports the probing may still go before the window has shown more
};
