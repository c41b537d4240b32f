#include "tests/support/ServerFixture.h"

namespace servertest {

const std::string& pellidorPath()
{
    static const std::string path = PELLIDOR_PATH;
    return path;
}

const std::string& labsimPath()
{
    static const std::string path = LABSIM_PATH;
    return path;
}

const std::string& settingsPath()
{
    static const std::string path = SETTINGS_PATH;
    return path;
}

} // namespace servertest
