// Pellidor: the lab web server. Serves in the foreground (as the systemd service
// Caldorin.service), or registers and removes that service with INSTALL and UNINSTALL.
#include "webserver/StartRoutine.h"

#include <clocale>
#include <ctime>

int main(int argc, char** argv)
{
    // The dates of the logs in the environment's regional format, like the pages' dates;
    // numbers keep the C locale's decimal point.
    std::setlocale(LC_TIME, "");
    // The time zone read once, before any thread: the C library's first reading of it writes
    // its state without a lock the sanitizers can see, and a log line and a poll at start
    // would read it at once from two threads.
#ifdef _WIN32
    _tzset();
#else
    tzset();
#endif
    return webserver::runStartRoutine(argc, argv);
}
