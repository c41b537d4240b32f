// Where the running program lives; files that belong beside the program are found from here.
#pragma once

#include <string>

namespace platform {

// Absolute path of the running executable (/proc/self/exe; GetModuleFileNameW on Windows).
std::string programPath();
// Path of the file (program or library) that holds the code at address: where a linked
// library really came from. Empty when the system cannot tell.
std::string modulePathOf(const void* address);
// The suffix of program files: ".exe" on Windows, none on Linux.
#ifdef _WIN32
inline constexpr const char* kProgramSuffix = ".exe";
#else
inline constexpr const char* kProgramSuffix = "";
#endif
// Directory of the running executable, with its trailing separator ('/', or '\' on Windows).
std::string programDirectory();
// The folder in which the system keeps a service's own data, with its trailing separator:
// /var/lib/<name>/ (systemd makes it for StateDirectory=<name>), or <ProgramData>\<name>\ on
// Windows (C:\ProgramData\<name>\ unless Windows keeps that folder elsewhere).
std::string serviceDataDirectory(const std::string& name);

} // namespace platform
