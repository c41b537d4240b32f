/*
 * Checks whether TCP ports on the local machine are already taken, either one port given as text
 * or the whole range in a modal window. Both ways first ask the user to confirm that the web
 * server is stopped, then probe the loopback address and report what answers. The scan runs in the
 * window's own thread and handles pending events between ports, so clicks and close requests
 * arrive while its loop is still on the stack. The flags for scanning, cancelling and a deferred
 * close carry those requests to the loop and its cleanup.
 */
#include "configtool/Validport.h"

#include "configtool/ExceptionHandler.h"
#include "configtool/HelpWindows.h"
#include "configtool/MessageBoxes.h"
#include "configtool/ToolPictures.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>

namespace {

const char* const kHost = "127.0.0.1";
// Applies to the single check only; the full scan passes its own kProbeTimeoutMs.
constexpr int kVerifyTimeoutMs = 500;

} // namespace

// Only an explicit OK lets the caller go on; any other answer ends the check before a port is
// probed.
bool confirmServerNotActive()
{
    return showMessageBox(QStringLiteral("Please make sure the Kinetra Web Server is not active!  You can control "
                                         "the server by going to the Server tab."),
               QStringLiteral("Information"), MessageIcon::Information, MessageButtons::OkCancel, MessageAnswer::Cancel)
        == MessageAnswer::Ok;
}

void verifyPort(const QString& portText)
{
    if (!confirmServerNotActive())
        return;
    try {
        // A probe that returns true is reported as allocated, one that returns false as free; an
        // exception shows neither message and goes to the handler.
        platform::TcpProbe client;
        client.setHost(kHost);
        client.setPort(portText.toInt());
        const QString text = client.probe(kVerifyTimeoutMs)
            ? QStringLiteral("Port:  %1  is already allocated.  Please select another port!").arg(portText)
            : QStringLiteral("Port:  %1  is free.").arg(portText);
        showMessageBox(text, QStringLiteral("Information"), MessageIcon::Information);
    } catch (...) {
        ExceptionHandler::instance().handleCurrentException();
    }
}

void scanAllPorts(QWidget* owner)
{
    if (!confirmServerNotActive())
        return;
    // A new form for each call, so the list starts empty. It lives on this stack frame, below the
    // scan that runs inside exec(), and so outlives the scan even when the window is closed
    // midway.
    TValidPortForm form(owner);
    form.exec();
}

