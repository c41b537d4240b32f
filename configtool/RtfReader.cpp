#include "configtool/RtfReader.h"

#include "platform/CodePage.h"

#include <QSet>
#include <QStringDecoder>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>
#include <cctype>
#include <vector>

namespace {

// Groups whose text is not part of the visible document.
const QSet<QByteArray>& skippedDestinations()
{
    static const QSet<QByteArray> names { "fonttbl", "colortbl", "stylesheet", "info", "pict", "header", "headerl",
        "headerr", "headerf", "footer", "footerl", "footerr", "footerf", "footnote", "object", "fldinst", "listtable",
        "listoverridetable", "revtbl", "rsidtbl", "generator", "xmlnstbl", "filetbl", "themedata", "colorschememapping",
        "latentstyles", "datastore", "pgdsctbl", "mmathPr", "annotation", "atnid", "atnauthor", "bkmkstart", "bkmkend",
        "shp", "nonshppict", "template", "userprops" };
    return names;
}

// Character and paragraph state; RTF scopes both to the enclosing group.
struct GroupState {
    bool bold = false;
    bool italic = false;
    bool underline = false;
    // The default of 24 half points is 12 points, the size that \plain returns to.
    int halfPoints = 24; // \fs, in half points
    Qt::Alignment alignment = Qt::AlignLeft;
    bool skip = false; // inside a destination that is not shown
    int unicodeSkip = 1; // \uc: fallback characters that follow each \u
};

// Font sizes are held to 1 to 200 points, which also keeps zero and negative sizes away from Qt.
constexpr int kMinHalfPoints = 2;
constexpr int kMaxHalfPoints = 400;

class Parser {
public:
    Parser(const QByteArray& data, QTextDocument& document)
        : data_(data)
        , cursor_(&document)
    {
    }

    void run()
    {
        groups_.push_back(GroupState {});
        bool closedOuter = false;
        while (pos_ < data_.size() && !closedOuter) {
            const char c = data_[pos_++];
            switch (c) {
            case '{':
                flush();
                groups_.push_back(groups_.back());
                break;
            case '}':
                flush();
                groups_.pop_back();
                // Whatever follows the document's own group is not part of it.
                closedOuter = groups_.size() == 1;
                break;
            case '\\':
                controlWord();
                break;
            case '\r':
            case '\n':
                break;
            default:
                text(QChar(platform::codepage::windows1252Char(static_cast<unsigned char>(c))));
            }
        }
        if (!closedOuter)
            throw RtfError("Rich text ends inside an open group");
        flush();
    }

private:
    GroupState& state() { return groups_.back(); }

    void text(QChar c)
    {
        if (state().skip)
            return;
        if (fallbackLeft_ > 0) {
            --fallbackLeft_;
            return;
        }
        pending_.append(c);
    }

    void flush()
    {
        if (pending_.isEmpty())
            return;
        applyParagraphFormat();
        QTextCharFormat format;
        format.setFontWeight(state().bold ? QFont::Bold : QFont::Normal);
        format.setFontItalic(state().italic);
        format.setFontUnderline(state().underline);
        // Halving as a floating-point number keeps half sizes: \fs21 gives 10.5 points.
        format.setFontPointSize(state().halfPoints / 2.0);
        cursor_.insertText(pending_, format);
        pending_.clear();
    }

    void applyParagraphFormat()
    {
        QTextBlockFormat block = cursor_.blockFormat();
        if (block.alignment() != state().alignment) {
            block.setAlignment(state().alignment);
            cursor_.setBlockFormat(block);
        }
    }

    void paragraph()
    {
        flush();
        // flush() returns early when no text is pending, so an empty paragraph gets its alignment
        // only here.
        applyParagraphFormat();
        cursor_.insertBlock();
    }

    // Reads one control word after its backslash. From "\fs28 Text" it takes the name "fs", the
    // parameter 28 and the single space, then applies 14 points; "Text" is left for run().
    void controlWord()
    {
        if (pos_ >= data_.size())
            throw RtfError("Rich text ends inside a control word");
        const char first = data_[pos_];
        if (!std::isalpha(static_cast<unsigned char>(first))) {
            ++pos_;
            controlSymbol(first);
            return;
        }
        const qsizetype nameStart = pos_;
        while (pos_ < data_.size() && std::isalpha(static_cast<unsigned char>(data_[pos_])))
            ++pos_;
        const QByteArray name = data_.mid(nameStart, pos_ - nameStart);
        bool hasParameter = false;
        long long parameter = 0;
        bool negative = false;
        if (pos_ < data_.size() && data_[pos_] == '-') {
            negative = true;
            ++pos_;
        }
        while (pos_ < data_.size() && std::isdigit(static_cast<unsigned char>(data_[pos_]))) {
            hasParameter = true;
            // Stops the number from growing past what long long holds, while the remaining digits
            // are still consumed and do not turn into text.
            if (parameter < 1000000000)
                parameter = parameter * 10 + (data_[pos_] - '0');
            ++pos_;
        }
        if (negative)
            parameter = -parameter;
        if (pos_ < data_.size() && data_[pos_] == ' ')
            ++pos_; // the delimiter belongs to the control word
        apply(name, hasParameter, static_cast<int>(parameter));
    }

