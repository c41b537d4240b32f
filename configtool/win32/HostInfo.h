// The machine's name and addresses, as the Server tab shows them.
#pragma once

#include <string>

namespace hostinfo {

// The Windows computer name; empty when it cannot be read.
std::string computerName();
// The first IPv4 address of a network adapter that is up and is no loopback; "127.0.0.1"
// when there is none.
std::string currentAddress();
// The first IPv4 address the host name resolves to; empty when there is none.
std::string resolvedAddress();
// "online" for an address that is neither empty nor the loopback address.
bool isOnline(const std::string& address);

} // namespace hostinfo
