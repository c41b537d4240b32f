// The port scan window: probes every TCP port of 127.0.0.1 in turn and lists the ones where
// something accepts connections. Opened modally from the main window's "Scan All Ports".
#pragma once

#include "TcpProbe.h"

#include <QDialog>
#include <exception>

class QGroupBox;
class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;

class TValidPortForm : public QDialog {
    Q_OBJECT

public:
    static constexpr int kFirstPort = 1;
    static constexpr int kLastPort = 65535;
    static constexpr int kProbeTimeoutMs = 50;
    static constexpr int kHelpTopic = 6;

    explicit TValidPortForm(QWidget* owner = nullptr);

    // The progress bar's position for a port: how far current is from first on the way to
    // last, in whole percent (truncated).
    static int scanProgress(int last, int first, int current);

    // Runs the scan; an error that is no "free port" answer of a probe is passed on, after
    // the window's controls are restored.
    void btnPortsClick();
    void btnCloseClick();
    void btnHelpClick();

    bool scanCancelled() const { return scanCancelled_; }
    bool scanning() const { return scanning_; }

signals:
    // Help for a topic number; the owner shows it.
    void helpRequested(int topic);
    // An error ended the scan; the owner hands it to the application's exception handler.
    void scanFailed(std::exception_ptr error);

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    void showScanProgress(int last, int first, int current);
    void setScanning(bool scanning);

    QLabel* Image1;
    QGroupBox* GroupBox1;
    QListWidget* lbPorts;
    QLabel* lblPort;
    QProgressBar* ProgressBar1;
    QPushButton* btnPorts;
    QPushButton* btnClose;
    QPushButton* btnHelp;
    platform::TcpProbe IdTCPClient1;
    bool scanCancelled_ = false; // set by "Close"/"Cancel"; tested before each port
    bool scanning_ = false;
    bool closeDeferred_ = false; // closed by the title bar or Esc while scanning
};
