// The agreement document's rich-text reader: formatting, escapes, skipped destinations and
// damaged documents.
#include "configtool/RtfReader.h"

#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>

namespace {

// The format of the first fragment that holds the given text.
QTextCharFormat formatOf(const QTextDocument& document, const QString& text)
{
    // A fragment is a run of characters sharing one format, so the text must lie within one run to
    // be found. The match is by containment and the first hit wins, so a test has to look for
    // words that don't turn up earlier in its document.
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it)
            if (it.fragment().text().contains(text))
                return it.fragment().charFormat();
    // A text that is not found gives an empty format, whose point size reads 0.
    return {};
}

} // namespace

// Qt Test calls each slot ending in _data first, then runs the slot of the same name once per row.
class RtfReaderTest : public QObject {
    Q_OBJECT

private slots:
    void plainTextIsNotRtf()
    {
        QVERIFY(RtfReader::isRtf("{\\rtf1\\ansi x}"));
        // The header has to open the data: one on the second line doesn't count.
        QVERIFY(!RtfReader::isRtf("LICENCE AGREEMENT\n{\\rtf1}"));
        QVERIFY(!RtfReader::isRtf(""));
    }

    void text_data()
    {
        QTest::addColumn<QByteArray>("rtf");
        QTest::addColumn<QString>("text");
        // The space or line end after \par only ends the control word and is not text.
        // QTextDocument stores a paragraph break as U+2029.
        QTest::newRow("paragraphs") << QByteArray("{\\rtf1\\ansi One\\par Two\\par\nThree}")
                                    << QString::fromUtf8("One\u2029Two\u2029Three");
        QTest::newRow("line ends are not text") << QByteArray("{\\rtf1 Ab\r\ncd}") << QString("Abcd");
        QTest::newRow("escaped braces and backslash") << QByteArray("{\\rtf1 a\\{b\\}c\\\\d}") << QString("a{b}c\\d");
        // In code page 1252 the bytes 93, 94 and 80 are curly quotes and the euro sign. In Latin-1
        // they would be control characters, so this row shows which table is used.
        QTest::newRow("code page escapes") << QByteArray("{\\rtf1\\ansi\\ansicpg1252 caf\\'e9 \\'93q\\'94 \\'80}")
                                           << QString::fromUtf8("café \u201Cq\u201D \u20AC");
        QTest::newRow("unicode with fallback")
            << QByteArray("{\\rtf1\\uc1 \\u8364?5 \\u-3913?}") << QString::fromUtf8("\u20AC5 \uF0B7");
        QTest::newRow("unicode with two fallbacks")
            << QByteArray("{\\rtf1{\\uc2 \\u233\\'65\\'65x}y}") << QString::fromUtf8("éxy");
        // Some of these groups are skipped by their own name, the generator group by its \* mark.
        QTest::newRow("tables and hidden groups skipped")
            << QByteArray("{\\rtf1{\\fonttbl{\\f0 Arial;}}{\\colortbl;\\red0\\green0\\blue0;}"
                          "{\\*\\generator Writer;}{\\info{\\title T}}Body}")
            << QString("Body");
        QTest::newRow("field shows its result")
            << QByteArray("{\\rtf1 See {\\field{\\*\\fldinst HYPERLINK \"x\"}{\\fldrslt site}}.}")
            << QString("See site.");
        // The optional hyphen \- leaves nothing behind, and \line breaks the line with U+2028
        // inside the same paragraph.
        QTest::newRow("special characters") << QByteArray("{\\rtf1 a\\~b\\_c\\-d\\tab e\\emdash f\\line g}")
                                            << QString::fromUtf8("a\u00A0b\u2011cd\te\u2014f\u2028g");
        // The three bytes after "\bin3 " are }{} and must not be counted as braces. The y still
        // belongs to the picture group, and the next brace closes it.
        QTest::newRow("binary data skipped") << QByteArray("{\\rtf1 x{\\pict\\bin3 }{}y}z}") << QString("xz");
        // The length is given because the data holds a zero byte: 9 bytes of document, 2 of line
        // end, the zero and 4 of junk make 16.
        QTest::newRow("text after the document ignored") << QByteArray("{\\rtf1 x}\r\n\0junk", 16) << QString("x");
    }

