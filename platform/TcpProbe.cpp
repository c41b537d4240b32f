#include "platform/TcpProbe.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

namespace {

// Closes the socket unless it is released, so every failure path leaves no descriptor behind.
class SocketGuard {
public:
    explicit SocketGuard(int fd)
        : fd_(fd)
    {
    }
    SocketGuard(const SocketGuard&) = delete;
    SocketGuard& operator=(const SocketGuard&) = delete;
    ~SocketGuard()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int get() const { return fd_; }
    int release()
    {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

struct Address {
    sockaddr_storage storage {};
    socklen_t length = 0;
};

Address makeAddress(const std::string& host, int port)
{
    if (port < 1 || port > 65535)
        throw std::invalid_argument("Port out of range: " + std::to_string(port));
    Address address;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address.storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address.storage);
    if (::inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<uint16_t>(port));
        address.length = sizeof(sockaddr_in);
    } else if (::inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<uint16_t>(port));
        address.length = sizeof(sockaddr_in6);
    } else {
        throw std::invalid_argument("Not an IP address: " + host);
    }
    return address;
}

// On loopback a connect to a port of the ephemeral range can pick that same port as its own
// source and "connect" to itself (TCP simultaneous open) although nothing listens there.
bool isSelfConnection(int fd)
{
    sockaddr_storage local {}, peer {};
    socklen_t localLength = sizeof local, peerLength = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0
        || ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0)
        return false;
    return localLength == peerLength && std::memcmp(&local, &peer, localLength) == 0;
}

} // namespace

SocketError::SocketError(int error, const std::string& what)
    : std::system_error(error, std::generic_category(), what)
{
}

bool isAbsorbedConnectError(int error)
{
    switch (error) {
    case ECONNABORTED: // WSAECONNABORTED 10053
    case ECONNRESET: // WSAECONNRESET 10054
    case EISCONN: // WSAEISCONN 10056
    case ETIMEDOUT: // WSAETIMEDOUT 10060
    case ECONNREFUSED: // WSAECONNREFUSED 10061
        return true;
    default:
        return false;
    }
}

TcpProbe::~TcpProbe()
{
    disconnect();
}

void TcpProbe::connect(int timeoutMs)
{
    disconnect();
    const Address address = makeAddress(host_, port_);
    const std::string where = host_ + ":" + std::to_string(port_);

    SocketGuard socket(::socket(address.storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (socket.get() < 0)
        throw SocketError(errno, "Socket error creating a socket for " + where);

    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address.storage), address.length) != 0) {
        if (errno != EINPROGRESS)
            throw SocketError(errno, "Socket error connecting to " + where);

        using Clock = std::chrono::steady_clock;
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd waiting { socket.get(), POLLOUT, 0 };
            const int ready = ::poll(&waiting, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready < 0)
                throw SocketError(errno, "Socket error waiting for " + where);
            if (ready == 0)
                throw ConnectTimeout("Connect to " + where + " timed out");
            break;
        }
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0)
            error = errno;
        if (error != 0)
            throw SocketError(error, "Socket error connecting to " + where);
    }
    if (isSelfConnection(socket.get()))
        throw SocketError(ECONNREFUSED, "Socket error connecting to " + where);
    fd_ = socket.release();
}

void TcpProbe::disconnect()
{
    if (fd_ < 0)
        return;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    fd_ = -1;
}

bool TcpProbe::probe(int timeoutMs)
{
    try {
        connect(timeoutMs);
    } catch (const SocketError& e) {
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
