#include "tests/support/EventReader.h"

#include "store/PasswordCipher.h"

namespace servertest {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

EventReader::EventReader(unsigned short port, const std::string& credentials, const std::string& lastEventId)
    : socket_(io_)
{
    socket_.connect({ asio::ip::make_address("127.0.0.1"), port });
    http::request<http::empty_body> request { http::verb::get, "/api/v1/events", 11 };
    request.set(http::field::host, "127.0.0.1");
    request.set(http::field::authorization,
        credentials.starts_with("Bearer ") ? credentials : "Basic " + store::encodeBase64(credentials));
    if (!lastEventId.empty())
        request.set("Last-Event-ID", lastEventId);
    http::write(socket_, request);
    parser_.body_limit(boost::none);
    http::read_header(socket_, buffer_, parser_);
}

std::string EventReader::contentType() const
{
    return std::string(parser_.get()[http::field::content_type]);
}

std::optional<Event> EventReader::waitFor(const std::function<bool(const Event&)>& wanted, std::chrono::seconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        for (const Event& event : events())
            if (wanted(event))
                return event;
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero())
            return std::nullopt;
        bool done = false;
        http::async_read_some(socket_, buffer_, parser_, [&](beast::error_code, std::size_t) { done = true; });
        io_.restart();
        io_.run_for(std::chrono::duration_cast<std::chrono::milliseconds>(left));
        if (!done) {
            socket_.cancel();
            io_.restart();
            io_.run();
            return std::nullopt;
        }
    }
}

std::vector<Event> EventReader::events() const
{
    std::vector<Event> parsed;
    const std::string& text = parser_.get().body();
    std::size_t start = 0;
    for (std::size_t end = text.find("\n\n"); end != std::string::npos; end = text.find("\n\n", start)) {
        Event event;
        std::size_t line = start;
        while (line < end) {
            const std::size_t stop = text.find('\n', line);
            const std::string field = text.substr(line, std::min(stop, end) - line);
            if (field.starts_with("id: "))
                event.id = field.substr(4);
            else if (field.starts_with("event: "))
                event.name = field.substr(7);
            else if (field.starts_with("data: "))
                event.data = field.substr(6);
            line = std::min(stop, end) + 1;
        }
        if (!event.name.empty())
            parsed.push_back(event);
        start = end + 2;
    }
    return parsed;
}

std::function<bool(const Event&)> deviceEventOf(int slot, const std::string& holding)
{
    return [slot, holding](const Event& event) {
        return event.name == "device" && event.data.find("\"slot\":" + std::to_string(slot) + ",") != std::string::npos
            && event.data.find(holding) != std::string::npos;
    };
}

} // namespace servertest
