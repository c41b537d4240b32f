// Where the running program lives; files that belong beside the program are found from here.
#pragma once

#include <string>

namespace platform {

// Absolute path of the running executable (/proc/self/exe; GetModuleFileNameW on Windows).
std::string programPath();
// Directory of the running executable, with its trailing separator ('/', or '\' on Windows).
std::string programDirectory();

} // namespace platform
