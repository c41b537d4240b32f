// The port checks: the main window's "Verify Port" and "Scan All Ports", and the port scan
// window, which probes every TCP port of 127.0.0.1 in turn and lists the ones where something
// accepts connections. Both probe the loopback address, where a running web server holds its
// own port, so both first ask the user to stop it.
#pragma once

#include "platform/TcpProbe.h"

#include <QDialog>

class QGroupBox;
class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;

// The precondition prompt; true when the user goes on. Verify Port goes on unless the answer
// is Cancel and Scan All Ports only on OK, which with two buttons comes to the same.
bool confirmServerNotActive();
// "Verify Port": probes the port of the field's text (500 ms) and says whether it is free.
// An error that is no "free port" answer goes to the exception handler.
void verifyPort(const QString& portText);
// "Scan All Ports": after the prompt, the scan window, modal and owned by owner.
void scanAllPorts(QWidget* owner);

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
    // the window's controls are restored ("Scan Ports" hands it to the exception handler).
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
