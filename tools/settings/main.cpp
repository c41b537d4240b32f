// PellidorSettings: shows and sets the web server's port, user and password and its directory's
// settings, and keeps its accounts and tokens, from a terminal.
#include "platform/ConsoleInput.h"
#include "tools/settings/SettingsCommands.h"

#include <iostream>

int main(int argc, char** argv)
{
    settingstool::Console console { std::cout, std::cerr, [] { return platform::readHiddenLine(); } };
    return settingstool::runCommand(std::vector<std::string>(argv + 1, argv + argc), console);
}
