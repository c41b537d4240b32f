#include "configtool/CodePage.h"

#include <QStringDecoder>

#include <algorithm>
#include <iterator>

namespace codepage {

namespace {

// Characters of 0x80..0x9F, where Windows-1252 differs from Latin-1; Latin-1 holds the rest.
constexpr char16_t kHigh[32] = { 0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC,
    0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178 };

} // namespace

QChar windows1252Char(unsigned char byte)
{
    if (byte >= 0x80 && byte < 0xA0)
        return QChar(kHigh[byte - 0x80]);
    return QChar(static_cast<char16_t>(byte));
}

QString fromWindows1252(std::string_view bytes)
{
    QString text;
    text.reserve(static_cast<qsizetype>(bytes.size()));
    for (const char byte : bytes)
        text += windows1252Char(static_cast<unsigned char>(byte));
    return text;
}

std::optional<std::string> toWindows1252(const QString& text)
{
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(text.size()));
    for (const QChar c : text) {
        const char16_t unicode = c.unicode();
        const auto high = std::find(std::begin(kHigh), std::end(kHigh), unicode);
        if (high != std::end(kHigh))
            bytes += static_cast<char>(0x80 + (high - std::begin(kHigh)));
        else if (unicode < 0x80 || (unicode >= 0xA0 && unicode <= 0xFF))
            bytes += static_cast<char>(unicode);
        else
            return std::nullopt;
    }
    return bytes;
}

bool isUtf8(std::string_view bytes)
{
    // An initial byte order mark is a character here like any other, not a marker to drop.
    QStringDecoder decoder(
        QStringConverter::Utf8, QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    // Decoding is what finds the errors; the text itself is not needed.
    [[maybe_unused]] const QString decoded
        = decoder.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    return !decoder.hasError();
}

} // namespace codepage
