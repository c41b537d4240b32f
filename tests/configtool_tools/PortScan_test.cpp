// The port checks: the scan window's progress, a full scan of 127.0.0.1 against what the
// system's own `ss -ltn` lists, a second scan, Cancel, closing during a scan, and a probe
// error; Verify Port and the prompt both checks begin with.
#include "configtool/ExceptionHandler.h"
#include "configtool/HelpWindows.h"
#include "configtool/PortChecks.h"
#include "configtool/PortScanDialog.h"
#include "platform/TcpProbe.h"
#include "tests/configtool_tools/ToolsTestSupport.h"

#include <QLabel>
#include <QListWidget>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

#include <arpa/inet.h>
#include <cstring>
#include <memory>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A listener on 127.0.0.1 that never accepts; with a queue of 0 it is filled by one client,
// after which further connects time out.
class Listener {
public:
    explicit Listener(int backlog)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        ::listen(fd_, backlog);
        port_ = ntohs(address.sin_port);
    }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    ~Listener() { ::close(fd_); }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// Ports that accept TCP connections on 127.0.0.1 according to `ss -ltn`: listeners on the
// loopback address itself or on any address (IPv4, or IPv6 taking IPv4 as well).
QSet<int> listeningLoopbackPorts()
{
    QProcess ss;
    ss.start(QStringLiteral("ss"), { QStringLiteral("-ltnH") });
    if (!ss.waitForFinished(10000) || ss.exitCode() != 0)
        qFatal("ss -ltn failed");
    static const QRegularExpression local(
        QStringLiteral(R"(^(127\.0\.0\.1|0\.0\.0\.0|\*|\[::\]|\[::ffff:127\.0\.0\.1\]):(\d+)$)"));
    QSet<int> ports;
    for (const QString& line : QString::fromUtf8(ss.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts)) {
        const QStringList fields = line.simplified().split(' ');
        if (fields.size() < 4)
            continue;
        const QRegularExpressionMatch match = local.match(fields.at(3));
        if (match.hasMatch())
            ports.insert(match.captured(2).toInt());
    }
    return ports;
}

QStringList items(const QListWidget* list)
{
    QStringList texts;
    for (int i = 0; i < list->count(); ++i)
        texts << list->item(i)->text();
    return texts;
}

// The scan has begun probing: the window shows a port.
bool portReached(const PortScanDialog& dialog)
{
    const QLabel* lblPort = dialog.findChild<QLabel*>("lblPort");
    return QTest::qWaitFor([lblPort] { return lblPort->text() != QLatin1String("-"); }, 60000);
}

// The scan runs on its own thread: true once the window has shown its end. Generous, as a
// loaded machine probes slowly and a full scan probes every port.
bool scanEnded(const PortScanDialog& dialog)
{
    return QTest::qWaitFor([&dialog] { return !dialog.scanning(); }, 300000);
}

QList<int> allocatedPorts(const QStringList& lines)
{
    static const QRegularExpression allocated(QStringLiteral(R"(^Port:  (\d+)  is already allocated$)"));
    QList<int> ports;
    for (const QString& line : lines) {
        const QRegularExpressionMatch match = allocated.match(line);
        if (match.hasMatch())
            ports << match.captured(1).toInt();
    }
    return ports;
}

} // namespace

class PortScanTest : public QObject {
    Q_OBJECT

private slots:
    void progress_data()
    {
        QTest::addColumn<int>("port");
        QTest::addColumn<int>("position");
        QTest::newRow("first") << 1 << 0;
        QTest::newRow("middle") << 32768 << 50;
        QTest::newRow("just below middle") << 32767 << 49;
        QTest::newRow("last") << 65535 << 100;
    }

    void progress()
    {
        QFETCH(int, port);
        QFETCH(int, position);
        QCOMPARE(PortScanDialog::scanProgress(65535, 1, port), position);
    }

