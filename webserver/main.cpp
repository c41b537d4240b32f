// Pellidor: the lab web server. Serves in the foreground (as the systemd service
// Caldorin.service), or registers and removes that service with INSTALL and UNINSTALL.
#include "webserver/StartRoutine.h"

int main(int argc, char** argv)
{
    return webserver::runStartRoutine(argc, argv);
}
