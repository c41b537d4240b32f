#include "configtool/core/ExceptionLog.h"

#include "configtool/core/Messages.h"

#include <algorithm>

namespace exceptionlog {

std::string header(const MachineFacts& facts, std::string_view newline)
{
    std::string text = std::string(kApplicationTitle) + " - exception log";
    text += newline;
    for (const auto& [name, value] : facts) {
        std::string label = name + ":";
        label.resize(std::max<std::size_t>(label.size() + 1, 10), ' '); // the values in one column
        text += label + value;
        text += newline;
    }
    text += std::string(60, '-');
    text += newline;
    return text;
}

std::string entry(
    std::string_view timestamp, std::string_view errorClass, std::string_view message, std::string_view newline)
{
    std::string oneLine(message);
    for (char& c : oneLine) {
        if (c == '\n' || c == '\r')
            c = ' ';
    }
    std::string entry;
    entry.append(timestamp).append("  ").append(errorClass).append("  ").append(oneLine).append(newline);
    return entry;
}

} // namespace exceptionlog
