/*
 * Sends a request over a kept connection and parses the reply from a buffer that outlives the
 * single call. get() and post() build the whole request text and hand it to exchange(), which
 * connects when needed, guards the attempt with a timer and calls readReply(). The socket, the
 * buffer and the timer belong to one request at a time, so a client must not have two requests
 * under way at once.
 */
#include "bench/driver/HttpClient.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <charconv>
#include <strings.h>

namespace bench {

namespace {

constexpr std::string_view kHeadEnd = "\r\n\r\n";

// The value of a header in a reply head, or empty.
std::string_view headerValue(std::string_view head, std::string_view name)
{
    // Starts at the first line end, which passes over the status line.
    std::size_t at = head.find("\r\n");
    while (at != std::string_view::npos && at + 2 < head.size()) {
        const std::size_t start = at + 2;
        const std::size_t end = head.find("\r\n", start);
        const std::string_view line = head.substr(start, end == std::string_view::npos ? end : end - start);
        // The length test comes first, so neither the index nor the comparison reaches past the
        // line. The colon right after the name keeps a longer header name with the same beginning
        // from matching.
        if (line.size() > name.size() && line[name.size()] == ':'
            && ::strncasecmp(line.data(), name.data(), name.size()) == 0) {
            std::string_view value = line.substr(name.size() + 1);
            while (!value.empty() && value.front() == ' ')
                value.remove_prefix(1);
            return value;
        }
        at = end;
    }
    return {};
}

} // namespace

// Turns 3 bytes into 4 digits of 6 bits: "a:b" is 24, 19, 41, 34 and gives "YTpi".
std::string base64(std::string_view text)
{
    static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < text.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(text[i]) << 16) | (static_cast<unsigned char>(text[i + 1]) << 8)
            | static_cast<unsigned char>(text[i + 2]);
        out += kDigits[v >> 18];
        out += kDigits[(v >> 12) & 63];
        out += kDigits[(v >> 6) & 63];
        out += kDigits[v & 63];
    }
    // One or two bytes are left over and padded to four characters: "a" gives "YQ==" and "a:"
    // gives "YTo=".
    if (i < text.size()) {
        unsigned v = static_cast<unsigned char>(text[i]) << 16;
        if (i + 1 < text.size())
            v |= static_cast<unsigned char>(text[i + 1]) << 8;
        out += kDigits[v >> 18];
        out += kDigits[(v >> 12) & 63];
        out += i + 1 < text.size() ? kDigits[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

HttpClient::HttpClient(asio::any_io_executor executor, tcp::endpoint server, std::string_view credentials,
    std::chrono::milliseconds timeout)
    : socket_(executor)
    , server_(server)
    , authorization_("Authorization: Basic " + base64(credentials) + "\r\n")
    , timeout_(timeout)
    , watchdog_(executor)
{
}

void HttpClient::close()
{
    boost::system::error_code ignored;
    socket_.close(ignored);
    // Leftover bytes belong to the closed connection and must not be read as the start of the next
    // one's reply.
    buffer_.clear();
}

// Ends after the authorization line without the blank line, so that the caller can add headers and
// must then end the head itself.
std::string HttpClient::head(std::string_view method, std::string_view target) const
{
    std::string text;
    text.reserve(256);
    text.append(method).append(" ").append(target).append(" HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    text += authorization_;
    return text;
}

asio::awaitable<Reply> HttpClient::get(std::string_view target, std::string_view extraHeaders)
{
    std::string request = head("GET", target);
    request += extraHeaders;
    request += "\r\n";
    // Awaited here rather than passed on, because exchange() takes the request by reference and it
    // has to live until the reply is in.
    co_return co_await exchange(request);
}

asio::awaitable<Reply> HttpClient::post(std::string_view target, std::string_view formBody)
{
    std::string request = head("POST", target);
    request += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: ";
    request += std::to_string(formBody.size());
    request += "\r\n\r\n";
    request += formBody;
    co_return co_await exchange(request);
}

asio::awaitable<Reply> HttpClient::exchange(const std::string& request)
{
    timedOut_ = false;
    // Set once, before the loop, so the time limit covers connecting, reading and a second attempt
    // together.
    watchdog_.expires_after(timeout_);
    watchdog_.async_wait([this](boost::system::error_code ec) {
        if (!ec) {
            // Closing the socket makes the pending operation fail; the flag lets the catch block
            // below tell this from a failure of the connection itself.
            timedOut_ = true;
            boost::system::error_code ignored;
            socket_.close(ignored);
        }
    });
    // Cancels the timer on every way out, return or exception, so that it does not close the
    // connection under a later request.
    struct Disarm {
        asio::steady_timer& timer;
        ~Disarm() { timer.cancel(); }
    } disarm { watchdog_ };

    // A kept-alive connection the server has closed meanwhile (its idle time-out) fails on
    // the first read; the browser then sends the request again on a new connection.
    for (int attempt = 0;; ++attempt) {
        // Noted before the attempt, since the socket is open after connecting and a retry is
        // allowed for a reused connection only.
        const bool reused = socket_.is_open();
        try {
            if (!reused) {
                buffer_.clear();
                co_await socket_.async_connect(server_, asio::use_awaitable);
                socket_.set_option(tcp::no_delay(true));
            }
            co_await asio::async_write(socket_, asio::buffer(request), asio::use_awaitable);
            co_return co_await readReply();
        } catch (const boost::system::system_error& e) {
            close();
            if (timedOut_)
                throw RequestError("time-out");
            // A reused connection that fails on attempt 0 goes round once more. Attempt 1 finds
            // the socket closed, connects anew, and its failure is final.
            if (!reused || attempt > 0)
                throw RequestError(std::string("connection: ") + e.code().message());
        }
    }
}

asio::awaitable<Reply> HttpClient::readReply()
{
    char chunk[16384];
    std::size_t headEnd;
    // Looks in the buffer before reading, since bytes read past the last reply may already hold
    // this head.
    while ((headEnd = buffer_.find(kHeadEnd)) == std::string::npos) {
        const std::size_t got = co_await socket_.async_read_some(asio::buffer(chunk), asio::use_awaitable);
        buffer_.append(chunk, got);
    }
    // A view into buffer_, which a later append or erase can invalidate, so the headers are read
    // out before the body is.
    const std::string_view head(buffer_.data(), headEnd);
    Reply reply;
    // "HTTP/1.1 200" is 12 characters long, with the status digits at 9 to 11.
    if (head.size() < 12 || head.substr(0, 5) != "HTTP/")
        throw RequestError("malformed reply");
    std::from_chars(head.data() + 9, head.data() + 12, reply.status);
    // Stays 0 without a Content-Length, which gives an empty body, as with a bare redirect.
    std::size_t length = 0;
    const std::string_view lengthText = headerValue(head, "Content-Length");
    std::from_chars(lengthText.data(), lengthText.data() + lengthText.size(), length);
    reply.location = std::string(headerValue(head, "Location"));
    const bool closing = ::strncasecmp(std::string(headerValue(head, "Connection")).c_str(), "close", 5) == 0;

    const std::size_t bodyStart = headEnd + kHeadEnd.size();
    // A long answer comes in chunks: each a hex size line, the bytes, a line end; a size of 0
    // ends it.
    if (::strncasecmp(std::string(headerValue(head, "Transfer-Encoding")).c_str(), "chunked", 7) == 0) {
        buffer_.erase(0, bodyStart);
        for (;;) {
            std::size_t lineEnd;
            while ((lineEnd = buffer_.find("\r\n")) == std::string::npos) {
                const std::size_t got = co_await socket_.async_read_some(asio::buffer(chunk), asio::use_awaitable);
                buffer_.append(chunk, got);
            }
            std::size_t size = 0;
            std::from_chars(buffer_.data(), buffer_.data() + lineEnd, size, 16);
            // Waits for the size line, the bytes and both line ends. For a size line "1a4" that is
            // 3 + 2 + 420 + 2 = 427 bytes.
            while (buffer_.size() < lineEnd + 2 + size + 2) {
                const std::size_t got = co_await socket_.async_read_some(asio::buffer(chunk), asio::use_awaitable);
                buffer_.append(chunk, got);
            }
            reply.body.append(buffer_, lineEnd + 2, size);
            buffer_.erase(0, lineEnd + 2 + size + 2);
            if (size == 0)
                break;
        }
        close(); // a streamed answer ends its connection
        co_return reply;
    }
    while (buffer_.size() < bodyStart + length) {
        const std::size_t got = co_await socket_.async_read_some(asio::buffer(chunk), asio::use_awaitable);
        buffer_.append(chunk, got);
    }
    reply.body.assign(buffer_, bodyStart, length);
    // Takes away this reply only; what follows it stays for the next call.
    buffer_.erase(0, bodyStart + length);
    if (closing)
        close();
    co_return reply;
}

} // namespace bench
