/*
 * Each call asks the registry for its value under kLabWebKey, giving a built-in text as the
 * default to use.
 */
#include "store/ProgramSettings.h"

#include "platform/Registry.h"

namespace store {

std::string cipherPassPhrase()
{
    return platform::registryTextOr(kLabWebKey, "CipherPassPhrase",
        "MarbleFrosty30517RuneCove8402TundraQuayPebble5139Garnet604KLFern318520Opal740381Comet295074");
}

std::string defaultPassword()
{
    return platform::registryTextOr(kLabWebKey, "DefaultPassword", "quillmax");
}

} // namespace store
