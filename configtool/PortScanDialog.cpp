#include "configtool/PortScanDialog.h"

#include "configtool/ExceptionHandler.h"
#include "configtool/HelpWindows.h"
#include "configtool/PortScanWorker.h"
#include "configtool/ToolPictures.h"

#include <QCloseEvent>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>

PortScanDialog::PortScanDialog(QWidget* owner)
    : QDialog(owner)
    , worker_(std::make_unique<PortScanWorker>())
{
    setObjectName(QStringLiteral("ValidPortForm"));
    setWindowTitle(QStringLiteral("IP Port Scan"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    Image1 = fixedPictureForm(*this, 330, 410, QStringLiteral("PortScan.png"));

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
    for (QPushButton* button : { btnPorts, btnClose, btnHelp })
        button->setAutoDefault(false);

    connect(btnPorts, &QPushButton::clicked, this, &PortScanDialog::btnPortsClick);
    connect(btnClose, &QPushButton::clicked, this, &PortScanDialog::btnCloseClick);
    connect(btnHelp, &QPushButton::clicked, this, &PortScanDialog::btnHelpClick);

    connect(worker_.get(), &PortScanWorker::portReached, this, &PortScanDialog::showPortReached);
    connect(worker_.get(), &PortScanWorker::portAllocated, this, &PortScanDialog::showPortAllocated);
    connect(worker_.get(), &PortScanWorker::finished, this, &PortScanDialog::showScanFinished);
    connect(worker_.get(), &PortScanWorker::failed, this, &PortScanDialog::showScanFailed);
}

PortScanDialog::~PortScanDialog()
{
    // The worker reports to this window, so it must be done before the window goes.
    worker_->cancel();
    // Cancelling only asks the scan to stop; the wait makes sure its thread emits nothing more at
    // a half-destroyed window.
    worker_->wait();
}

int PortScanDialog::scanProgress(int last, int first, int current)
{
    return portcheck::scanProgress(last, first, current);
}

void PortScanDialog::showScanProgress(int last, int first, int current)
{
    ProgressBar1->setValue(scanProgress(last, first, current));
}

// Switches the controls between idle and scanning. The wait cursor is set on the picture, group
// and list only, so the buttons keep the normal one and Cancel still looks usable.
void PortScanDialog::setScanning(bool scanning)
{
    scanning_ = scanning;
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

void PortScanDialog::btnPortsClick()
{
    // The button is disabled during a scan, but this method is public and can be called directly.
    if (scanning_)
        return;
    // The list is never cleared: a second scan goes below the first.
    lbPorts->addItem(QString::fromLatin1(portcheck::kScanHeader));
    lbPorts->addItem(QString());
    // The flags are set before the worker starts, so the window is already in its scanning state
    // when the first report is handled.
    setScanning(true);
    scanCancelled_ = false;
    worker_->requestScan();
}

void PortScanDialog::showPortReached(int port)
{
    showScanProgress(PortScanWorker::kLastPort, PortScanWorker::kFirstPort, port);
    lblPort->setText(QString::number(port));
    // Tells the scan that this port is now on display; it must follow each portReached.
    worker_->portShown();
}

void PortScanDialog::showPortAllocated(int port)
{
    lbPorts->addItem(QString::fromStdString(portcheck::allocatedLine(port)));
}

void PortScanDialog::showScanFinished()
{
    lbPorts->addItem(QString());
    lbPorts->addItem(QString::fromLatin1(portcheck::kScanCompleted));
    lblPort->setText(QStringLiteral("-"));
    ProgressBar1->setValue(0);
    endScan();
}

void PortScanDialog::showScanFailed(std::exception_ptr error)
{
    // The controls come back first, then the error is reported as any unexpected one is.
    endScan();
    // handleCurrentException() works on an exception in flight, so the stored one is thrown again
    // here. If a close was pending, the window has already gone when the error box appears.
    try {
        std::rethrow_exception(error);
    } catch (...) {
        ExceptionHandler::instance().handleCurrentException();
    }
}

void PortScanDialog::endScan()
{
    // scanning_ has to be cleared before the deferred close, and the base reject() is called
    // directly to hide the window.
    setScanning(false);
    if (closeDeferred_) {
        closeDeferred_ = false;
        QDialog::reject();
    }
}

void PortScanDialog::btnCloseClick()
{
    // Set even when no scan is running; the next btnPortsClick() resets it.
    scanCancelled_ = true;
    if (scanning_) {
        // The window closes once the worker has stopped and the scan's last lines are in.
        worker_->cancel();
        closeDeferred_ = true;
        return;
    }
    QDialog::reject();
}

void PortScanDialog::btnHelpClick()
{
    HelpWindows::instance().showTopic(kHelpTopic);
}

void PortScanDialog::closeEvent(QCloseEvent* event)
{
    // Closing by the title bar does not cancel: the scan runs to its end, then the window
    // goes away.
    if (scanning_) {
        closeDeferred_ = true;
        event->ignore();
        return;
    }
    // The base class closes through the virtual reject(), which lets the window go because
    // scanning_ is false here.
    QDialog::closeEvent(event);
}

// Escape arrives here. During a scan it only notes the wish to close and leaves the worker
// running.
void PortScanDialog::reject()
{
    if (scanning_) {
        closeDeferred_ = true;
        return;
    }
    QDialog::reject();
}
