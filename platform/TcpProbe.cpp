/*
 * Turns a numeric address and port into a socket address, recognises a socket connected to itself,
 * and runs a single port check. The check connects, sorts the failures into "nothing listens" and
 * real faults, and closes the connection again.
 */
#include "platform/TcpProbe.h"

#include "platform/SocketAddress.h"

#include <cstdint>
#include <cstring>

namespace platform {

SocketAddress makeSocketAddress(const std::string& host, int port)
{
    // Checked before the cast to 16 bits, which would turn 65537 into port 1.
    if (port < 1 || port > 65535)
        throw std::invalid_argument("Port out of range: " + std::to_string(port));
    SocketAddress address;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address.storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address.storage);
    if (::inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<std::uint16_t>(port));
        address.length = sizeof(sockaddr_in);
    } else if (::inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<std::uint16_t>(port));
        address.length = sizeof(sockaddr_in6);
    } else {
        throw std::invalid_argument("Not an IP address: " + host);
    }
    return address;
}

bool isSelfConnection(NativeSocket socket)
{
    // Both are zeroed so that bytes the system leaves unwritten compare equal; the same address
    // and port on both ends means a self-connection.
    sockaddr_storage local {}, peer {};
    SocketLength localLength = sizeof local, peerLength = sizeof peer;
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&local), &localLength) != 0
        || ::getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0)
        return false;
    return localLength == peerLength && std::memcmp(&local, &peer, static_cast<std::size_t>(localLength)) == 0;
}

TcpProbe::~TcpProbe()
{
    disconnect();
}

bool TcpProbe::probe(int timeoutMs)
{
    try {
        connect(timeoutMs);
    } catch (const SocketError& e) {
        // Absorbed errors and a time-out fall through to the connected() test and give false;
        // other socket errors and std::invalid_argument reach the caller.
        if (!isAbsorbedConnectError(e.error()))
            throw;
    } catch (const ConnectTimeout&) {
    }
    if (!connected())
        return false;
    disconnect();
    return true;
}

} // namespace platform
