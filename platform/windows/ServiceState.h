// Shared by the Windows parts of the platform: whether the Service Control Manager runs this
// process as a service (ServiceProcess.cpp), which decides where its log lines go.
#pragma once

namespace platform {

bool runningAsService();

} // namespace platform
