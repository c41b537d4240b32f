// The tool's help: one HTML page per topic number, "topicN.html" in the "help" folder beside
// the program. Which window and tab opens which topic.
#pragma once

#include <string>

namespace helptopic {

inline constexpr int kPortTab = 5;
inline constexpr int kPortScan = 6;
inline constexpr int kSecurityTab = 7;
inline constexpr int kServerTab = 8;
inline constexpr int kDevelopmentTab = 9;
inline constexpr int kVersions = 11;

// The folder of the pages beside the program, and a topic's page in it.
inline constexpr const char* kHelpFolder = "help";
inline std::string pageName(int topic)
{
    return "topic" + std::to_string(topic) + ".html";
}

} // namespace helptopic
