// One running copy per user session: a second PellidorConfig started in the same runtime
// directory brings the first copy's window back and exits with 0, showing nothing.
#include "configtool/ConfigWindow.h"
#include "configtool/SingleInstance.h"
#include "tests/configtool/RecordingMessageBoxes.h"
#include "tests/configtoolcore/ToolLab.h"
#include "tests/support/TestSupport.h"

#include <QFile>
#include <QHostInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

class SingleInstanceTest : public QObject {
    Q_OBJECT

private slots:
    // The real program as the second copy: were the check to fail, it would open its window
    // and wait for a user, and never exit.
    void secondCopyRestoresTheFirstAndExits()
    {
        ToolLab lab;
        RecordingMessageBoxes boxes;

        testsupport::TempDir runtime;
        SingleInstance first(QString::fromStdString(runtime.path()));
        QVERIFY(first.claim());
        ConfigWindow window;
        window.setQuitHandler([] {});
        connect(&first, &SingleInstance::restoreRequested, &window, &ConfigWindow::restoreWindow);
        window.showMinimized();
        QVERIFY(window.isMinimized());

        QProcess second;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromStdString(runtime.path()));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        second.setProcessEnvironment(environment);
        second.start(QStringLiteral(PELLIDOR_CONFIG_PROGRAM), {});
        QVERIFY(second.waitForFinished(30000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);

        QTRY_VERIFY(!window.isMinimized());
        QVERIFY(boxes.shown.isEmpty());
    }

    void laterClaimsInTheSameDirectoryFail()
    {
        testsupport::TempDir runtime;
        const QString directory = QString::fromStdString(runtime.path());
        SingleInstance first(directory);
        QVERIFY(first.claim());
        QSignalSpy restores(&first, &SingleInstance::restoreRequested);

        SingleInstance second(directory);
        QVERIFY(!second.claim());
        QVERIFY(second.askRunningCopyToRestore());
        QTRY_COMPARE(restores.count(), 1);

        testsupport::TempDir otherSession;
        SingleInstance elsewhere(QString::fromStdString(otherSession.path()));
        QVERIFY(elsewhere.claim());
    }

    // A copy that died leaves its lock file and socket behind; the next copy takes over.
    void lockOfACopyThatDiedIsTakenOver()
    {
        testsupport::TempDir runtime;
        const QString directory = QString::fromStdString(runtime.path());
        QProcess gone;
        gone.start(QStringLiteral("/bin/true"), {});
        QVERIFY(gone.waitForStarted());
        const qint64 deadPid = gone.processId();
        QVERIFY(gone.waitForFinished());

        SingleInstance next(directory);
        QFile lock(next.lockFilePath());
        QVERIFY(lock.open(QIODevice::WriteOnly));
        lock.write(QByteArray::number(deadPid) + "\nPellidorConfig\n" + QHostInfo::localHostName().toUtf8() + "\n");
        lock.close();
        QFile socket(next.socketPath());
        QVERIFY(socket.open(QIODevice::WriteOnly)); // stands for the dead copy's socket file
        socket.close();

        QVERIFY(next.claim());
        QSignalSpy restores(&next, &SingleInstance::restoreRequested);
        SingleInstance later(directory);
        QVERIFY(!later.claim());
        QVERIFY(later.askRunningCopyToRestore());
        QTRY_COMPARE(restores.count(), 1);
    }
};

QTEST_MAIN(SingleInstanceTest)
#include "SingleInstance_test.moc"
