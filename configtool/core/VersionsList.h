// The versions window's list: the system's programs beside the tool with the version each
// carries, and the SQLite library the programs run on with its version. Each face shows the
// rows in its own list view.
#pragma once

#include "configtool/core/Messages.h"

#include <optional>
#include <string>
#include <vector>

namespace versions {

inline constexpr int kHelpTopic = 11;
// The row that stands for the SQLite library rather than a program beside the tool.
inline constexpr const char* kSqliteLibrary = "SQLite3";

struct Row {
    std::string path;
    // "-" for a file that is not there; nothing when it could not be read
    std::optional<std::string> version;
};

// The file that holds the SQLite library this program runs on: the shared library the
// dynamic linker bound on Linux, the program itself on Windows, where it is linked in.
std::string sqliteLibraryPath();

// The rows in the order shown: "Pellidor", "PellidorConfig" (with ".exe" on Windows) from
// programDirectory, then the SQLite library. A missing
// database is told by a box and its row reads "-"; any other failure shows "Error during
// loading..." and ends the list at the failing row, which keeps its path only.
std::vector<Row> listVersions(const std::string& programDirectory, MessageBoxes& boxes);

} // namespace versions
