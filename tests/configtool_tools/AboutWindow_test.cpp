// The About window: its shape, texts and link, and the versions and agreement windows it
// opens.
#include "configtool/AboutWindow.h"
#include "store/DatabaseLocation.h"
#include "tests/configtool_tools/ToolsTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QDesktopServices>
#include <QPushButton>
#include <QTest>

// The tests find child widgets by object name or by text, so renaming one in the window breaks
// them. Windows that block their caller are dealt with by a ModalWatcher set up before the click.
class AboutWindowTest : public QObject {
    Q_OBJECT

public slots:
    // QDesktopServices calls this by its name, given as a string in
    // linkOpensTheBrowserAndHighlights, so it must stay a slot taking a QUrl. Being public keeps
    // QTest from running it as a test.
    void openUrl(const QUrl& url) { opened << url; }

private slots:
    // Runs before each test and row, so that they start from the same database path whatever ran
    // earlier.
    void init() { store::setDatabasePath(""); }

    void borderlessShapedAndOnTop()
    {
        AboutWindow window;
        QCOMPARE(window.objectName(), QStringLiteral("AboutForm"));
        QVERIFY(window.windowFlags() & Qt::FramelessWindowHint);
        QVERIFY(window.windowFlags() & Qt::WindowStaysOnTopHint);
        QCOMPARE(window.size(), QSize(461, 401));
        // The picture's fuchsia corners lie outside the window, its middle inside.
        const QRegion shape = window.mask();
        // An empty region contains no point, so the two corner checks below would pass without any
        // mask; this rules that out.
        QVERIFY(!shape.isEmpty());
        QVERIFY(!shape.contains(QPoint(0, 0)));
        // With a size of 461 x 401 the last pixel is (460, 400), and the middle checked next is
        // half of that, (230, 200).
        QVERIFY(!shape.contains(QPoint(460, 400)));
        QVERIFY(shape.contains(QPoint(230, 200)));
        QVERIFY(window.findChild<QPushButton*>("btnOk")->isDefault());
        QCOMPARE(window.findChild<QPushButton*>("btnLegal")->text(), QStringLiteral("Legal..."));
        QCOMPARE(window.findChild<QPushButton*>("btnMore")->text(), QStringLiteral("Versions..."));
        QCOMPARE(window.findChild<QPushButton*>("btnOk")->text(), QStringLiteral("Close"));
    }

