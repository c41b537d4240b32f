// The port scan window: lists every TCP port of 127.0.0.1 where something accepts
// connections. The probing runs on a thread of its own (PortScanWorker); the window shows its
// progress as the worker reports it and stays responsive meanwhile.
#pragma once

#include "configtool/core/HelpTopics.h"

#include <QDialog>

#include <exception>
#include <memory>

class PortScanWorker;
class QGroupBox;
class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;

class PortScanDialog : public QDialog {
    Q_OBJECT

public:
    static constexpr int kHelpTopic = helptopic::kPortScan;

    explicit PortScanDialog(QWidget* owner = nullptr);
    // Cancels a running scan and waits for the worker to leave its probe.
    ~PortScanDialog() override;

    // The progress bar's position for a port: how far current is from first on the way to
    // last, in whole percent (truncated).
    static int scanProgress(int last, int first, int current);

    // Starts the scan and returns; the list fills as the worker goes. An error that is no
    // "free port" answer of a probe ends the scan, restores the window's controls and goes
    // to the exception handler.
    void btnPortsClick();
    void btnCloseClick();
    void btnHelpClick();

    bool scanCancelled() const { return scanCancelled_; }
    bool scanning() const { return scanning_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    void showScanProgress(int last, int first, int current);
    void showPortReached(int port);
    void showPortAllocated(int port);
    void showScanFinished();
    void showScanFailed(std::exception_ptr error);
    void endScan();
    void setScanning(bool scanning);

    QLabel* Image1;
    QGroupBox* GroupBox1;
    QListWidget* lbPorts;
    QLabel* lblPort;
    QProgressBar* ProgressBar1;
    QPushButton* btnPorts;
    QPushButton* btnClose;
    QPushButton* btnHelp;
    std::unique_ptr<PortScanWorker> worker_; // its scan's thread has ended before it goes
    bool scanCancelled_ = false; // set by "Close"/"Cancel"
    bool scanning_ = false;
    bool closeDeferred_ = false; // asked to close while scanning: closes when the scan ends
};
