/*
 * Plays raw request bytes against a server on the loopback address and records what comes back.
 * Sending is blocking; reading then runs as a chain of asynchronous rounds, each racing a read
 * against a timer, with one shared flag deciding which of them ends the exchange. The received
 * bytes are parsed after each read to tell whether enough whole responses have arrived. Two
 * helpers build request text for such exchanges.
 */
#include "tests/robustness/RawHttp.h"

#include "store/PasswordCipher.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include <functional>
#include <stdexcept>

namespace robustness {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

Exchange sendRaw(unsigned short port, const std::string& bytes, bool halfClose, std::size_t responses,
    std::chrono::milliseconds wait)
{
    asio::io_context io;
    tcp::socket socket(io);
    boost::system::error_code error;
    socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), error);
    if (error)
        throw std::runtime_error("cannot connect to the server");

    Exchange result;
    // A server that refuses early may close while we still send: that is an answer too.
    asio::write(socket, asio::buffer(bytes), error);
    if (halfClose)
        socket.shutdown(tcp::socket::shutdown_send, error);

    // Each read waits at most `wait` for its first byte.
    char buffer[65536];
    asio::steady_timer timer(io);
    bool done = false;
    // A std::function, so that the lambda can start the next round by its own name. The handlers
    // hold references to locals, which is sound because io.run() returns only once no handler is
    // left.
    std::function<void()> readMore = [&] {
        timer.expires_after(wait);
        timer.async_wait([&](boost::system::error_code ec) {
            if (!ec && !done) {
                result.timedOut = true;
                done = true;
                socket.cancel();
            }
        });
        socket.async_read_some(asio::buffer(buffer), [&](boost::system::error_code ec, std::size_t n) {
            // After a timeout the cancelled read also ends here with an error, which must not
            // count as a close by the server.
            if (done)
                return;
            if (ec) {
                result.closedByServer = true;
                done = true;
                timer.cancel();
                return;
            }
            result.received.append(buffer, n);
            // Parses from the first byte again each time. With responses = 2, one and a half
            // answers give complete = false, so reading goes on.
            const Responses parsed = parseResponses(result.received);
            if (parsed.complete && parsed.responses.size() >= responses) {
                done = true;
                // A timer left pending would keep io.run() from returning until the wait had
                // passed.
                timer.cancel();
                return;
            }
            timer.cancel();
            asio::post(io, [&] { readMore(); });
        });
    };
    readMore();
    io.run();
    return result;
}

Responses parseResponses(const std::string& bytes)
{
    Responses result;
    std::string_view rest = bytes;
    while (!rest.empty()) {
        http::response_parser<http::string_body> parser;
        // Without eager, put() would stop after the header and is_done() would be false for a
        // response with a body.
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
    // Each line in extraHeaders must bring its own CR LF, as authorizationLine's does.
    return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extraHeaders
        + "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(body.size())
        + "\r\n\r\n" + body;
}

} // namespace robustness
