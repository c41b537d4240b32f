// Pellidor: the lab web server. Serves in the foreground (as the systemd service
// Caldorin.service), or registers and removes that service with INSTALL and UNINSTALL.
#include "Servercontroller.h"

int main(int argc, char** argv)
{
    return runStartRoutine(argc, argv);
}
