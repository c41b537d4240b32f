// Where the server keeps its own database, for the server and for the programs beside it that
// open the same file (PellidorSettings' accounts and tokens): the registry's StateDirectory
// under the lab web key, else the system's folder for the service's data.
#pragma once

#include <string>

namespace history {

// The name of the service's data folder when the registry names none (systemd's
// StateDirectory=pellidor, /var/lib/pellidor/; C:\ProgramData\pellidor\ on Windows).
inline constexpr const char* kStateFolderName = "pellidor";

// The folder of the state database, UTF-8.
std::string stateDirectory();
// The state database's file in that folder, UTF-8.
std::string stateDatabasePath();

} // namespace history
