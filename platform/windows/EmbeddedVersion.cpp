// Our own Windows programs carry the version in their VS_VERSIONINFO resource (version.rc,
// compiled into every program that links the platform): the same reader the versions list
// uses finds it.
#include "platform/FileVersion.h"

#include "platform/ProgramDirectory.h"

namespace platform {

std::string embeddedVersion()
{
    static const std::string version = readFileVersion(programPath());
    return version;
}

} // namespace platform
