// One HTTP/1.1 keep-alive connection to the server under test, as a browser holds it, on
// Asio coroutines so that thousands of them fit in one thread. The reply parser knows only
// what the server sends (a status line, Content-Length, Location, Connection), which keeps the
// client's own cost per request far below the server's.
#pragma once

#include <utility> // before Boost 1.74's awaitable.hpp, which uses std::exchange without it

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <stdexcept>
#include <string>
#include <string_view>

namespace bench {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

struct Reply {
    int status = 0;
    std::string location;
    std::string body;
};

// A reply the browser did not expect, or a request that failed or timed out.
class RequestError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::string base64(std::string_view text);

class HttpClient {
public:
    // credentials: "user:password", sent as Basic authorization with every request.
    HttpClient(asio::any_io_executor executor, tcp::endpoint server, std::string_view credentials,
        std::chrono::milliseconds timeout = std::chrono::seconds(30));

    // extraHeaders: further header lines, each ending in "\r\n".
    asio::awaitable<Reply> get(std::string_view target, std::string_view extraHeaders = {});
    asio::awaitable<Reply> post(std::string_view target, std::string_view formBody);
    void close();
    bool connected() const { return socket_.is_open(); }

private:
    asio::awaitable<Reply> exchange(const std::string& request);
    asio::awaitable<Reply> readReply();
    std::string head(std::string_view method, std::string_view target) const;

    tcp::socket socket_;
    tcp::endpoint server_;
    std::string authorization_;
    std::chrono::milliseconds timeout_;
    asio::steady_timer watchdog_; // closes the socket of a request that takes too long
    bool timedOut_ = false;
    std::string buffer_; // bytes read past the last reply
};

} // namespace bench
