// The port scan (core/PortChecks.h) as Qt signals: the scan reports on its own thread, and
// each report reaches the window as a queued signal on the window's thread.
#pragma once

#include "configtool/core/PortChecks.h"

#include <QObject>

#include <exception>

class PortScanWorker : public QObject {
    Q_OBJECT

public:
    static constexpr int kFirstPort = portcheck::PortScan::kFirstPort;
    static constexpr int kLastPort = portcheck::PortScan::kLastPort;

    explicit PortScanWorker(QObject* parent = nullptr);

    // Starts a scan; call it from the thread that cancels, so a cancel is never lost.
    void requestScan() { scan_.start(); }
    // The window has shown a port it was told of by portReached. Safe from any thread.
    void portShown() { scan_.portShown(); }
    // Ends a running scan before its next port. Safe from any thread.
    void cancel() { scan_.cancel(); }
    // Waits for the scan's thread; no signal follows.
    void wait() { scan_.join(); }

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
    // Turns the scan's calls into this object's signals.
    class Signals final : public portcheck::ScanListener {
    public:
        explicit Signals(PortScanWorker& worker)
            : worker_(worker)
        {
        }
        void portReached(int port) override { emit worker_.portReached(port); }
        void portAllocated(int port) override { emit worker_.portAllocated(port); }
        void finished() override { emit worker_.finished(); }
        void failed(std::exception_ptr error) override { emit worker_.failed(error); }

    private:
        PortScanWorker& worker_;
    };

    Signals signals_ { *this };
    portcheck::PortScan scan_ { signals_ }; // declared last: its thread ends before the rest goes
};
