// The tool's exception handler (log file, box, the application's catch-all) and its help
// pages as the build installs them beside the program.
#include "configtool/ConfigApplication.h"
#include "configtool/ExceptionHandler.h"
#include "configtool/HelpWindows.h"
#include "store/CppSQLite3Exception.h"
#include "tests/configtool/RecordingMessageBoxes.h"
#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTest>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTimer>

#include <stdexcept>

namespace {

// The handler is activated with this path and logLines reads the same one, so a test reads back
// the file that the handler was told to write.
QString logPath(const testsupport::TempDir& dir)
{
    return QString::fromStdString(dir.file("WebConfigException.txt"));
}

// Blank lines are dropped, so line counts in the tests cover lines with content only. A file that
// can't be opened gives an empty list, which then fails the caller's count instead of stopping
// here.
QStringList logLines(const testsupport::TempDir& dir)
{
    QFile file(logPath(dir));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

// QTest runs the private slots as tests, and a slot ending in _data supplies the rows for its
// namesake. ExceptionHandler and HelpWindows are single shared instances, so what one test sets in
// them is still there for the next.
class SupportTest : public QObject {
    Q_OBJECT

private slots:
    // QTest calls this after each test and each data row, failed ones included. Without it the log
    // path of one test would carry over, and beforeActivationErrorsAreOnlyShown needs a handler
    // without one.
    void cleanup()
    {
        ExceptionHandler::instance().activate(QString(), QString()); // inactive again
    }

    // kind selects what the test throws; errorClass and message are what the log entry must then
    // contain.
    void exceptionsAreLoggedAndShown_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("errorClass");
        QTest::addColumn<QString>("message");
        QTest::newRow("standard error") << 0 << "std::runtime_error"
                                        << "disk on fire";
        // The throw passes only 5 and "database is locked"; the expected message also has the
        // code's name and number in front.
        QTest::newRow("database error") << 1 << "store::CppSQLite3Exception"
                                        << "SQLITE_BUSY[5]: database is locked";
        // The thrown int carries no text, so the log gets a general class name with an empty
        // message, and the box falls back to the class name.
        QTest::newRow("anything else") << 2 << "std::exception"
                                       << "";
    }

    void exceptionsAreLoggedAndShown()
    {
        QFETCH(int, kind);
        QFETCH(QString, errorClass);
        QFETCH(QString, message);
        testsupport::TempDir dir;
        RecordingMessageBoxes boxes;
        ExceptionHandler::instance().activate(logPath(dir), QString::fromStdString(dir.file("shots")));

        // The first pass creates the log and the second finds it there, which shows that entries
        // are appended and that the header isn't repeated.
        for (int twice = 0; twice < 2; ++twice) {
            try {
                if (kind == 0)
                    throw std::runtime_error("disk on fire");
                if (kind == 1)
                    throw store::CppSQLite3Exception(5, "database is locked");
                // Reached for kind 2 only, as both branches above leave by throwing.
                throw 42;
            } catch (...) {
                // The handler takes no argument and works on the exception in flight, so the call
                // has to stay inside the catch block.
                ExceptionHandler::instance().handleCurrentException();
            }
        }

        // A recorded box reads caption|icon|text. For "standard error" it ends in "|error|disk on
        // fire", for "anything else" in "|error|std::exception".
        const QString shown = QStringLiteral("Something has occured - Quorvel Lab Web Config|error|")
            + (message.isEmpty() ? errorClass : message);
        QCOMPARE(boxes.shown, QStringList({ shown, shown }));

        const QStringList lines = logLines(dir);
        // Header, computer line and two entries make at least four lines. The check also keeps
        // first() below from running on an empty list.
        QVERIFY(lines.size() > 3);
        QCOMPARE(lines.first(), QStringLiteral("Quorvel Lab Web Config - exception log")); // header once, when new
        QCOMPARE(lines.filter(QStringLiteral("exception log")).size(), 1);
        QVERIFY(lines.filter(QRegularExpression(QStringLiteral("^Computer: .+"))).size() == 1);
        // Entries are told from the header lines by the date they start with: four digits, two and
        // two, then a space. One is expected for each pass of the loop.
        const QStringList entries = lines.filter(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d ")));
        QCOMPARE(entries.size(), 2);
        for (const QString& entry : entries)
            QVERIFY2(
                entry.contains(QStringLiteral("  ") + errorClass + QStringLiteral("  ") + message), qPrintable(entry));
    }

    // An exception that escapes an event handler reaches the handler, and the program goes on.
    void escapedExceptionsReachTheHandler()
    {
        testsupport::TempDir dir;
        RecordingMessageBoxes boxes;
        ExceptionHandler::instance().activate(logPath(dir), QString::fromStdString(dir.file("shots")));
        // The lambda runs only when the event loop does, which is inside QTRY_COMPARE below. The
        // exception therefore leaves an event handler, not this function, and is caught by the
        // application object that main creates.
        QTimer::singleShot(0, [] { throw std::logic_error("unexpected state"); });
        QTRY_COMPARE(boxes.shown.size(), 1);
        QCOMPARE(boxes.shown.first(),
            QStringLiteral("Something has occured - Quorvel Lab Web Config|error|unexpected state"));
        QCOMPARE(logLines(dir).filter(QStringLiteral("std::logic_error  unexpected state")).size(), 1);
    }

    // Calls report without activate, relying on cleanup to have left the handler inactive after
    // earlier tests.
    void beforeActivationErrorsAreOnlyShown()
    {
        testsupport::TempDir dir;
        RecordingMessageBoxes boxes;
        ExceptionHandler::instance().report(QStringLiteral("std::runtime_error"), QStringLiteral("too early"));
        QCOMPARE(boxes.shown, QStringList { "Quorvel Lab Web Config|error|too early" });
        QVERIFY(!QFile::exists(logPath(dir)));
    }

    void helpPagesAreInstalled_data()
    {
        QTest::addColumn<int>("topic");
        for (int topic = 5; topic <= 11; ++topic)
            QTest::newRow(qPrintable(QStringLiteral("topic %1").arg(topic))) << topic;
    }

    // Each page is there, has a title, and every page it links to is there too.
    void helpPagesAreInstalled()
    {
        QFETCH(int, topic);
        // Set again for each row, because the instance is shared and missingHelpPageIsSaidSo
        // points it at an empty folder.
        HelpWindows::instance().setHelpDirectory(QStringLiteral(PELLIDOR_CONFIG_HELP_DIR));
        QFile page(HelpWindows::instance().pagePath(topic));
        QVERIFY2(page.open(QIODevice::ReadOnly), qPrintable(page.fileName()));
        const QString html = QString::fromUtf8(page.readAll());
        QTextDocument document;
        document.setHtml(html);
        QVERIFY(!document.metaInformation(QTextDocument::DocumentTitle).isEmpty());

        // Excluding '#' and ':' skips links within the page and addresses with a scheme. The
        // closing quote isn't part of the pattern, so "a.html#part" is checked as a.html.
        const QRegularExpression link(QStringLiteral("href=\"([^\"#:]+\\.html)"));
        for (auto match = link.globalMatch(html); match.hasNext();) {
            const QString target = match.next().captured(1);
            QVERIFY2(
                QFile::exists(QDir(QStringLiteral(PELLIDOR_CONFIG_HELP_DIR)).filePath(target)), qPrintable(target));
        }
    }

    // A fresh folder holds no page for topic 7. The window must open all the same and say so in
    // its text.
    void missingHelpPageIsSaidSo()
    {
        testsupport::TempDir dir;
        HelpWindows::instance().setHelpDirectory(QString::fromStdString(dir.path()));
        HelpWindows::instance().showTopic(7);
        HelpWindow* help = HelpWindows::instance().window();
        QVERIFY(help);
        QVERIFY(help->browser()->toPlainText().contains(QStringLiteral("not installed")));
        HelpWindows::instance().closeAll();
        // Polls with the event loop running, so the window may also be deleted some time after
        // closeAll returns.
        QTRY_VERIFY(!HelpWindows::instance().window());
    }
};

// Written out instead of using QTEST_MAIN because escapedExceptionsReachTheHandler needs
// ConfigApplication as the application object. It must exist before any widget is created.
int main(int argc, char** argv)
{
    ConfigApplication app(argc, argv);
    SupportTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "Support_test.moc"
