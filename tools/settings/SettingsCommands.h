// PellidorSettings: the web server's settings row from a terminal, for a server without the
// desktop tool (a server without a desktop, over SSH or remote shell, and scripts). It
// shows and saves the port, user and password through the very routines the tool's Save uses,
// checks a port as the tool's Verify Port does, and lists the versions of the system's files.
#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace settingstool {

// How the program reaches its user; tests pass their own.
struct Console {
    std::ostream& out;
    std::ostream& err;
    // The new password, typed without echo; nothing when the input has ended.
    std::function<std::optional<std::string>()> readPassword;
};

// Runs one command line (without the program name) and returns the exit code:
//   show                                   port and user of the settings row, and whether a
//                                          password is set (never the password itself)
//   set [--port P] [--user U] [--password] saves the row; --password reads the new password
//                                          from standard input, unshown; what is not named
//                                          keeps its stored value
//   check-port P                           whether something on this machine takes
//                                          connections on port P (127.0.0.1, 500 ms): 0 free,
//                                          1 taken, 2 when it cannot be told
//   help, --help, -h                       the usage, on standard output
//   versions                               the system's files and their versions
int runCommand(const std::vector<std::string>& arguments, Console& console);

} // namespace settingstool