    void text()
    {
        QFETCH(QByteArray, rtf);
        QFETCH(QString, text);
        QTextDocument document;
        RtfReader::read(rtf, document);
        // The raw text keeps U+2029, U+2028 and the no-break space, which toPlainText would turn
        // into line feeds and plain spaces.
        QCOMPARE(document.toRawText(), text);
    }

    void characterFormatsFollowGroups()
    {
        QTextDocument document;
        // \fs counts half points, so 20 gives 10 pt and 40 gives 20 pt. A closing brace brings
        // back the format from before its group, while \plain drops bold, italic and underline in
        // the middle of one.
        RtfReader::read("{\\rtf1\\fs20 n1 {\\b bold {\\i both}} \\ul under\\ul0 {\\fs40 big} "
                        "\\b\\i\\ul x\\plain plain}",
            document);
        QCOMPARE(formatOf(document, "n1").fontWeight(), int(QFont::Normal));
        QCOMPARE(formatOf(document, "n1").fontPointSize(), 10.0);
        QCOMPARE(formatOf(document, "bold").fontWeight(), int(QFont::Bold));
        QVERIFY(!formatOf(document, "bold").fontItalic());
        QCOMPARE(formatOf(document, "both").fontWeight(), int(QFont::Bold));
        QVERIFY(formatOf(document, "both").fontItalic());
        QVERIFY(formatOf(document, "under").fontUnderline());
        QCOMPARE(formatOf(document, "big").fontPointSize(), 20.0);
        QVERIFY(!formatOf(document, "plain").fontUnderline());
        QCOMPARE(formatOf(document, "plain").fontWeight(), int(QFont::Normal));
        QVERIFY(!formatOf(document, "plain").fontItalic());
    }

    void absurdFontSizesAreBounded()
    {
        QTextDocument document;
        // The first size doesn't fit into 32 bits. It must end at the upper bound of 200 pt and
        // not wrap round, and zero is raised to 1 pt.
        RtfReader::read("{\\rtf1\\fs99999999999 huge\\fs0 tiny}", document);
        QCOMPARE(formatOf(document, "huge").fontPointSize(), 200.0);
        QCOMPARE(formatOf(document, "tiny").fontPointSize(), 1.0);
    }

    void paragraphAlignment()
    {
        QTextDocument document;
        // A new paragraph takes over the alignment of the one before. \pard puts the second back
        // to left, and \qj then changes the third.
        RtfReader::read("{\\rtf1\\pard\\qc Title\\par\\pard Left\\par\\qj Just}", document);
        QCOMPARE(document.findBlockByNumber(0).blockFormat().alignment(), Qt::AlignHCenter);
        QCOMPARE(document.findBlockByNumber(1).blockFormat().alignment(), Qt::AlignLeft);
        QCOMPARE(document.findBlockByNumber(2).blockFormat().alignment(), Qt::AlignJustify);
    }

    void damagedDocuments_data()
    {
        QTest::addColumn<QByteArray>("rtf");
        QTest::newRow("cut off") << QByteArray("{\\rtf1 Agreement {\\b terms");
        QTest::newRow("ends in escape") << QByteArray("{\\rtf1 x\\'4");
        QTest::newRow("bad hex") << QByteArray("{\\rtf1 x\\'zz}");
        QTest::newRow("ends after backslash") << QByteArray("{\\rtf1 x\\");
        // \bin999 asks for 999 bytes where only the four of "ab}}" are left.
        QTest::newRow("bin past the end") << QByteArray("{\\rtf1 {\\pict\\bin999 ab}}");
        QTest::newRow("not rtf") << QByteArray("plain");
    }

    void damagedDocuments()
    {
        QFETCH(QByteArray, rtf);
        QTextDocument document;
        // The old text shows that a failed read empties the document, and leaves neither earlier
        // content nor the part read before the damage.
        document.setPlainText("old");
        QVERIFY_THROWS_EXCEPTION(RtfError, RtfReader::read(rtf, document));
        QVERIFY(document.isEmpty());
    }

    void deepNestingDoesNotOverflow()
    {
        QByteArray rtf = "{\\rtf1 ";
        // With a recursive call per group, 200000 open braces would use up the stack.
        rtf += QByteArray(200000, '{') + "deep" + QByteArray(200000, '}') + "}";
        QTextDocument document;
        RtfReader::read(rtf, document);
        QCOMPARE(document.toPlainText(), QString("deep"));
    }
};

QTEST_MAIN(RtfReaderTest)
#include "RtfReader_test.moc"