    void idleWindow()
    {
        PortScanDialog dialog;
        QCOMPARE(dialog.objectName(), QStringLiteral("ValidPortForm"));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("IP Port Scan"));
        QCOMPARE(dialog.size(), QSize(330, 410));
        QCOMPARE(dialog.findChild<QPushButton*>("btnClose")->text(), QStringLiteral("Close"));
        QCOMPARE(dialog.findChild<QLabel*>("lblPort")->text(), QStringLiteral("-"));
        QVERIFY(dialog.findChild<QListWidget*>("lbPorts")->count() == 0);
        dialog.findChild<QPushButton*>("btnHelp")->click();
        QVERIFY(HelpWindows::instance().window());
        QCOMPARE(HelpWindows::instance().window()->topic(), 6);
        HelpWindows::instance().closeAll();
    }

    // The whole range, twice: each run lists exactly the listening loopback ports in
    // ascending order between its header lines and "Scanning completed".
    void fullScansFindTheListeningPorts()
    {
        Listener idle(16); // never accepts, but its queue takes the probe's connection
        Listener full(0); // never accepts, and its queue is full: probes to it time out
        {
            platform::TcpProbe filler;
            filler.setPort(full.port());
            filler.connect(500);
            filler.disconnect(); // the finished connection still waits in the queue
        }
        const QSet<int> before = listeningLoopbackPorts();
        QVERIFY(before.contains(idle.port()));
        QVERIFY(before.contains(full.port()));

        PortScanDialog dialog;
        dialog.show();
        auto* list = dialog.findChild<QListWidget*>("lbPorts");
        auto* progress = dialog.findChild<QProgressBar*>("ProgressBar1");
        QList<int> progressSeen;
        connect(progress, &QProgressBar::valueChanged, this, [&](int value) {
            if (progressSeen.isEmpty() || progressSeen.last() != value)
                progressSeen << value;
        });

        dialog.findChild<QPushButton*>("btnPorts")->click();
        QVERIFY(scanEnded(dialog));
        const QStringList first = items(list);
        dialog.findChild<QPushButton*>("btnPorts")->click();
        QVERIFY(scanEnded(dialog));
        const QSet<int> after = listeningLoopbackPorts();
        const QStringList both = items(list);

        QCOMPARE(both.mid(0, first.size()), first);
        for (const QStringList& run : { first, both.mid(first.size()) }) {
            QVERIFY(run.size() >= 4);
            QCOMPARE(run.mid(0, 2), QStringList({ "Scanning Range:  00001-65535", "" }));
            QCOMPARE(run.mid(run.size() - 2), QStringList({ "", "Scanning completed" }));
            QCOMPARE(allocatedPorts(run).size(), run.size() - 4); // nothing else between

            const QList<int> found = allocatedPorts(run);
            QVERIFY(std::is_sorted(found.begin(), found.end()));
            QCOMPARE(QSet<int>(found.begin(), found.end()).size(), found.size());
            QVERIFY(found.contains(idle.port()));
            QVERIFY2(!found.contains(full.port()), "a probe that times out counts as free");
            // Listeners present during the whole test are found; whatever else is found was
            // listening at some point of it.
            QSet<int> expected = before & after;
            expected.remove(full.port());
            const QSet<int> foundSet(found.begin(), found.end());
            QVERIFY2((expected - foundSet).isEmpty(), "a listening port was missed");
            QVERIFY2((foundSet - (before | after)).isEmpty(), "a port without listener was listed");
        }
        QVERIFY(progressSeen.contains(50));
        QVERIFY(progressSeen.contains(100));
        QCOMPARE(progress->value(), 0);
        QCOMPARE(dialog.findChild<QLabel*>("lblPort")->text(), QStringLiteral("-"));
        QVERIFY(dialog.findChild<QPushButton*>("btnPorts")->isEnabled());
        QVERIFY(dialog.isVisible());
    }

    void cancelEndsTheScanAndClosesTheWindow()
    {
        PortScanDialog dialog;
        dialog.show();
        auto* close = dialog.findChild<QPushButton*>("btnClose");
        auto* lblPort = dialog.findChild<QLabel*>("lblPort");
        dialog.findChild<QPushButton*>("btnPorts")->click();
        QVERIFY(portReached(dialog));

        QCOMPARE(close->text(), QStringLiteral("Cancel"));
        const int portAtCancel = lblPort->text().toInt();
        QVERIFY(!dialog.findChild<QPushButton*>("btnPorts")->isEnabled());
        QCOMPARE(dialog.findChild<QListWidget*>("lbPorts")->cursor().shape(), Qt::WaitCursor);
        close->click();
        QVERIFY(scanEnded(dialog));

        QVERIFY(portAtCancel > 0 && portAtCancel < 65535);
        QVERIFY(dialog.scanCancelled());
        QVERIFY(!dialog.isVisible());
        const QStringList lines = items(dialog.findChild<QListWidget*>("lbPorts"));
        QCOMPARE(lines.mid(lines.size() - 2), QStringList({ "", "Scanning completed" }));
        QCOMPARE(close->text(), QStringLiteral("Close"));
        QCOMPARE(lblPort->text(), QStringLiteral("-"));
        QCOMPARE(dialog.findChild<QListWidget*>("lbPorts")->cursor().shape(), Qt::ArrowCursor);
    }

    void closingByTheTitleBarLetsTheScanFinish()
    {
        PortScanDialog dialog;
        dialog.show();
        dialog.findChild<QPushButton*>("btnPorts")->click();
        QVERIFY(portReached(dialog));
        QVERIFY(!dialog.close()); // refused while scanning
        QVERIFY(dialog.isVisible());
        QVERIFY(scanEnded(dialog));
        QVERIFY(!dialog.scanCancelled());
        QVERIFY(!dialog.isVisible()); // closed once the scan had ended
        QCOMPARE(items(dialog.findChild<QListWidget*>("lbPorts")).last(), QStringLiteral("Scanning completed"));
    }

    // The window goes while the worker is still probing: it must wait for the worker, which
    // reports to it.
    void destroyedWhileScanning()
    {
        auto dialog = std::make_unique<PortScanDialog>();
        dialog->show();
        dialog->findChild<QPushButton*>("btnPorts")->click();
        QVERIFY(portReached(*dialog));
        QVERIFY(dialog->scanning());
        dialog.reset();
    }

    void probeErrorEndsTheScanAndReachesTheHandler()
    {
        PortScanDialog dialog;
        dialog.show();
        RequestRecorder boxes;
        // A first scan leaves the worker's thread running and idle, holding no socket, so
        // the limit below leaves none for its next probe.
        dialog.findChild<QPushButton*>("btnPorts")->click();
        QVERIFY(scanEnded(dialog));
        rlimit saved {};
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &saved), 0);
        {
            // No descriptor is left for the next probe's socket.
            const int lowestFree = ::dup(0);
            ::close(lowestFree);
            rlimit tight = saved;
            tight.rlim_cur = static_cast<rlim_t>(lowestFree);
            ::setrlimit(RLIMIT_NOFILE, &tight);
        }
        dialog.findChild<QPushButton*>("btnPorts")->click();
        const bool ended = scanEnded(dialog);
        ::setrlimit(RLIMIT_NOFILE, &saved);
        QVERIFY(ended);

        // The exception handler's box, with the socket error's message.
        QCOMPARE(boxes.requests.size(), 1);
        QCOMPARE(boxes.requests[0].icon, MessageIcon::Error);
        QVERIFY2(QString::fromStdString(boxes.requests[0].text).contains(QString::fromLocal8Bit(std::strerror(EMFILE))),
            qPrintable(QString::fromStdString(boxes.requests[0].text)));
        QVERIFY(items(dialog.findChild<QListWidget*>("lbPorts")).last() != QStringLiteral("Scanning completed"));
        QVERIFY(dialog.findChild<QPushButton*>("btnPorts")->isEnabled());
        QCOMPARE(dialog.findChild<QPushButton*>("btnClose")->text(), QStringLiteral("Close"));
        QCOMPARE(dialog.findChild<QListWidget*>("lbPorts")->cursor().shape(), Qt::ArrowCursor);
        QVERIFY(dialog.isVisible());
    }

    void verifyPort_data()
    {
        QTest::addColumn<bool>("listening");
        QTest::addColumn<QString>("suffix");
        QTest::newRow("allocated") << true << "  is already allocated.  Please select another port!";
        QTest::newRow("free") << false << "  is free.";
    }

    // The prompt first, then one box with the port's state.
    void verifyPort()
    {
        QFETCH(bool, listening);
        QFETCH(QString, suffix);
        Listener listener(16);
        const int port = listening ? listener.port() : freePort();
        RequestRecorder boxes;
        ::verifyPort(QString::number(port));
        QCOMPARE(boxes.requests.size(), 2);
        const MessageRequest& prompt = boxes.requests[0];
        QCOMPARE(QString::fromStdString(prompt.text),
            QStringLiteral("Please make sure the Kinetra Web Server is not active!  You can control the server by "
                           "going to the Server tab."));
        QCOMPARE(QString::fromStdString(prompt.caption), QStringLiteral("Information"));
        QCOMPARE(prompt.icon, MessageIcon::Information);
        QCOMPARE(prompt.buttons, MessageButtons::OkCancel);
        QCOMPARE(prompt.defaultAnswer, MessageAnswer::Cancel);
        const MessageRequest& result = boxes.requests[1];
        QCOMPARE(QString::fromStdString(result.text), QStringLiteral("Port:  ") + QString::number(port) + suffix);
        QCOMPARE(QString::fromStdString(result.caption), QStringLiteral("Information"));
        QCOMPARE(result.icon, MessageIcon::Information);
        QCOMPARE(result.buttons, MessageButtons::Ok);
    }

    void cancelledPromptChecksNothing()
    {
        RequestRecorder boxes;
        boxes.answers = { MessageAnswer::Cancel, MessageAnswer::Cancel };
        ModalWatcher watcher([](QWidget* modal) { modal->close(); });
        ::verifyPort(QStringLiteral("80"));
        scanAllPorts(nullptr);
        QCOMPARE(boxes.requests.size(), 2); // the two prompts only
        QCOMPARE(watcher.seen(), QStringLiteral("none"));
    }

    void scanAllPortsOpensTheScanWindowModally()
    {
        RequestRecorder boxes;
        QWidget owner;
        ModalWatcher watcher([](QWidget* modal) { modal->findChild<QPushButton*>("btnClose")->click(); });
        scanAllPorts(&owner);
        QCOMPARE(watcher.seen(), QStringLiteral("ValidPortForm"));
        QCOMPARE(boxes.requests.size(), 1);
    }

    void verifyErrorReachesTheExceptionHandler()
    {
        RequestRecorder boxes;
        rlimit saved {};
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &saved), 0);
        const int lowestFree = ::dup(0);
        ::close(lowestFree);
        rlimit tight = saved;
        tight.rlim_cur = static_cast<rlim_t>(lowestFree);
        ::setrlimit(RLIMIT_NOFILE, &tight);
        ::verifyPort(QStringLiteral("80"));
        ::setrlimit(RLIMIT_NOFILE, &saved);
        QCOMPARE(boxes.requests.size(), 2); // the prompt, then the error; no "free"
        QCOMPARE(boxes.requests[1].icon, MessageIcon::Error);
        QVERIFY(!QString::fromStdString(boxes.requests[1].text).contains(QStringLiteral("is free")));
    }

private:
    // A port with nothing listening: bound and released again.
    static int freePort()
    {
        int port = 0;
        {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address {};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t length = sizeof address;
            ::bind(fd, reinterpret_cast<sockaddr*>(&address), length);
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
            port = ntohs(address.sin_port);
            ::close(fd);
        }
        return port;
    }
};

QTEST_MAIN(PortScanTest)
#include "PortScan_test.moc"
