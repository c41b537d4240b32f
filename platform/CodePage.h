// The outside application's 8-bit texts: Windows code page 1252, in which the lab file, the
// settings row and the agreement document may hold what is not ASCII. Texts inside our
// programs are UTF-8; each converts at its own edge (the server's JSON, the tool's faces, a
// program file's version texts). The one codec of the project.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform::codepage {

// The character of a Windows-1252 byte. The five bytes the code page leaves undefined stand
// for the C1 controls of the same number, as Windows maps them, so that every byte string
// comes back from its characters unchanged.
char16_t windows1252Char(unsigned char byte);
// The bytes as Windows-1252, in UTF-8.
std::string fromWindows1252(std::string_view bytes);
// The UTF-8 text in Windows-1252; nothing when it holds a character the code page lacks or is
// no well-formed UTF-8.
std::optional<std::string> toWindows1252(std::string_view utf8);

// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates, nothing above
// U+10FFFF).
bool isUtf8(std::string_view bytes);
// The characters of well-formed UTF-8, one by one; nothing for ill-formed input.
std::optional<std::u32string> decodeUtf8(std::string_view bytes);
// The character of well-formed UTF-8 that starts at bytes[at] (at < size), advancing at past
// it; nothing for anything else.
std::optional<char32_t> nextCodePoint(std::string_view bytes, std::size_t& at);
void appendUtf8(std::string& text, char32_t c);

} // namespace platform::codepage
