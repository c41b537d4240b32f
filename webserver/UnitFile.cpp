// PellidorUnitFile OUTPUT PROGRAM: writes the systemd unit that "Pellidor -INSTALL" would write
// for the server program at PROGRAM. `cmake --install` runs it, so that an installation carries
// the unit of its own program, for packaging or for reading before the service is installed.
#include "platform/ServiceInstaller.h"
#include "store/ProgramSettings.h"
#include "webserver/ServerController.h"

#include <filesystem>
#include <fstream>
#include <iostream>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: PellidorUnitFile OUTPUT PROGRAM\n";
        return 2;
    }
    const std::filesystem::path output = argv[1];
    std::error_code ec;
    std::filesystem::create_directories(output.parent_path(), ec);
    std::ofstream out(output, std::ios::binary | std::ios::trunc);
    out << platform::unitFileText(
        { store::kServiceName, webserver::kServiceDescription, argv[2], webserver::kStateDirectoryName });
    if (!out.flush()) {
        std::cerr << "PellidorUnitFile: cannot write " << output << '\n';
        return 1;
    }
    return 0;
}
