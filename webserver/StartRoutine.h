// The program's start: with INSTALL or UNINSTALL (after "/" or "-", any case; SILENT keeps
// the success text back) it registers or removes the service (systemd's, or the Service
// Control Manager's), otherwise it serves as that service, or in the foreground when started
// by hand, until it is asked to stop.
#pragma once

namespace platform {
class UserNotifier;
}

namespace webserver {

// Returns the exit code. The outcome of INSTALL and UNINSTALL goes to the system's notifier.
int runStartRoutine(int argc, char** argv);
// The same with the texts for the user going to notifier.
int runStartRoutine(int argc, char** argv, platform::UserNotifier& notifier);

} // namespace webserver