    // Each row describes one label: its exact text, its top left corner within its parent, and its
    // font and colour.
    void texts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QPoint>("position");
        QTest::addColumn<int>("pixelSize");
        QTest::addColumn<bool>("bold");
        QTest::addColumn<QString>("colour");
        QTest::newRow("product") << "Quorvel Lab" << QPoint(38, 32) << 38 << true << "#58585A";
        QTest::newRow("edition") << "Kinetra Edition" << QPoint(38, 80) << 16 << false << "#8DB3DF";
        QTest::newRow("release") << "Release 1.00  Build 0.05" << QPoint(38, 242) << 12 << false << "#A7A9AC";
        QTest::newRow("network") << "Quorvel Lab Network" << QPoint(38, 170) << 12 << false << "#A7A9AC";
    }

    void texts()
    {
        QFETCH(QString, text);
        QFETCH(QPoint, position);
        QFETCH(int, pixelSize);
        QFETCH(bool, bold);
        QFETCH(QString, colour);
        AboutWindow window;
        QLabel* found = nullptr;
        // The labels are identified by their text alone. If several had the same text, the last
        // one found would be compared.
        for (QLabel* label : window.findChildren<QLabel*>())
            if (label->text() == text)
                found = label;
        QVERIFY(found);
        QCOMPARE(found->pos(), position);
        // family() returns the family that was asked for, so this holds even where Arial isn't
        // installed.
        QCOMPARE(found->font().family(), QStringLiteral("Arial"));
        QCOMPARE(found->font().pixelSize(), pixelSize);
        QCOMPARE(found->font().bold(), bold);
        // Looks for the colour as text in the style sheet, so a different spelling, such as
        // lower-case hex digits, would fail.
        QVERIFY(found->styleSheet().contains(colour));
    }

    // "Web" stands at 230 px unless the product name reaches past it.
    void webFollowsTheProductName()
    {
        AboutWindow window;
        QLabel* product = nullptr;
        QLabel* web = nullptr;
        for (QLabel* label : window.findChildren<QLabel*>()) {
            if (label->text() == QLatin1String("Quorvel Lab"))
                product = label;
            if (label->text() == QLatin1String("Web"))
                web = label;
        }
        QVERIFY(product && web);
        QCOMPARE(web->y(), 32);
        QVERIFY(web->x() >= 230);
        // right() is the label's last pixel column, x + width - 1, so a greater x means that the
        // two don't overlap.
        QVERIFY(web->x() > product->geometry().right());
        // With the product name ending at 200, only 230 passes: any other x would have to be below
        // 220. With it ending at 260, x may be 261 to 279, which keeps "Web" close behind the
        // name.
        QVERIFY(web->x() == 230 || web->x() - product->geometry().right() < 20);
        QCOMPARE(web->font().pixelSize(), 38);
        QVERIFY(web->styleSheet().contains(QStringLiteral("#A7A9AC")));
    }

    void linkOpensTheBrowserAndHighlights()
    {
        // Sends https addresses to openUrl while the test runs, so that the click starts no real
        // browser.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "openUrl");
        AboutWindow window;
        window.show();
        auto* link = window.findChild<LinkLabel*>("lblWebSite");
        QVERIFY(link);
        QVERIFY(link->font().underline());
        // Enter and leave events are sent straight to the label, so the result doesn't depend on
        // where the real pointer is.
        QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
        QCoreApplication::sendEvent(link, &enter);
        QVERIFY(link->highlighted());
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(link, &leave);
        QVERIFY(!link->highlighted());
        QTest::mouseClick(link, Qt::LeftButton);
        // Unset before the comparison, because a failing QCOMPARE returns at once and would leave
        // the handler in place.
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QCOMPARE(opened, QList<QUrl> { QUrl(QString::fromLatin1(AboutWindow::kMakerWebSite)) });
    }

    void versionsOpensModally()
    {
        testsupport::TempDir dir;
        RequestRecorder boxes; // the database warning of the versions window
        AboutWindow window;
        window.setProgramDirectory(QString::fromStdString(dir.path() + "/"));
        // click() below doesn't return until the modal window has closed, so the watcher that
        // closes it has to exist beforehand.
        ModalWatcher watcher([](QWidget* modal) { modal->findChild<QPushButton*>("btnOk")->click(); });
        window.findChild<QPushButton*>("btnMore")->click();
        QCOMPARE(watcher.seen(), QStringLiteral("MoreForm"));
    }

    // Uses one About window twice, first with no EULA.DOC in its folder and then with one, so the
    // document has to be looked for at each click and not once at construction.
    void legalShowsTheAgreementOnlyWhenItLoaded()
    {
        testsupport::TempDir dir;
        AboutWindow window;
        window.setProgramDirectory(QString::fromStdString(dir.path() + "/"));
        {
            // The block ends this recorder and watcher before the second pair is created, so each
            // pair sees only its own click.
            RequestRecorder boxes;
            // No modal window is expected here. Closing one that does appear lets click() return,
            // and the test then fails on seen() instead of hanging.
            ModalWatcher watcher([](QWidget* modal) { modal->close(); });
            window.findChild<QPushButton*>("btnLegal")->click();
            QCOMPARE(watcher.seen(), QStringLiteral("none"));
            QCOMPARE(boxes.requests.size(), 1);
            QCOMPARE(boxes.requests[0].icon, MessageIcon::Warning);
        }
        testsupport::writeFile(dir.file("EULA.DOC"), "{\\rtf1 Terms}");
        RequestRecorder boxes;
        ModalWatcher watcher([](QWidget* modal) { modal->findChild<QPushButton*>("btnOk")->click(); });
        window.findChild<QPushButton*>("btnLegal")->click();
        QCOMPARE(watcher.seen(), QStringLiteral("EULAForm"));
        QVERIFY(boxes.requests.isEmpty());
    }

private:
    // Addresses collected by openUrl. The list isn't cleared between tests; the comparison with
    // exactly one entry works because a single test clicks the link.
    QList<QUrl> opened;
};

QTEST_MAIN(AboutWindowTest)
#include "AboutWindow_test.moc"
