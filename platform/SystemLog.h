// The operator's channel of the web server: errors and warnings go to syslog (journald
// collects them), never to a dialog that would hold a request until someone answers it.
#pragma once

#include <functional>
#include <string>

namespace platform {

// One warning or error for the operator. The ident is the program's file name.
void logError(const std::string& message);
void logWarning(const std::string& caption, const std::string& message);

// Tests replace the sink to read what an operator would see; an empty function restores
// syslog. The sink receives the priority (LOG_ERR, LOG_WARNING) and the full line.
using LogSink = std::function<void(int priority, const std::string& line)>;
void setLogSink(LogSink sink);

} // namespace platform
