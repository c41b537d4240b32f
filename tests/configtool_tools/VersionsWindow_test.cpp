// The versions window: the programs beside the tool with their embedded versions, the SQLite
// library with the version it reports, and what a missing database, a missing program or a
// program without a version shows.
#include "configtool/HelpWindows.h"
#include "configtool/VersionsWindow.h"
#include "platform/FileVersion.h"
#include "platform/ProgramDirectory.h"
#include "store/DatabaseLocation.h"
#include "tests/configtool_tools/ToolsTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QFile>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <sqlite3.h>

namespace {

// One table row as plain text, so the tests can compare paths and versions without touching the
// widget's items.
struct Row {
    QString path;
    QString version; // "(none)" for a row whose version was never filled
};

// Reads the table back from top to bottom, so list positions are the display order the tests
// check. A missing item in column 1 becomes "(none)", which keeps an unfilled version apart from
// the "-" the window itself writes. Column 0 has no such fallback: a row must have its path item
// before it is read here.
QList<Row> rows(const VersionsWindow& window)
{
    // The lookup goes by type and object name, so renaming the table in the window means changing
    // it here and in layout() too.
    const auto* view = window.findChild<QTableWidget*>("VersionView1");
    QList<Row> list;
    for (int r = 0; r < view->rowCount(); ++r)
        list << Row { view->item(r, 0)->text(),
            view->item(r, 1) ? view->item(r, 1)->text() : QStringLiteral("(none)") };
    return list;
}

// A copy of this test program: an ELF file that carries the build's version note.
void placeVersionedProgram(const testsupport::TempDir& dir, const char* name)
{
    // QFile::copy does not overwrite, so a name can be placed only once per directory. A failing
    // QVERIFY marks the test as failed but returns only from this helper; the calling test runs
    // on.
    QVERIFY(QFile::copy(QString::fromStdString(platform::programPath()), QString::fromStdString(dir.file(name))));
}

} // namespace

class VersionsWindowTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls init before each test function, so a database path that one test pointed into
    // its own directory does not carry over to the next.
    void init() { store::setDatabasePath(""); }

    void layout()
    {
        // The recorder has to exist before the window, whose constructor may already ask for a
        // message box; with no queued answers it replies Ok.
        RequestRecorder boxes;
        VersionsWindow window;
        QCOMPARE(window.objectName(), QStringLiteral("MoreForm"));
        QCOMPARE(window.windowTitle(), QStringLiteral("Version"));
        QCOMPARE(window.size(), QSize(499, 297));
        QVERIFY(window.windowFlags() & Qt::Tool);
        const auto* view = window.findChild<QTableWidget*>("VersionView1");
        QCOMPARE(view->horizontalHeaderItem(0)->text(), QStringLiteral("File Name"));
        QCOMPARE(view->horizontalHeaderItem(1)->text(), QStringLiteral("Version Information"));
        QCOMPARE(view->columnWidth(0), 300);
        QCOMPARE(view->columnWidth(1), 125);
        QCOMPARE(view->editTriggers(), QAbstractItemView::NoEditTriggers);
        QVERIFY(window.findChild<QPushButton*>("btnOk")->isDefault());

        // click() runs the handler before it returns, so the topic can be read at once. The help
        // window belongs to a shared instance and is closed here so that it does not outlive this
        // test.
        window.findChild<QPushButton*>("btnHelp")->click();
        QCOMPARE(HelpWindows::instance().window()->topic(), 11);
        HelpWindows::instance().closeAll();
    }

    void allFilesAndTheDatabase()
    {
        testsupport::TempDir dir;
        placeVersionedProgram(dir, "Pellidor");
        placeVersionedProgram(dir, "PellidorConfig");
        testsupport::writeFile(dir.file("Tamsel.sqb"), "");
        // Set before the window is built, because the constructor already looks for the database
        // and fills the table.
        store::setDatabasePath(dir.file("Tamsel.sqb"));

        RequestRecorder boxes;
        VersionsWindow window(nullptr, QString::fromStdString(dir.path() + "/"));
        QVERIFY(boxes.requests.isEmpty());
        const QList<Row> list = rows(window);
        QCOMPARE(list.size(), 3);
        // The placed programs are copies of the running test, so its own embedded version is the
        // one both rows must show.
        const QString version = QString::fromStdString(platform::embeddedVersion());
        QVERIFY(!version.isEmpty());
        QCOMPARE(list[0].path, QString::fromStdString(dir.file("Pellidor")));
        QCOMPARE(list[0].version, version);
        QCOMPARE(list[1].path, QString::fromStdString(dir.file("PellidorConfig")));
        QCOMPARE(list[1].version, version);
        // The library really in use, with the version it reports (never a fixed text).
        QVERIFY2(list[2].path.contains(QStringLiteral("sqlite3")), qPrintable(list[2].path));
        QVERIFY(QFile::exists(list[2].path));
        QCOMPARE(list[2].version, QString::fromLatin1(sqlite3_libversion()));
    }

    void missingDatabaseAndPrograms()
    {
        testsupport::TempDir dir;
        store::setDatabasePath(dir.file("Tamsel.sqb"));
        RequestRecorder boxes;
        VersionsWindow window(nullptr, QString::fromStdString(dir.path() + "/"));
        // One box in all: it reports the database, while the two missing programs raise none and
        // show up only as "-" in their rows.
        QCOMPARE(boxes.requests.size(), 1);
        QCOMPARE(QString::fromStdString(boxes.requests[0].text), QStringLiteral("Can't find the database file!"));
        QCOMPARE(QString::fromStdString(boxes.requests[0].caption), QStringLiteral("Database Error"));
        QCOMPARE(boxes.requests[0].icon, MessageIcon::Warning);
        const QList<Row> list = rows(window);
        QCOMPARE(list.size(), 3);
        // The loop includes the third row, which holds the library's version when the database is
        // there, as in allFilesAndTheDatabase().
        for (const Row& row : list)
            QCOMPARE(row.version, QStringLiteral("-"));
    }

    // A file without a version ends the filling: its row keeps only its path, and the rows
    // after it are not there.
    void programWithoutVersion()
    {
        testsupport::TempDir dir;
        // The file exists but is a shell script, so there is no embedded version to read. That is
        // a different case from a missing file, which gives "-" and lets the filling go on.
        testsupport::writeFile(dir.file("Pellidor"), "#!/bin/sh\nexec true\n");
        // This second program does have a version, so its absence from the list shows that the
        // filling stopped at the first one.
        placeVersionedProgram(dir, "PellidorConfig");
        RequestRecorder boxes;
        VersionsWindow window(nullptr, QString::fromStdString(dir.path() + "/"));
        QCOMPARE(boxes.requests.size(), 1);
        QCOMPARE(QString::fromStdString(boxes.requests[0].text), QStringLiteral("Error during loading..."));
        QCOMPARE(QString::fromStdString(boxes.requests[0].caption), QStringLiteral("Error"));
        QCOMPARE(boxes.requests[0].icon, MessageIcon::None);
        QCOMPARE(boxes.requests[0].buttons, MessageButtons::Ok);
        const QList<Row> list = rows(window);
        QCOMPARE(list.size(), 1);
        QCOMPARE(list[0].path, QString::fromStdString(dir.file("Pellidor")));
        QCOMPARE(list[0].version, QStringLiteral("(none)"));
    }
};

// Supplies main() with the QApplication that widgets need, then runs the private slots as tests.
QTEST_MAIN(VersionsWindowTest)
#include "VersionsWindow_test.moc"
