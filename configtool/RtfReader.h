// A small reader of rich-text (RTF) documents into a QTextDocument, enough for the licence
// agreement shipped beside the tool: paragraphs, alignment, bold, italic, underline, font
// size, line breaks, tabs and the escapes for special and non-ASCII characters. Tables,
// pictures, fields' instructions and the other destinations are skipped.
#pragma once

#include <QByteArray>
#include <QString>
#include <stdexcept>

class QTextDocument;

// The document is not well-formed RTF (a group left open, a cut-off or bad escape).
class RtfError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class RtfReader {
public:
    // True when the bytes start the way every RTF document does ("{\rtf").
    static bool isRtf(const QByteArray& data);
    // Replaces the document's content. Throws RtfError; the document is then left empty.
    static void read(const QByteArray& rtf, QTextDocument& document);
    // A text file's content: UTF-8 when it is valid UTF-8, else the Windows ANSI code page
    // that documents written on Windows use.
    static QString plainText(const QByteArray& data);
};
