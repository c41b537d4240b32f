// What the TCP probes of both platforms share: the address of a probe, and the test for a
// connection to itself, on the system's own socket types (Winsock's on Windows).
#pragma once

#ifdef _WIN32
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
// clang-format on
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <string>

namespace platform {

#ifdef _WIN32
using SocketLength = int;
using NativeSocket = SOCKET;
#else
using SocketLength = socklen_t;
using NativeSocket = int;
#endif

struct SocketAddress {
    sockaddr_storage storage {};
    SocketLength length = 0;
};

// A numeric IPv4 or IPv6 address and a port; std::invalid_argument for anything else.
SocketAddress makeSocketAddress(const std::string& host, int port);

// On loopback a connect to a port of the ephemeral range can pick that same port as its own
// source and "connect" to itself (TCP simultaneous open) although nothing listens there.
bool isSelfConnection(NativeSocket socket);

} // namespace platform
