// Registration of the program as the system's service. On Linux, a systemd unit: it goes to
// $PELLIDOR_SYSTEMD_ROOT/etc/systemd/system/<name>.service (the root is "/" when the variable
// is unset), and systemctl, found through PATH, reloads and enables it. On Windows, the
// Service Control Manager: an automatically started service of its own process, run as
// LocalSystem, with the description and a restart after a failed start.
#pragma once

#include <stdexcept>
#include <string>

namespace platform {

// A failed registration; the message is the reason, for the user.
class ServiceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ServiceDefinition {
    std::string name; // service name (systemd: unit name without ".service"); also its display name
    std::string description;
    std::string programPath; // absolute path of the program the service runs
    // Name of the service's data folder (serviceDataDirectory), or empty for none. systemd
    // makes it for the service (StateDirectory=); on Windows the program makes it when it
    // first needs it.
    std::string stateDirectory;
};

// An existing service of that name is an error: remove it first. Throws ServiceError and
// leaves nothing registered when it does.
void installService(const ServiceDefinition& service);
// Throws ServiceError, also when no such service is registered.
void uninstallService(const std::string& serviceName);

#ifndef _WIN32
// The systemd unit that installService writes, for packaging.
std::string unitFileText(const ServiceDefinition& service);
#endif

} // namespace platform
