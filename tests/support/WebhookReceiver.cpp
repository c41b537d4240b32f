#include "tests/support/WebhookReceiver.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

namespace servertest {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// io stands before the acceptor because the acceptor is built on it and must be destroyed first.
struct WebhookReceiver::State {
    asio::io_context io;
    std::unique_ptr<asio::ssl::context> tls; // for HTTPS
    tcp::acceptor acceptor { io };
    mutable std::mutex mutex;
    std::vector<ReceivedPost> posts;
};

namespace {

// One connection: requests in turn until the client closes or is silent for ten seconds.
template <typename Stream> struct Exchange : std::enable_shared_from_this<Exchange<Stream>> {
    // The pack is empty for a plain stream and holds the TLS context for an encrypted one.
    template <typename... Tls>
    Exchange(tcp::socket socket, std::function<int(ReceivedPost)> keeper, Tls&... tls)
        : stream(std::move(socket), tls...)
        , keep(std::move(keeper))
    {
    }

    void start()
    {
        if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
            read();
        } else {
            beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(10));
            // Each pending operation holds a shared pointer to the exchange. When a handler starts
            // no further one, the last pointer goes and the connection closes.
            stream.async_handshake(asio::ssl::stream_base::server, [self = this->shared_from_this()](beast::error_code ec) {
                if (!ec)
                    self->read();
            });
        }
    }

    void read()
    {
        // A fresh message, so nothing of the previous request carries over; the buffer is kept, as
        // it may already hold the start of the next one.
        request = {};
        // The limit also covers the answer, which sets none of its own.
        beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(10));
        http::async_read(stream, buffer, request, [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
            if (!ec)
                self->answer();
        });
    }

    void answer()
    {
        // A missing header gives an empty string. The last field, 0, is replaced by the keeper
        // with the status it answers.
        ReceivedPost post { std::string(request.target()), std::string(request[http::field::content_type]),
            std::string(request["X-Pellidor-Signature"]), request.body(), 0 };
        // The post is stored before the answer is sent, so a client that has its answer can count
        // on posts() showing the request.
        response = { static_cast<http::status>(keep(std::move(post))), request.version() };
        response.body() = "ok";
        response.keep_alive(request.keep_alive());
        // Sets Content-Length from the body, so the body must be in place.
        response.prepare_payload();
        http::async_write(stream, response, [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
            if (!ec && self->response.keep_alive())
                self->read();
        });
    }

    Stream stream;
    std::function<int(ReceivedPost)> keep;
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    http::response<http::string_body> response;
};

} // namespace

WebhookReceiver::WebhookReceiver(std::optional<testsupport::CertificateFiles> tls)
    : state_(std::make_shared<State>())
{
    if (tls) {
        state_->tls = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
        state_->tls->use_certificate_chain_file(tls->certificate);
        state_->tls->use_private_key_file(tls->privateKey, asio::ssl::context::pem);
    }
    // Port 0 lets the system choose a free one; the real number is known only after bind.
    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    state_->acceptor.open(endpoint.protocol());
    state_->acceptor.bind(endpoint);
    state_->acceptor.listen();
    port_ = state_->acceptor.local_endpoint().port();

    auto keep = [state = state_.get(), this](ReceivedPost post) {
        // Read once, so the recorded status and the one sent agree even if status_ changes
        // meanwhile.
        const int status = status_;
        post.answered = status;
        std::lock_guard lock(state->mutex);
        state->posts.push_back(std::move(post));
        return status;
    };
    // The function refers to itself weakly, as a strong pointer would be a cycle that never frees
    // it. The thread's lambda holds the strong one while the loop runs.
    auto accept = std::make_shared<std::function<void()>>();
    *accept = [state = state_.get(), keep, accept = std::weak_ptr(accept)] {
        state->acceptor.async_accept([state, keep, accept](beast::error_code ec, tcp::socket socket) {
            if (ec)
                return;
            if (state->tls)
                std::make_shared<Exchange<beast::ssl_stream<beast::tcp_stream>>>(std::move(socket), keep, *state->tls)
                    ->start();
            else
                std::make_shared<Exchange<beast::tcp_stream>>(std::move(socket), keep)->start();
            if (const auto next = accept.lock())
                (*next)();
        });
    };
    (*accept)();
    thread_ = std::thread([state = state_, accept] { state->io.run(); });
}

// The pending accept keeps run() busy, so without stop() first the join would not return.
WebhookReceiver::~WebhookReceiver()
{
    state_->io.stop();
    thread_.join();
}

std::string WebhookReceiver::url() const
{
    return std::string(state_->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + "/hook";
}

std::vector<ReceivedPost> WebhookReceiver::posts() const
{
    std::lock_guard lock(state_->mutex);
    return state_->posts;
}

// The condition runs on the caller's thread without the lock, and at least once even with a limit
// of zero.
bool WebhookReceiver::waitFor(
    const std::function<bool(const std::vector<ReceivedPost>&)>& condition, std::chrono::milliseconds limit) const
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition(posts())) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

} // namespace servertest
