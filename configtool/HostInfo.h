// The local machine as the Server tab shows it: its name, its address and whether it is on
// a network.
#pragma once

#include <QString>

namespace hostinfo {

// The host name; empty when it cannot be read.
QString computerName();
// The machine's current local address: the first IPv4 address of an interface that is up
// and not the loopback, else "127.0.0.1".
QString currentAddress();
// The first IPv4 address that the host name resolves to; empty when there is none.
QString resolvedAddress();
// Online: an address that is neither empty nor the loopback address.
bool isOnline(const QString& address);

} // namespace hostinfo
