#include "platform/ConsoleInput.h"

#include "platform/windows/Text.h"

#include <iostream>
#include <windows.h>

namespace platform {

std::optional<std::string> readHiddenLine()
{
    const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    DWORD previous = 0;
    if (!::GetConsoleMode(input, &previous)) {
        // A pipe or a file: its bytes are UTF-8 already.
        std::string line;
        if (!std::getline(std::cin, line))
            return std::nullopt;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        return line;
    }
    // The console reads UTF-16 whatever its code page.
    ::SetConsoleMode(input, (previous | ENABLE_LINE_INPUT) & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
    std::wstring line;
    bool ended = false;
    for (;;) {
        wchar_t unit = 0;
        DWORD read = 0;
        if (!::ReadConsoleW(input, &unit, 1, &read, nullptr) || read == 0) {
            ended = line.empty();
            break;
        }
        if (unit == L'\n')
            break;
        if (unit != L'\r')
            line += unit;
    }
    ::SetConsoleMode(input, previous);
    std::cout << std::endl; // the line break that was not echoed
    if (ended)
        return std::nullopt;
    return narrowed(line);
}

} // namespace platform