TValidPortForm::TValidPortForm(QWidget* owner)
    : QDialog(owner)
{
    setObjectName(QStringLiteral("ValidPortForm"));
    setWindowTitle(QStringLiteral("IP Port Scan"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFixedSize(330, 410);
    setFont(QFont(QStringLiteral("MS Sans Serif"), 8)); // the main window's, as the form's own

    // Created first, so the picture lies beneath the sibling controls made after it.
    Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(0, 0, 330, 410);
    Image1->setPixmap(toolPicture(QStringLiteral("PortScan.png")));
    Image1->setScaledContents(true);

    GroupBox1 = new QGroupBox(QStringLiteral("Localhost 127.0.0.1"), this);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    GroupBox1->setGeometry(8, 8, 314, 352);

    lbPorts = new QListWidget(GroupBox1);
    lbPorts->setObjectName(QStringLiteral("lbPorts"));
    lbPorts->setGeometry(10, 22, 294, 264);
    lbPorts->setSelectionMode(QAbstractItemView::SingleSelection);

    auto* scanningLabel = new QLabel(QStringLiteral("Scanning Ports:"), GroupBox1);
    scanningLabel->setGeometry(10, 294, 84, 16);
    lblPort = new QLabel(QStringLiteral("-"), GroupBox1);
    lblPort->setObjectName(QStringLiteral("lblPort"));
    lblPort->setGeometry(96, 294, 80, 16);

    ProgressBar1 = new QProgressBar(GroupBox1);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setGeometry(10, 318, 294, 18);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);

    btnPorts = new QPushButton(QStringLiteral("Scan Ports"), this);
    btnPorts->setObjectName(QStringLiteral("btnPorts"));
    btnPorts->setGeometry(8, 372, 100, 27);
    btnClose = new QPushButton(QStringLiteral("Close"), this);
    btnClose->setObjectName(QStringLiteral("btnClose"));
    btnClose->setGeometry(115, 372, 100, 27);
    btnHelp = new QPushButton(QStringLiteral("Help"), this);
    btnHelp->setObjectName(QStringLiteral("btnHelp"));
    btnHelp->setGeometry(222, 372, 100, 27);
    // Push buttons in a QDialog are auto-default otherwise, and Enter could then press one of
    // them.
    for (QPushButton* button : { btnPorts, btnClose, btnHelp })
        button->setAutoDefault(false);

    // The scan can throw, and an exception must not travel through Qt's event dispatch, so it is
    // caught inside the slot.
    connect(btnPorts, &QPushButton::clicked, this, [this] {
        try {
            btnPortsClick();
        } catch (...) {
            ExceptionHandler::instance().handleCurrentException();
        }
    });
    connect(btnClose, &QPushButton::clicked, this, &TValidPortForm::btnCloseClick);
    connect(btnHelp, &QPushButton::clicked, this, &TValidPortForm::btnHelpClick);
}

// The share of the span already covered, cut down to a whole percent. With last 65535, first 1 and
// current 32768 the span is 65534, and (65534 - 32767) / 65534 gives 50. Because of the
// truncation, 100 appears only at the last port. An empty or reversed range gives 0 instead of a
// division by zero.
int TValidPortForm::scanProgress(int last, int first, int current)
{
    const double span = static_cast<double>(last) - first;
    if (span <= 0)
        return 0;
    return static_cast<int>((span - (static_cast<double>(last) - current)) / span * 100.0);
}

void TValidPortForm::showScanProgress(int last, int first, int current)
{
    ProgressBar1->setValue(scanProgress(last, first, current));
}

void TValidPortForm::setScanning(bool scanning)
{
    scanning_ = scanning;
    // The scan handles events as it runs, so a second click here would start another scan inside
    // the first.
    btnPorts->setEnabled(!scanning);
    btnClose->setText(scanning ? QStringLiteral("Cancel") : QStringLiteral("Close"));
    for (QWidget* widget :
        { static_cast<QWidget*>(GroupBox1), static_cast<QWidget*>(lbPorts), static_cast<QWidget*>(Image1) }) {
        if (scanning)
            widget->setCursor(Qt::WaitCursor);
        else
            widget->unsetCursor();
    }
}

void TValidPortForm::btnPortsClick()
{
    IdTCPClient1.setHost(kHost);
    // The list is never cleared: a second scan goes below the first.
    lbPorts->addItem(QStringLiteral("Scanning Range:  00001-65535"));
    lbPorts->addItem(QString());
    setScanning(true);
    scanCancelled_ = false;

    // The controls come back also when a probe's error ends the scan.
    struct Restore {
        TValidPortForm* form;
        ~Restore()
        {
            // Must come before the deferred close, so that the form no longer counts as scanning
            // when it closes.
            form->setScanning(false);
            if (form->closeDeferred_) {
                form->closeDeferred_ = false;
                form->QDialog::reject();
            }
        }
    } restore { this };

    for (int port = kFirstPort; port <= kLastPort; ++port) {
        // Keeps the window alive and lets "Cancel" and "Help" act between ports.
        QCoreApplication::processEvents();
        // Tested straight after the events are handled, so a cancel takes effect before the next
        // port is probed.
        if (scanCancelled_)
            break;
        IdTCPClient1.setPort(port);
        showScanProgress(kLastPort, kFirstPort, port);
        lblPort->setText(QString::number(port));
        if (IdTCPClient1.probe(kProbeTimeoutMs))
            lbPorts->addItem(QStringLiteral("Port:  %1  is already allocated").arg(port));
    }
    lbPorts->addItem(QString());
    lbPorts->addItem(QStringLiteral("Scanning completed"));
    lblPort->setText(QStringLiteral("-"));
    ProgressBar1->setValue(0);
}

void TValidPortForm::btnCloseClick()
{
    // Stops a running scan at its next check; with no scan running it has no effect, as
    // btnPortsClick resets it.
    scanCancelled_ = true;
    // Calls the base class directly, because this class's reject() would put off the close during
    // a scan.
    QDialog::reject();
}

void TValidPortForm::btnHelpClick()
{
    HelpWindows::instance().showTopic(kHelpTopic);
}

void TValidPortForm::closeEvent(QCloseEvent* event)
{
    // Closing by the title bar does not cancel: the scan runs to its end, then the window
    // goes away.
    if (scanning_) {
        closeDeferred_ = true;
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

// Escape arrives here without a close event, so the same deferral is needed as in closeEvent;
// btnPortsClick's cleanup then closes the window.
void TValidPortForm::reject()
{
    if (scanning_) {
        closeDeferred_ = true;
        return;
    }
    QDialog::reject();
}
