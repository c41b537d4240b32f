// The exception log beside the tool, as both faces write it: a header about the machine when
// the file is new, then one line per exception (its time, its class and its message on one
// line). Each face gathers its own facts and writes the file; the form is said here once.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace exceptionlog {

// "Computer", "Program", ... with their values, in the order they are shown.
using MachineFacts = std::vector<std::pair<std::string, std::string>>;

// The header of a new log, each line ended by newline ("\n", or "\r\n" on Windows).
std::string header(const MachineFacts& facts, std::string_view newline);
// One exception's line; line breaks inside the message become blanks.
std::string entry(
    std::string_view timestamp, std::string_view errorClass, std::string_view message, std::string_view newline);

} // namespace exceptionlog
