#include "PeImage.h"

namespace labsim {

// Placeholder until the version resource writer lands: a file with the DOS signature only.
std::string makeVersionedPe(const std::string& fileVersion)
{
    return "MZ" + std::string(62, '\0') + fileVersion;
}

} // namespace labsim
