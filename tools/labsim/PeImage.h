// A minimal Windows program file ("Tessaran.exe") that carries a version resource, so that
// the configuration tool's version check has a real file to read.
#pragma once

#include <string>

namespace labsim {

// The bytes of a PE32 file whose VS_VERSIONINFO resource has the given "FileVersion" string.
std::string makeVersionedPe(const std::string& fileVersion);

} // namespace labsim
