// The agreement window: a rich-text document shows formatted, a plain one as it is; missing
// and damaged documents are reported and keep the window from showing; printing.
#include "configtool/AgreementWindow.h"
#include "tests/configtool_tools/ToolsTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QAction>
#include <QFile>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>

namespace {

// Adds the trailing slash; the windows in these tests are given their folder in this form.
QString folderOf(const testsupport::TempDir& dir)
{
    return QString::fromStdString(dir.path() + "/");
}

// Walks the blocks and, within each, the fragments, which are runs of text in one format. The text
// must lie within a single bold fragment: in "{\b Terms} of use", "Terms" is found but "Terms of
// use" is not, as the format changes in between.
bool hasBoldText(const QTextDocument* document, const QString& text)
{
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it)
            if (it.fragment().text().contains(text) && it.fragment().charFormat().fontWeight() == QFont::Bold)
                return true;
    return false;
}

} // namespace

// The window loads EULA.DOC in its constructor, so each test prepares the folder first, then
// creates the recorder, then the window. The outcome is read from eulaMissing(), the recorded
// boxes and the text in RichEdit1.
class AgreementWindowTest : public QObject {
    Q_OBJECT

private slots:
    void richText()
    {
        testsupport::TempDir dir;
        // The group with \b must come out bold and \par as a line break, with none of the control
        // words left in the text.
        testsupport::writeFile(dir.file("EULA.DOC"), "{\\rtf1\\ansi {\\b Terms}\\par Use it well.}");
        // Has to exist before the window, because load errors are reported during construction.
        RequestRecorder boxes;
        AgreementWindow window(nullptr, folderOf(dir));
        QVERIFY(boxes.requests.isEmpty());
        QVERIFY(!window.eulaMissing());
        const auto* edit = window.findChild<QTextEdit*>("RichEdit1");
        QCOMPARE(edit->toPlainText(), QStringLiteral("Terms\nUse it well."));
        QVERIFY(hasBoldText(edit->document(), QStringLiteral("Terms")));
        QVERIFY(edit->isReadOnly());
        QCOMPARE(edit->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        QCOMPARE(window.objectName(), QStringLiteral("EULAForm"));
        QCOMPARE(window.windowTitle(), QStringLiteral("End User License Agreement"));
        QCOMPARE(window.size(), QSize(760, 342));
    }

    // The content doesn't begin with an rtf header, so braces and control words in it must stay as
    // literal text.
    void plainTextShowsAsItIs()
    {
        testsupport::TempDir dir;
        // \xe9 is a single byte that isn't valid UTF-8 here. It must be read in an 8-bit encoding,
        // which gives the é expected below.
        testsupport::writeFile(dir.file("EULA.DOC"), "Licence\n{\\b not markup}\ncaf\xe9\n");
        RequestRecorder boxes;
        AgreementWindow window(nullptr, folderOf(dir));
        QVERIFY(!window.eulaMissing());
        QCOMPARE(window.findChild<QTextEdit*>("RichEdit1")->toPlainText(),
            QString::fromUtf8("Licence\n{\\b not markup}\ncaf\u00e9\n"));
    }

    // Loads the real document from the source tree, which exercises more of the rich-text reader
    // than the short samples do.
    void shippedAgreementLoads()
    {
        testsupport::TempDir dir;
        QVERIFY(QFile::copy(
            QStringLiteral(PELLIDOR_SOURCE_DIR "/resources/EULA.DOC"), QString::fromStdString(dir.file("EULA.DOC"))));
        RequestRecorder boxes;
        AgreementWindow window(nullptr, folderOf(dir));
        QVERIFY(boxes.requests.isEmpty());
        // The scroll range depends on the laid-out size of the text, so the window is shown before
        // the bar is read.
        window.show();
        const auto* edit = window.findChild<QTextEdit*>("RichEdit1");
        // Proves that the text is longer than the view; otherwise a position of 0 would say
        // nothing about where it opens.
        QVERIFY(edit->verticalScrollBar()->maximum() > 0);
        QCOMPARE(edit->verticalScrollBar()->value(), 0); // opens at the beginning
        const QTextDocument* document = edit->document();
        QVERIFY(hasBoldText(document, QStringLiteral("End User License Agreement")));
        QVERIFY(document->toPlainText().contains(QStringLiteral("1. Grant of licence.")));
        // A backslash in the text would mean that some control word had been passed through as
        // content.
        QVERIFY(!document->toPlainText().contains(QLatin1Char('\\')));
    }

    // The constructor reports the problem itself, once, and still yields a window object;
    // eulaMissing() tells the caller not to show it.
    void missingDocument()
    {
        testsupport::TempDir dir;
        RequestRecorder boxes;
        AgreementWindow window(nullptr, folderOf(dir));
        QVERIFY(window.eulaMissing());
        QCOMPARE(boxes.requests.size(), 1);
        QCOMPARE(QString::fromStdString(boxes.requests[0].text),
            QStringLiteral("Can't find EULA.DOC End User License Agreement Document!  Please contact your vendor!"));
        QCOMPARE(QString::fromStdString(boxes.requests[0].caption), QStringLiteral("Error"));
        QCOMPARE(boxes.requests[0].icon, MessageIcon::Warning);
    }

    // An empty content stands for the folder case: the test then creates a directory instead of
    // writing a file.
    void unloadableDocument_data()
    {
        QTest::addColumn<QByteArray>("content");
        // Two groups are opened and neither is closed, so the reader meets the end of the file
        // inside a group.
        QTest::newRow("damaged rich text") << QByteArray("{\\rtf1\\ansi {\\b cut off here");
        QTest::newRow("a folder") << QByteArray();
    }

    void unloadableDocument()
    {
        QFETCH(QByteArray, content);
        testsupport::TempDir dir;
        // A directory named EULA.DOC exists but can't be read as a file, so it must give the
        // loading error and not the "Can't find" message.
        if (content.isEmpty())
            QVERIFY(QDir().mkdir(QString::fromStdString(dir.file("EULA.DOC"))));
        else
            testsupport::writeFile(dir.file("EULA.DOC"), content.toStdString());
        RequestRecorder boxes;
        AgreementWindow window(nullptr, folderOf(dir));
        QVERIFY(window.eulaMissing());
        QCOMPARE(boxes.requests.size(), 1);
        QCOMPARE(QString::fromStdString(boxes.requests[0].text), QStringLiteral("Error during loading..."));
        QCOMPARE(QString::fromStdString(boxes.requests[0].caption), QStringLiteral("Error"));
        // Unlike the warning for a missing document, this box has no icon.
        QCOMPARE(boxes.requests[0].icon, MessageIcon::None);
        // Text read before the error, such as "cut off here", must not remain in the editor.
        QVERIFY(window.findChild<QTextEdit*>("RichEdit1")->document()->isEmpty());
    }

    void printOpensThePrintDialog()
    {
        testsupport::TempDir dir;
        testsupport::writeFile(dir.file("EULA.DOC"), "{\\rtf1 Terms}");
        RequestRecorder boxes;
        AgreementWindow window(nullptr, folderOf(dir));
        auto* action = window.findChild<QAction*>("PrintDlg1");
        QCOMPARE(action->text(), QStringLiteral("&Print..."));
        QCOMPARE(action->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_P));
        QCOMPARE(window.findChild<QPushButton*>("btnPrint")->text(), QStringLiteral("&Print..."));
        QVERIFY(window.findChild<QPushButton*>("btnOk")->isDefault());

        // Set by the watcher while click() is still running; it stays false if no modal window
        // opens or if it is of another type.
        bool printDialog = false;
        ModalWatcher watcher([&](QWidget* modal) {
            printDialog = qobject_cast<QPrintDialog*>(modal) != nullptr;
            modal->close();
        });
        window.findChild<QPushButton*>("btnPrint")->click();
        QVERIFY(printDialog);
    }

    // Calls printDocument directly with a printer set up for PDF output, so neither the dialog nor
    // a real printer is involved.
    void printsTheDocument()
    {
        testsupport::TempDir dir;
        testsupport::writeFile(dir.file("EULA.DOC"), "{\\rtf1 {\\b Terms} of use}");
        RequestRecorder boxes;
        AgreementWindow window(nullptr, folderOf(dir));
        QPrinter printer;
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(QString::fromStdString(dir.file("agreement.pdf")));
        window.printDocument(printer);
        // PDF files begin with these characters, so the check shows that printing produced a file
        // in that format.
        QVERIFY(testsupport::readFile(dir.file("agreement.pdf")).starts_with("%PDF"));
    }
};

QTEST_MAIN(AgreementWindowTest)
#include "AgreementWindow_test.moc"
