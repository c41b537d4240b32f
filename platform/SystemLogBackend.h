// What SystemLog.cpp needs of the system, one implementation per platform.
#pragma once

#include <string>

namespace platform {

// The program's file name, which names its lines in the log.
const std::string& logIdent();
// One line, already past the repeat filter, into the system's log.
void writeSystemLog(int priority, const std::string& text);
// True when the system's log does not already show the program's standard error, so the
// lines go there too: run by hand rather than under systemd or the service manager.
bool mirrorToStandardError();

} // namespace platform
