// Registration of the program as the systemd service: the unit file and systemctl.
// The unit goes to $PELLIDOR_SYSTEMD_ROOT/etc/systemd/system/<name>.service (the root is "/"
// when the variable is unset); systemctl is found through PATH.
#pragma once

#include <stdexcept>
#include <string>

namespace webframework {

// A failed registration; the message is the reason, for the user.
class ServiceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ServiceDefinition {
    std::string name; // unit name without ".service"
    std::string description;
    std::string programPath; // absolute path of the program the service runs
    // Name of the directory under /var/lib that systemd makes for the service (StateDirectory=),
    // or empty for none.
    std::string stateDirectory;
};

std::string unitFilePath(const std::string& serviceName);
std::string unitFileText(const ServiceDefinition& service);

// Writes the unit, then systemctl daemon-reload and enable. Throws ServiceError; a failed
// systemctl call removes the unit again. An existing unit is an error: remove it first.
void installService(const ServiceDefinition& service);
// systemctl disable, removes the unit, systemctl daemon-reload. Throws ServiceError.
void uninstallService(const std::string& serviceName);

} // namespace webframework
