// A client of a real Pellidor's event stream (/api/v1/events) that collects the events as they
// come, for tests that look at what a stream tells and to whom.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace servertest {

struct Event {
    std::string id;
    std::string name;
    std::string data;
};

class EventReader {
public:
    // Opens the stream and reads its head. credentials as servertest::request takes them:
    // "user:password", or "Bearer <token>".
    EventReader(unsigned short port, const std::string& credentials, const std::string& lastEventId = {});

    int status() const { return static_cast<int>(parser_.get().result_int()); }
    std::string contentType() const;

    // Reads until the events hold one that matches, or the time is up.
    std::optional<Event> waitFor(
        const std::function<bool(const Event&)>& wanted, std::chrono::seconds limit = std::chrono::seconds(30));
    // The events so far, in order.
    std::vector<Event> events() const;

private:
    boost::asio::io_context io_;
    boost::asio::ip::tcp::socket socket_;
    boost::beast::flat_buffer buffer_;
    boost::beast::http::response_parser<boost::beast::http::string_body> parser_;
};

inline bool isSnapshot(const Event& event)
{
    return event.name == "snapshot";
}

// A device event of the slot whose data holds the text.
std::function<bool(const Event&)> deviceEventOf(int slot, const std::string& holding);

} // namespace servertest
