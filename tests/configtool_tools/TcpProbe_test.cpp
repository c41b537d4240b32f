// Port probes against real sockets on 127.0.0.1: what counts as allocated, what as free, and
// which failures must not be mistaken for a free port.
// Linux only: the test sets its sockets up with POSIX calls and counts descriptors through
// /proc and the open-file limit. Under Wine the Winsock probe answers PellidorSettings's
// check-port in tests/settings.
#include "platform/TcpProbe.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using platform::ConnectTimeout;
using platform::SocketError;
using platform::TcpProbe;

namespace {

// A TCP socket bound to 127.0.0.1 on a port the system picks; listening only when asked.
class LoopbackSocket {
public:
    explicit LoopbackSocket(bool listening, int backlog = 16)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0
            || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0
            || (listening && ::listen(fd_, backlog) != 0))
            throw std::runtime_error("cannot set up a loopback socket");
        port_ = ntohs(address.sin_port);
    }
    LoopbackSocket(const LoopbackSocket&) = delete;
    LoopbackSocket& operator=(const LoopbackSocket&) = delete;
    ~LoopbackSocket() { ::close(fd_); }
    int fd() const { return fd_; }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

int openDescriptors()
{
    return static_cast<int>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {}));
}

} // namespace

TEST(TcpProbeErrors, OnlyTheFiveConnectionErrorsMeanFree)
{
    for (int error : { ECONNABORTED, ECONNRESET, EISCONN, ETIMEDOUT, ECONNREFUSED })
        EXPECT_TRUE(platform::isAbsorbedConnectError(error)) << error;
    // Among them the twins of WinSock 10055, 10057, 10058 and 10059, which are passed on.
    for (int error : { ENOBUFS, ENOTCONN, ESHUTDOWN, ETOOMANYREFS, EMFILE, ENETUNREACH, EADDRNOTAVAIL, EACCES, 0 })
        EXPECT_FALSE(platform::isAbsorbedConnectError(error)) << error;
}

TEST(TcpProbe, AcceptingListenerIsAllocatedAndTheProbeHangsUp)
{
    LoopbackSocket listener(true);
    TcpProbe probe;
    probe.setPort(listener.port());
    EXPECT_TRUE(probe.probe(500));
    EXPECT_FALSE(probe.connected());

    const int accepted = ::accept(listener.fd(), nullptr, nullptr);
    ASSERT_GE(accepted, 0);
    char byte;
    EXPECT_EQ(::read(accepted, &byte, 1), 0) << "the probe must have closed its end";
    ::close(accepted);
}

TEST(TcpProbe, ListenerThatNeverAcceptsIsAllocatedWhileItsQueueHasRoom)
{
    LoopbackSocket listener(true);
    TcpProbe probe;
    probe.setPort(listener.port());
    EXPECT_TRUE(probe.probe(50));
    EXPECT_TRUE(probe.probe(50));
}

TEST(TcpProbe, ListenerWithAFullQueueTimesOutAndCountsAsFree)
{
    LoopbackSocket listener(true, 0);
    // Fill the accept queue: once it is full the kernel drops further handshakes.
    std::vector<std::unique_ptr<TcpProbe>> held;
    for (int i = 0; i < 8; ++i) {
        auto client = std::make_unique<TcpProbe>();
        client->setPort(listener.port());
        try {
            client->connect(200);
        } catch (const ConnectTimeout&) {
            break;
        }
        held.push_back(std::move(client));
    }
    ASSERT_LT(held.size(), 8u) << "the listener's queue never filled";

    TcpProbe probe;
    probe.setPort(listener.port());
    EXPECT_THROW(probe.connect(50), ConnectTimeout);
    EXPECT_FALSE(probe.connected());
    EXPECT_FALSE(probe.probe(50));
}

TEST(TcpProbe, PortWithoutListenerIsRefusedAndFree)
{
    LoopbackSocket boundOnly(false); // holds the port so nothing else can listen there
    TcpProbe probe;
    probe.setPort(boundOnly.port());
    try {
        probe.connect(500);
        FAIL() << "connected to a port without listener";
    } catch (const SocketError& e) {
        EXPECT_EQ(e.error(), ECONNREFUSED);
    }
    EXPECT_FALSE(probe.probe(500));
}

TEST(TcpProbe, FailedProbesLeaveNoDescriptorsOpen)
{
    LoopbackSocket boundOnly(false);
    TcpProbe probe;
    probe.setPort(boundOnly.port());
    const int before = openDescriptors();
    for (int i = 0; i < 50; ++i)
        probe.probe(50);
    EXPECT_EQ(openDescriptors(), before);
}

TEST(TcpProbe, OtherSocketErrorsArePassedOn)
{
    LoopbackSocket listener(true);
    rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit tight = saved;
    // New descriptors take the lowest free number; a limit at that number leaves no room.
    const int lowestFree = ::dup(0);
    ::close(lowestFree);
    tight.rlim_cur = static_cast<rlim_t>(lowestFree);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);

    TcpProbe probe;
    probe.setPort(listener.port());
    int error = 0;
    try {
        probe.probe(500);
    } catch (const SocketError& e) {
        error = e.error();
    }
    ::setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_EQ(error, EMFILE);
    EXPECT_FALSE(probe.connected());
}

TEST(TcpProbe, BadTargetsAreErrorsNotFreePorts)
{
    TcpProbe probe;
    probe.setHost("localhost-by-name");
    probe.setPort(80);
    EXPECT_THROW(probe.probe(50), std::invalid_argument);
    probe.setHost("127.0.0.1");
    for (int port : { 0, 65536, -1 }) {
        probe.setPort(port);
        EXPECT_THROW(probe.probe(50), std::invalid_argument) << port;
    }
}
