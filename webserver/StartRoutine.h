// The program's start: with INSTALL or UNINSTALL (after "/" or "-", any case; SILENT keeps
// the success text back) it registers or removes the systemd service, otherwise it serves
// in the foreground until SIGTERM or SIGINT.
#pragma once

namespace webserver {

// Returns the exit code.
int runStartRoutine(int argc, char** argv);

} // namespace webserver
