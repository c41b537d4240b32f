// Pellidor: the lab web server. Serves in the foreground (as the systemd service
// Caldorin.service), or registers and removes that service with INSTALL and UNINSTALL.
#include "webserver/StartRoutine.h"

#include <clocale>

int main(int argc, char** argv)
{
    // The dates of the logs in the environment's regional format, like the pages' dates;
    // numbers keep the C locale's decimal point.
    std::setlocale(LC_TIME, "");
    return webserver::runStartRoutine(argc, argv);
}
