#include "configtool/PortScanWorker.h"

namespace {

const char* const kHost = "127.0.0.1";

} // namespace

PortScanWorker::PortScanWorker(QObject* parent)
    : QObject(parent)
{
}

void PortScanWorker::requestScan()
{
    cancelled_ = false;
    // Whatever an earlier scan left over: every report of it has been shown by now.
    ahead_.tryAcquire(ahead_.available());
    ahead_.release(kMaxPortsAhead);
    QMetaObject::invokeMethod(this, &PortScanWorker::scan, Qt::QueuedConnection);
}

void PortScanWorker::cancel()
{
    cancelled_ = true;
    ahead_.release(); // a scan waiting for the window wakes up and sees the cancel
}

void PortScanWorker::scan()
{
    probe_.setHost(kHost);
    try {
        for (int port = kFirstPort; port <= kLastPort; ++port) {
            ahead_.acquire();
            if (cancelled_)
                break;
            probe_.setPort(port);
            emit portReached(port);
            if (probe_.probe(kProbeTimeoutMs))
                emit portAllocated(port);
        }
    } catch (...) {
        emit failed(std::current_exception());
        return;
    }
    emit finished();
}
