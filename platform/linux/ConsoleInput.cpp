/*
 * Reads one line from standard input, with the echo switched off while it is typed at a terminal.
 */
#include "platform/ConsoleInput.h"

#include <iostream>
#include <termios.h>
#include <unistd.h>

namespace platform {

std::optional<std::string> readHiddenLine()
{
    termios previous {};
    // Piped or redirected input has no echo to hide and is read without touching any settings.
    const bool terminal = ::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &previous) == 0;
    if (terminal) {
        termios hidden = previous;
        hidden.c_lflag &= static_cast<tcflag_t>(~ECHO);
        hidden.c_lflag |= ECHONL; // the line break still shows, so the next output starts anew
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &hidden);
    }
    std::string line;
    const bool read = static_cast<bool>(std::getline(std::cin, line));
    // Restored before the result is looked at, so the echo also comes back after end of input.
    if (terminal)
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &previous);
    if (!read)
        return std::nullopt;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

} // namespace platform
