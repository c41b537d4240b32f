#include "tests/robustness/RawHttp.h"

#include "store/PasswordCipher.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace robustness {

namespace {

class Socket {
public:
    Socket()
        : fd_(::socket(AF_INET, SOCK_STREAM, 0))
    {
        if (fd_ < 0)
            throw std::runtime_error("socket failed");
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket() { ::close(fd_); }
    int fd() const { return fd_; }

private:
    int fd_;
};

} // namespace

Exchange sendRaw(unsigned short port, const std::string& bytes, bool halfClose, std::size_t responses,
    std::chrono::milliseconds wait)
{
    Socket socket;
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("cannot connect to the server");

    Exchange result;
    // A server that refuses early may close while we still send: that is an answer too.
    for (std::size_t sent = 0; sent < bytes.size();) {
        const ssize_t n = ::send(socket.fd(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += static_cast<std::size_t>(n);
    }
    if (halfClose)
        ::shutdown(socket.fd(), SHUT_WR);

    char buffer[65536];
    for (;;) {
        pollfd ready { socket.fd(), POLLIN, 0 };
        const int events = ::poll(&ready, 1, static_cast<int>(wait.count()));
        if (events == 0) {
            result.timedOut = true;
            break;
        }
        if (events < 0 && errno == EINTR)
            continue;
        const ssize_t n = ::recv(socket.fd(), buffer, sizeof buffer, 0);
        if (n <= 0) {
            result.closedByServer = true;
            break;
        }
        result.received.append(buffer, static_cast<std::size_t>(n));
        const Responses parsed = parseResponses(result.received);
        if (parsed.complete && parsed.responses.size() >= responses)
            break;
    }
    return result;
}

Responses parseResponses(const std::string& bytes)
{
    Responses result;
    std::string_view rest = bytes;
    while (!rest.empty()) {
        http::response_parser<http::string_body> parser;
        parser.eager(true);
        parser.body_limit(16 * 1024 * 1024);
        boost::beast::error_code ec;
        const std::size_t used = parser.put(boost::asio::buffer(rest.data(), rest.size()), ec);
        if (ec || !parser.is_done()) {
            result.complete = false;
            break;
        }
        rest.remove_prefix(used);
        result.responses.push_back(parser.release());
    }
    return result;
}

std::string authorizationLine(const std::string& userAndPassword)
{
    return "Authorization: Basic " + store::encodeBase64(userAndPassword) + "\r\n";
}

std::string formPost(const std::string& target, const std::string& body, const std::string& extraHeaders)
{
    return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extraHeaders
        + "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(body.size())
        + "\r\n\r\n" + body;
}

} // namespace robustness