    void controlSymbol(char symbol)
    {
        switch (symbol) {
        case '\\':
        case '{':
        case '}':
            text(QChar(symbol));
            break;
        case '~':
            text(QChar(0x00A0));
            break;
        case '_':
            text(QChar(0x2011));
            break;
        case '-': // optional hyphen: shown only where a line breaks
            break;
        case '*': // the group is a destination this reader does not know
            flush();
            state().skip = true;
            break;
        case '\'': {
            if (pos_ + 2 > data_.size())
                throw RtfError("Rich text ends inside a \\' escape");
            bool ok = false;
            const int value = data_.mid(pos_, 2).toInt(&ok, 16);
            if (!ok)
                throw RtfError("Bad \\' escape in rich text");
            pos_ += 2;
            text(QChar(platform::codepage::windows1252Char(static_cast<unsigned char>(value))));
            break;
        }
        case '\r':
        case '\n': // a backslash before a line end is a paragraph mark
            if (!state().skip)
                paragraph();
            break;
        default:
            break;
        }
    }

    void apply(const QByteArray& name, bool hasParameter, int parameter)
    {
        // A toggle is on without a parameter or with a nonzero one: \b and \b1 start bold, \b0
        // ends it.
        const bool on = !hasParameter || parameter != 0;
        if (skippedDestinations().contains(name)) {
            flush();
            state().skip = true;
            return;
        }
        // Handled before the skip test because binary data may sit inside a hidden group, where a
        // stray brace byte would upset the group count.
        if (name == "bin") {
            // Raw bytes of that length follow and must not be read as RTF.
            if (parameter < 0 || parameter > data_.size() - pos_)
                throw RtfError("Bad \\bin length in rich text");
            pos_ += parameter;
            return;
        }
        if (state().skip)
            return;
        if (name == "par") {
            paragraph();
        } else if (name == "line") {
            text(QChar(QChar::LineSeparator));
        } else if (name == "tab") {
            text(QChar('\t'));
        } else if (name == "emdash") {
            text(QChar(0x2014));
        } else if (name == "endash") {
            text(QChar(0x2013));
        } else if (name == "bullet") {
            text(QChar(0x2022));
        } else if (name == "lquote") {
            text(QChar(0x2018));
        } else if (name == "rquote") {
            text(QChar(0x2019));
        } else if (name == "ldblquote") {
            text(QChar(0x201C));
        } else if (name == "rdblquote") {
            text(QChar(0x201D));
        } else if (name == "u" && hasParameter) {
            // RTF writes this parameter as a signed 16-bit number, so values above 32767 appear
            // negative: -4064 + 65536 = 61472, or U+F020.
            const int code = parameter < 0 ? parameter + 65536 : parameter;
            text(QChar(static_cast<char16_t>(code)));
            // Set after text(), or the character itself would be dropped as its own fallback.
            fallbackLeft_ = state().unicodeSkip;
        } else if (name == "uc" && hasParameter) {
            state().unicodeSkip = std::max(0, parameter);
        } else {
            // Text already read keeps the old format, so it is inserted before the state changes.
            flush();
            format(name, hasParameter, parameter, on);
        }
    }

    void format(const QByteArray& name, bool hasParameter, int parameter, bool on)
    {
        GroupState& s = state();
        if (name == "b") {
            s.bold = on;
        } else if (name == "i") {
            s.italic = on;
        } else if (name == "ul") {
            s.underline = on;
        } else if (name == "ulnone") {
            s.underline = false;
        } else if (name == "plain") {
            // Resets character formatting only; the paragraph's alignment stays until \pard or
            // another alignment word.
            s.bold = s.italic = s.underline = false;
            s.halfPoints = GroupState {}.halfPoints;
        } else if (name == "fs" && hasParameter) {
            s.halfPoints = std::clamp(parameter, kMinHalfPoints, kMaxHalfPoints);
        } else if (name == "pard") {
            s.alignment = Qt::AlignLeft;
        } else if (name == "ql") {
            s.alignment = Qt::AlignLeft;
        } else if (name == "qr") {
            s.alignment = Qt::AlignRight;
        } else if (name == "qc") {
            s.alignment = Qt::AlignHCenter;
        } else if (name == "qj") {
            s.alignment = Qt::AlignJustify;
        }
    }

    // A reference, so the caller's bytes must outlive the parser.
    const QByteArray& data_;
    qsizetype pos_ = 0;
    QTextCursor cursor_;
    std::vector<GroupState> groups_; // [0] is outside the document's group
    QString pending_; // text read but not yet inserted, all in the current format
    int fallbackLeft_ = 0; // fallback characters after \u still to drop
};

} // namespace

bool RtfReader::isRtf(const QByteArray& data)
{
    return data.startsWith("{\\rtf");
}

void RtfReader::read(const QByteArray& rtf, QTextDocument& document)
{
    document.clear();
    if (!isRtf(rtf))
        throw RtfError("Not a rich-text document");
    // A failure halfway may leave text already inserted, so the document is cleared again before
    // the error goes on to the caller.
    try {
        Parser(rtf, document).run();
    } catch (...) {
        document.clear();
        throw;
    }
}

QString RtfReader::plainText(const QByteArray& data)
{
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString text = utf8.decode(data);
    if (!utf8.hasError())
        return text;
    text.clear();
    text.reserve(data.size());
    for (const char c : data)
        text.append(QChar(platform::codepage::windows1252Char(static_cast<unsigned char>(c))));
    return text;
}
