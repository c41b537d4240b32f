// One client connection of HttpServer, for a stream type: reads requests and answers them (at
// once, or through the worker pool), or hands the connection to an answer in pieces
// (ChunkedAnswer.h) or an event stream (StreamWriter.h), which write on its strand. A template
// over plain TCP and TLS, instantiated once each in PlainConnection.cpp and TlsConnection.cpp;
// nothing else includes this.
#pragma once

#include "webframework/ChunkedAnswer.h"
#include "webframework/HttpServerImpl.h"
#include "webframework/RequestHandler.h"
#include "webframework/ServerControllerBase.h"
#include "webframework/StreamWriter.h"

#include "platform/SystemLog.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace webframework::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Impl = HttpServer::Impl;

// An answer and the state of its writing, which may begin on a worker and end on the I/O thread.
struct Outgoing {
    explicit Outgoing(Response&& response)
        : message(std::move(response))
    {
    }
    Response message;
    http::serializer<false, http::string_body> serializer { message };
};

// One client connection: reads a request, answers it at once when it needs no page, else hands
// it to the pool and writes the answer; then reads the next one while the client keeps the
// connection alive. A service's answer in pieces goes out through chunked_, an event stream
// through events_; either ends the connection. Secure is whether the stream is TLS.
template <bool Secure>
class Connection : public Delivery,
                   public IdleConnection,
                   public std::enable_shared_from_this<Connection<Secure>> {
public:
    using Stream = std::conditional_t<Secure, beast::ssl_stream<beast::tcp_stream>, beast::tcp_stream>;

    // redirectTo is the HTTPS port every request is sent on to, for a connection of the
    // redirect listener; 0 for one that serves the pages.
    Connection(tcp::socket&& socket, Impl& server, std::string address, unsigned short redirectTo)
        : server_(server)
        , stream_(makeStream(std::move(socket), server))
        , client_ { std::move(address) }
        , redirectTo_(redirectTo)
    {
        ++server_.openConnections;
    }
    ~Connection() override
    {
        server_.leaveIdle(*this, false);
        server_.release(client_.address);
        --server_.openConnections;
    }

    void start()
    {
        // Writes from workers must never wait for a slow client (see deliver); Asio's own
        // reads and writes work on non-blocking sockets anyway.
        beast::error_code ignored;
        socket().non_blocking(true, ignored);
        asio::dispatch(stream_.get_executor(), [self = this->shared_from_this()] { self->begin(); });
    }

    // Called on a worker thread with the answer to the request handed over. Until the next
    // read starts, nothing else of this connection is under way, so the worker writes a plain
    // answer itself, as far as the socket takes it without waiting, and starts the next read.
    // The I/O thread is woken only for the rest of an answer that a slow client does not take
    // at once, and when the next request comes: a wake-up of another thread costs more than
    // the write. A TLS answer is written on the I/O thread: its records are the stream's state.
    void deliver(Response response) override
    {
        auto outgoing = std::make_shared<Outgoing>(std::move(response));
        const bool handedOver = handedOver_.exchange(false, std::memory_order_acq_rel);
        if (!handedOver) // writing here would race the I/O thread
            platform::logError("an answer came for a connection that was not waiting for one");
        if (Secure || !handedOver) {
            asio::post(
                stream_.get_executor(), [self = this->shared_from_this(), outgoing] { self->finishWrite(outgoing); });
            return;
        }
        if constexpr (!Secure) {
            beast::error_code ec;
            while (!ec && !outgoing->serializer.is_done())
                http::write_some(socket(), outgoing->serializer, ec);
            if (ec == asio::error::would_block) {
                asio::post(stream_.get_executor(),
                    [self = this->shared_from_this(), outgoing] { self->finishWrite(outgoing); });
                return;
            }
            if (!ec)
                afterWrite(outgoing->message.need_eof());
            // Otherwise the client has gone: the socket closes with the last reference.
        }
    }

    BodyWriter& body() override { return chunked_; }
    bool endBody() override { return chunked_.end(); }

    // ---- what the answer in pieces and the event stream use ----

    template <typename Work> void post(Work&& work) { asio::post(stream_.get_executor(), std::forward<Work>(work)); }
    Stream& stream() { return stream_; }
    tcp::socket& socket() { return beast::get_lowest_layer(stream_).socket(); }
    Impl& server() { return server_; }

    void closeSocket()
    {
        beast::error_code ignored;
        socket().shutdown(tcp::socket::shutdown_both, ignored);
        socket().close(ignored);
    }

    // A connection answers in pieces or streams events, never both: the two share the head's
    // writer and the write deadline, kept here, rather than each keeping its own.
    // Makes head one of a chunked answer, closing the connection after it when close; on any
    // thread.
    static void makeChunkedHead(Response& head, bool close)
    {
        head.chunked(true);
        if (close)
            head.keep_alive(false);
        head.body().clear();
        markSecure(head);
    }
    // Writes a head made by makeChunkedHead, then calls then(ec); on the strand.
    template <typename Then> void writeChunkedHead(Response head, Then then)
    {
        head_ = std::move(head);
        headWriter_.emplace(head_);
        http::async_write_header(stream_, *headWriter_,
            [self = this->shared_from_this(), then = std::move(then)](beast::error_code ec, std::size_t) mutable {
                self->headWriter_.reset();
                self->head_ = Response();
                then(ec);
            });
    }
    // The timer of the write time-out; on the strand.
    asio::steady_timer& writeDeadline()
    {
        if (!deadline_)
            deadline_.emplace(stream_.get_executor());
        return *deadline_;
    }

private:
    // Every answer of an HTTPS server tells browsers to come back by HTTPS only.
    static void markSecure(Response& response)
    {
        if constexpr (Secure)
            response.set(http::field::strict_transport_security, "max-age=31536000");
    }

    static Stream makeStream(tcp::socket&& socket, Impl& server)
    {
        if constexpr (Secure)
            return Stream(std::move(socket), *server.tls);
        else
            return Stream(std::move(socket));
    }

    beast::tcp_stream& lowest() { return beast::get_lowest_layer(stream_); }

    void begin()
    {
        server_.keepWaiting(this->shared_from_this());
        if constexpr (Secure) {
            // A client that does not speak TLS (plain HTTP on this port, or a version below
            // 1.2) fails here and is dropped.
            lowest().expires_after(server_.config.readTimeout);
            stream_.async_handshake(
                asio::ssl::stream_base::server, [self = this->shared_from_this()](beast::error_code ec) {
                    if (!ec)
                        self->doRead();
                });
        } else {
            doRead();
        }
    }

    void doRead()
    {
        parser_.emplace();
        parser_->header_limit(static_cast<std::uint32_t>(server_.config.maxHeaderBytes));
        parser_->body_limit(server_.config.maxBodyBytes);
        // One deadline for the whole request, the wait for it included: a client that trickles
        // bytes or keeps an idle connection open is dropped when it passes.
        lowest().expires_after(server_.config.readTimeout);
        http::async_read(stream_, buffer_, *parser_,
            [self = this->shared_from_this()](beast::error_code ec, std::size_t) { self->onRead(ec); });
    }

    void onRead(beast::error_code ec)
    {
        if (reclaimed_)
            return; // a request that came as the connection was closed: its browser sends it again
        server_.leaveIdle(*this, true);
        if (ec == http::error::end_of_stream || ec == http::error::partial_message)
            return doClose();
        if (ec == http::error::header_limit) {
            // The request line may have come whole before the head grew too large: an API
            // client gets the refusal in the API's form.
            const auto target = parser_->get().target();
            return doWrite(std::make_shared<Response>(refusal(11, false, std::string_view(target.data(), target.size()),
                http::status::request_header_fields_too_large, "request header too large",
                "The request's header is larger than the server takes.")));
        }
        if (ec == http::error::body_limit)
            return refuse(http::status::payload_too_large, "Request body too large");
        if (ec && ec.category() == beast::http::make_error_code(http::error::bad_target).category())
            return refuse(http::status::bad_request, "Malformed request");
        if (ec)
            return; // time-out, reset: the socket closes with the last reference
        auto request = std::make_shared<Request>(parser_->release());
        if (redirectTo_ != 0)
            return doWrite(std::make_shared<Response>(redirectToTls(*request)));
        // What needs no page is answered here and now, so a database that keeps the workers
        // waiting never delays a login refusal, a picture or the style sheet.
        if (auto answer = answerWithoutPages(server_.state, *request, client_))
            return doWrite(std::make_shared<Response>(std::move(*answer)));
        const std::string_view target(request->target().data(), request->target().size());
        const auto* opener = request->method() == http::verb::get
            ? server_.state.controller().streamFor(target.substr(0, target.find('?')))
            : nullptr;
        if (opener && loginNeedsWorker(server_.state, *request))
            return openStreamAfterLogin(opener, std::move(request));
        if (opener) {
            auto login = streamLoginQuick(server_.state, *request, client_);
            if (login.refused)
                return doWrite(std::make_shared<Response>(std::move(*login.refused)));
            return openStream(*opener, *request, login.identity);
        }
        lowest().expires_never(); // page work may take its time; the write sets its own deadline
        handedOver_.store(true, std::memory_order_release);
        server_.dispatch(std::move(request), this->shared_from_this(), client_);
    }

    // A stream whose credentials only a worker can check (an account's password, a token):
    // checked there, and then opened, or refused, back on the connection's own thread.
    void openStreamAfterLogin(const ServerControllerBase::StreamOpener* opener, std::shared_ptr<Request> request)
    {
        lowest().expires_never(); // the check may take its time, as page work does
        server_.pool.post([self = this->shared_from_this(), opener, request] {
            auto login = streamLoginOnWorker(self->server_.state, *request, self->client_);
            self->post([self, opener, request, login = std::move(login)]() mutable {
                if (login.refused)
                    return self->doWrite(std::make_shared<Response>(std::move(*login.refused)));
                self->openStream(*opener, *request, login.identity);
            });
        });
    }

    void openStream(const ServerControllerBase::StreamOpener& opener, const Request& request, const Identity& person)
    {
        auto outlet = events_.outlet();
        Response head = [&] {
            const RequestOriginScope origin(originOf(person, client_));
            return opener(request, outlet);
        }();
        const auto type = head.find(http::field::content_type);
        if (head.result() != http::status::ok || type == head.end()
            || !std::string_view(type->value().data(), type->value().size()).starts_with("text/event-stream")) {
            outlet->end();
            return doWrite(std::make_shared<Response>(std::move(head)));
        }
        // Nothing more is read from this client: what its request needed goes.
        parser_.reset();
        buffer_ = beast::flat_buffer();
        lowest().expires_never(); // the stream's writes keep their own deadline
        events_.start(std::move(head), std::move(outlet));
    }

    // The same address and path on the HTTPS port.
    Response redirectToTls(const Request& request) const
    {
        const auto hostField = request.find(http::field::host);
        std::string host = hostField == request.end() ? std::string() : std::string(hostField->value());
        // Without the port: "name:port", or "[v6]:port".
        const auto close = host.rfind(']');
        const auto colon = host.rfind(':');
        if (colon != std::string::npos && (close == std::string::npos || colon > close))
            host.erase(colon);
        Response response { host.empty() ? http::status::bad_request : http::status::permanent_redirect,
            request.version() };
        response.set(http::field::content_type, "text/plain");
        response.keep_alive(request.keep_alive());
        if (host.empty()) {
            response.body() = "Use HTTPS";
        } else {
            const std::string location
                = "https://" + host + ":" + std::to_string(redirectTo_) + std::string(request.target());
            response.set(http::field::location, location);
            response.body() = "This server is at " + location;
        }
        response.prepare_payload();
        return response;
    }

    // Answers a request that cannot be served and closes the connection afterwards.
    void refuse(http::status status, const char* text)
    {
        auto response = std::make_shared<Response>(status, 11);
        response->set(http::field::content_type, "text/plain");
        response->body() = text;
        response->keep_alive(false);
        response->prepare_payload();
        doWrite(response);
    }

    void doWrite(std::shared_ptr<Response> response)
    {
        markSecure(*response);
        response_ = std::move(response);
        lowest().expires_after(server_.config.writeTimeout);
        http::async_write(stream_, *response_,
            [self = this->shared_from_this(), close = response_->need_eof()](beast::error_code ec, std::size_t) {
                self->response_.reset();
                if (!ec)
                    self->afterWrite(close);
            });
    }

    // The rest of an answer, on the I/O thread, within the write time-out.
    void finishWrite(std::shared_ptr<Outgoing> outgoing)
    {
        markSecure(outgoing->message);
        lowest().expires_after(server_.config.writeTimeout);
        http::async_write(stream_, outgoing->serializer,
            [self = this->shared_from_this(), outgoing](beast::error_code ec, std::size_t) {
                if (!ec)
                    self->afterWrite(outgoing->message.need_eof());
            });
    }

    void afterWrite(bool close)
    {
        if (close)
            return doClose();
        const std::uint64_t readsSoFar = reads.load();
        doRead();
        // Last: once listed, the connection may be reclaimed on its strand at once.
        server_.keepIdle(this->shared_from_this(), readsSoFar);
    }

    std::shared_ptr<IdleConnection> share() override { return this->weak_from_this().lock(); }

    void reclaim(std::uint64_t readsThen) override
    {
        asio::post(stream_.get_executor(), [self = this->shared_from_this(), readsThen] {
            if (self->reads.load() != readsThen)
                return;
            self->reclaimed_ = true;
            self->closeSocket();
        });
    }

    void doClose()
    {
        if constexpr (Secure) {
            lowest().expires_after(server_.config.writeTimeout);
            stream_.async_shutdown([self = this->shared_from_this()](beast::error_code) {});
        } else {
            beast::error_code ignored;
            socket().shutdown(tcp::socket::shutdown_send, ignored);
        }
    }

    Impl& server_;
    Stream stream_;
    const Client client_;
    const unsigned short redirectTo_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    std::shared_ptr<Response> response_; // kept alive while it is written
    // Set from the end of a read until its answer is delivered: the only time a worker may
    // use the socket off the strand (deliver checks it, rather than trusting its callers).
    std::atomic<bool> handedOver_ { false };
    bool reclaimed_ = false; // closed to make room for a new client (strand only)
    // Where a connection goes once it answers in pieces, or streams events, and what they share.
    Response head_;
    std::optional<http::serializer<false, http::string_body>> headWriter_;
    std::optional<asio::steady_timer> deadline_;
    ChunkedAnswer<Connection> chunked_ { *this };
    StreamWriter<Connection> events_ { *this };
};

} // namespace webframework::detail
