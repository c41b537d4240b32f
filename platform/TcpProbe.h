// TCP client for the port checks: a blocking connect with a time-out on POSIX sockets (Winsock
// on Windows), and the rule that decides whether a failed connect just means "nothing
// listens there" or is a real fault that must reach the user.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <system_error>

namespace platform {

// A connect that failed with an operating-system error; code().value() is the errno (the
// WinSock error number on Windows).
class SocketError : public std::system_error {
public:
    explicit SocketError(int error, const std::string& what);
    int error() const { return code().value(); }
};

// The connect did not complete within its time-out.
class ConnectTimeout : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// True for the errors that only mean the port does not take connections: aborted, reset,
// already connected, timed out and refused (WinSock 10053, 10054, 10056, 10060 and 10061, or
// their errno twins).
bool isAbsorbedConnectError(int error);

class TcpProbe {
public:
    TcpProbe() = default;
    TcpProbe(const TcpProbe&) = delete;
    TcpProbe& operator=(const TcpProbe&) = delete;
    ~TcpProbe(); // disconnects; never throws

    // A numeric IPv4 or IPv6 address.
    void setHost(const std::string& host) { host_ = host; }
    void setPort(int port) { port_ = port; }
    const std::string& host() const { return host_; }
    int port() const { return port_; }

    // Throws SocketError, ConnectTimeout, or std::invalid_argument for a host that is no
    // address or a port outside 1..65535.
    void connect(int timeoutMs);
    bool connected() const { return socket_ != kNoSocket; }
    void disconnect();

    // One port check: connect, absorb the errors that mean "free", disconnect again.
    // True when something accepted the connection. Any other error is passed on.
    bool probe(int timeoutMs);

private:
    std::string host_ = "127.0.0.1";
    int port_ = 0;
    static constexpr std::intptr_t kNoSocket = -1;
    std::intptr_t socket_ = kNoSocket; // the connected socket (descriptor or SOCKET)
};

} // namespace platform
