// Winsock: a non-blocking connect that select waits for; a failed connect shows in the
// exception set, with its WinSock error number in SO_ERROR.
#include "platform/TcpProbe.h"

#include "platform/SocketAddress.h"

#include <mutex>

namespace platform {

namespace {

// If the start fails, the exception leaves the flag unset, so the next connect tries again; after
// a success later calls do nothing.
void startWinsock()
{
    static std::once_flag started;
    std::call_once(started, [] {
        WSADATA data {};
        const int error = ::WSAStartup(MAKEWORD(2, 2), &data);
        // WSAStartup returns its error directly, as WSAGetLastError cannot be relied on before
        // Winsock has started.
        if (error != 0)
            throw SocketError(error, "Socket error starting Winsock");
    });
}

// Closes the socket unless it is released, so every failure path leaves no socket behind.
class SocketGuard {
public:
    explicit SocketGuard(SOCKET socket)
        : socket_(socket)
    {
    }
    // A copy would close the same handle twice.
    SocketGuard(const SocketGuard&) = delete;
    SocketGuard& operator=(const SocketGuard&) = delete;
    ~SocketGuard()
    {
        if (socket_ != INVALID_SOCKET)
            ::closesocket(socket_);
    }
    SOCKET get() const { return socket_; }
    SOCKET release()
    {
        const SOCKET socket = socket_;
        socket_ = INVALID_SOCKET;
        return socket;
    }

private:
    SOCKET socket_;
};

} // namespace

SocketError::SocketError(int error, const std::string& what)
    : std::system_error(error, std::system_category(), what)
{
}

bool isAbsorbedConnectError(int error)
{
    switch (error) {
    case WSAECONNABORTED: // 10053
    case WSAECONNRESET: // 10054
    case WSAEISCONN: // 10056
    case WSAETIMEDOUT: // 10060
    case WSAECONNREFUSED: // 10061
        return true;
    default:
        return false;
    }
}

void TcpProbe::connect(int timeoutMs)
{
    // The old connection goes first and socket_ is set last, so a failed attempt leaves the probe
    // without a socket.
    disconnect();
    startWinsock();
    const SocketAddress address = makeSocketAddress(host_, port_);
    const std::string where = host_ + ":" + std::to_string(port_);

    SocketGuard socket(::socket(address.storage.ss_family, SOCK_STREAM, IPPROTO_TCP));
    if (socket.get() == INVALID_SOCKET)
        throw SocketError(::WSAGetLastError(), "Socket error creating a socket for " + where);
    u_long nonBlocking = 1;
    if (::ioctlsocket(socket.get(), FIONBIO, &nonBlocking) != 0)
        throw SocketError(::WSAGetLastError(), "Socket error creating a socket for " + where);

    // A connect that succeeds at once skips the wait; WSAEWOULDBLOCK is the usual answer of a
    // non-blocking socket and means the attempt is under way.
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address.storage), address.length) != 0) {
        const int started = ::WSAGetLastError();
        if (started != WSAEWOULDBLOCK)
            throw SocketError(started, "Socket error connecting to " + where);

        fd_set writable, failed;
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        FD_SET(socket.get(), &writable);
        FD_SET(socket.get(), &failed);
        // Seconds and microseconds: 2500 ms becomes 2 and 500000.
        timeval timeout { timeoutMs / 1000, (timeoutMs % 1000) * 1000 };
        // Winsock ignores the first argument. Watching both sets lets a refusal end the wait early
        // instead of running into the timeout.
        const int ready = ::select(0, nullptr, &writable, &failed, &timeout);
        if (ready == SOCKET_ERROR)
            throw SocketError(::WSAGetLastError(), "Socket error waiting for " + where);
        if (ready == 0)
            throw ConnectTimeout("Connect to " + where + " timed out");
        // A positive count from select does not tell success from failure, so SO_ERROR decides: 0
        // means connected. If that query fails, its own error is reported instead.
        int error = 0;
        int length = sizeof error;
        if (::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0)
            error = ::WSAGetLastError();
        if (error != 0)
            throw SocketError(error, "Socket error connecting to " + where);
    }
    // A socket connected to itself has no server behind it, so it is reported with the code of a
    // refused connection.
    if (isSelfConnection(socket.get()))
        throw SocketError(WSAECONNREFUSED, "Socket error connecting to " + where);
    // From here disconnect closes the socket; the guard no longer does. It stays non-blocking.
    socket_ = static_cast<std::intptr_t>(socket.release());
}

void TcpProbe::disconnect()
{
    // Makes a repeated call, or one before any connect, do nothing.
    if (socket_ == kNoSocket)
        return;
    const auto socket = static_cast<SOCKET>(socket_);
    ::shutdown(socket, SD_BOTH);
    ::closesocket(socket);
    socket_ = kNoSocket;
}

} // namespace platform
