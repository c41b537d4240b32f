/*
 * Opens a TCP connection within a time limit and keeps its descriptor until disconnect. The
 * attempt is non-blocking: connect starts it, poll waits for its outcome and SO_ERROR tells
 * whether it succeeded. Until the very end a guard owns the socket, so a throw leaves the probe
 * disconnected.
 */
#include "platform/TcpProbe.h"

#include "platform/SocketAddress.h"

#include <cerrno>
#include <chrono>
#include <poll.h>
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

} // namespace

SocketError::SocketError(int error, const std::string& what)
    : std::system_error(error, std::generic_category(), what)
{
}

// Takes errno values: the kernel's ETIMEDOUT counts here, while the probe's own deadline throws
// ConnectTimeout instead.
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

void TcpProbe::connect(int timeoutMs)
{
    disconnect();
    const SocketAddress address = makeSocketAddress(host_, port_);
    const std::string where = host_ + ":" + std::to_string(port_);

    // SOCK_NONBLOCK is not cleared later, so the connected socket stays non-blocking.
    SocketGuard socket(::socket(address.storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (socket.get() < 0)
        throw SocketError(errno, "Socket error creating a socket for " + where);

    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address.storage), address.length) != 0) {
        if (errno != EINPROGRESS)
            throw SocketError(errno, "Socket error connecting to " + where);

        using Clock = std::chrono::steady_clock;
        // Fixed once, so that signals don't prolong the wait: of 3000 ms, an interruption after
        // 1000 leaves 2000 for the next poll.
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd waiting { socket.get(), POLLOUT, 0 };
            // A negative timeout would make poll wait forever; a deadline already past becomes 0,
            // one last look without waiting.
            const int ready = ::poll(&waiting, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready < 0)
                throw SocketError(errno, "Socket error waiting for " + where);
            if (ready == 0)
                throw ConnectTimeout("Connect to " + where + " timed out");
            break;
        }
        // poll also wakes for a failed attempt, so readiness alone doesn't mean connected:
        // SO_ERROR holds the result, 0 for success.
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0)
            error = errno;
        if (error != 0)
            throw SocketError(error, "Socket error connecting to " + where);
    }
    // With no listener on a local port, TCP can join a socket to itself when its own ephemeral
    // port is the target; that counts as refused.
    if (isSelfConnection(socket.get()))
        throw SocketError(ECONNREFUSED, "Socket error connecting to " + where);
    // Ownership passes to the probe only here; the guard then holds -1 and closes nothing.
    socket_ = socket.release();
}

void TcpProbe::disconnect()
{
    // Makes a repeated call harmless, and lets connect start with one.
    if (socket_ == kNoSocket)
        return;
    const int fd = static_cast<int>(socket_);
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
    socket_ = kNoSocket;
}

} // namespace platform
