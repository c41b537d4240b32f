/*
 * Looks the folder up anew on each call, taking the registry's value unless it is missing or
 * empty, and joins the fixed file name to it.
 */
#include "history/StateLocation.h"

#include "platform/ProgramDirectory.h"
#include "platform/Registry.h"
#include "platform/Utf8Path.h"
#include "store/ProgramSettings.h"

namespace history {

std::string stateDirectory()
{
    const std::string named = platform::registryTextOr(store::kLabWebKey, "StateDirectory", "");
    return named.empty() ? platform::serviceDataDirectory(kStateFolderName) : named;
}

std::string stateDatabasePath()
{
    return platform::utf8Text(platform::utf8Path(stateDirectory()) / "state.sqlite");
}

} // namespace history
