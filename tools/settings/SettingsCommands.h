// PellidorSettings: the web server's settings row from a terminal, for a server without the
// desktop tool (a server without a desktop, over SSH or remote shell, and scripts). It
// shows and saves the port, user and password through the very routines the tool's Save uses,
// checks a port as the tool's Verify Port does, and lists the versions of the system's files.
// It also keeps the server's accounts and tokens (the first account, tokens for scripts), in
// the server's own state database: those commands never open the outside application's file;
// and the settings of the institution's directory, in the registry, with a test login.
#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <stdexcept>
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

// A command used wrongly: runCommand says why, shows the usage and answers 2.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Runs one command line (without the program name) and returns the exit code:
//   show                                   port and user of the settings row, and whether a
//                                          password is set (never the password itself);
//                                          RequireReason and SignStop; the directory's
//                                          settings and whether they can be used
//   set [--port P] [--user U] [--password] saves the row; --password reads the new password
//                                          from standard input, unshown; what is not named
//                                          keeps its stored value
//   set --require-reason on|off            RequireReason and SignStop, in the registry: a
//       --sign-stop on|off                 reason for every Pause and Stop, a signature for
//                                          every Stop; with the row's or alone
//   set --directory-... V                  the directory's settings (DirectoryCommands.h), an
//                                          empty V clearing one; with the row's or alone
//   check-port P                           whether something on this machine takes
//                                          connections on port P (127.0.0.1, 500 ms): 0 free,
//                                          1 taken, 2 when it cannot be told
//   help, --help, -h                       the usage, on standard output
//   versions                               the system's files and their versions
//   account add NAME --role ROLE           a new account; its password read as set's is
//   account list                           name, role, state, created and last login
//   account disable|enable|remove NAME     (remove also revokes the account's tokens)
//   account role NAME ROLE                 a new role
//   account password NAME                  a new password, read as set's is
//   token add NAME --role ROLE [--days N]  a new token, printed once as the output's last
//                                          word; N from 1 to 3650, else it never expires
//   token list                             name, owner, role, expiry, last use, state
//   token revoke NAME
//   directory test NAME                    a login with the directory, its password read as
//                                          set's is: 0 admitted, 1 refused, 2 cannot tell
//   trail verify [--head SEQ:HASH]         the trail's chain walked (TrailCommands.h): 0 whole,
//                                          1 broken, 2 cannot be read
//   trail export [--from T] [--to T] FILE  the trail's entries as JSON Lines
// The accounts' and tokens' commands write every change to the people trail, naming
// "PellidorSettings (<system user>)"; set writes what it saved (never a password) to the
// trail when the server's state database is there.
int runCommand(const std::vector<std::string>& arguments, Console& console);

} // namespace settingstool
