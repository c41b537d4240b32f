// The outside application's 8-bit texts: Windows code page 1252, in which the settings row and
// the agreement document may hold what is not ASCII, beside the UTF-8 that the tool writes.
#pragma once

#include <QChar>
#include <QString>

#include <optional>
#include <string>
#include <string_view>

namespace codepage {

// The character of a Windows-1252 byte. The five bytes the code page leaves undefined stand
// for the C1 controls of the same number, as Windows maps them, so that every byte string
// comes back from its characters unchanged.
QChar windows1252Char(unsigned char byte);
QString fromWindows1252(std::string_view bytes);
// The text in Windows-1252; nothing when it holds a character the code page lacks.
std::optional<std::string> toWindows1252(const QString& text);

// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates).
bool isUtf8(std::string_view bytes);

} // namespace codepage
