// One client connection of HttpServer, for a stream type: reads requests, answers them (at
// once, or through the worker pool), writes answers in pieces and event streams. A template
// over plain TCP and TLS, instantiated once each in PlainConnection.cpp and TlsConnection.cpp;
// nothing else includes this.
#pragma once

#include "webframework/EventStream.h"
#include "webframework/HttpServerImpl.h"
#include "webframework/RequestHandler.h"
#include "webframework/ServerControllerBase.h"

#include "platform/SystemLog.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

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

// The most an event stream keeps for a client that does not read: beyond it the client is
// dropped (it reconnects and gets the whole picture again) rather than buffered without bound.
// One event alone may be larger: it is one whole picture, not a backlog.
constexpr std::size_t kStreamBacklog = 64 * 1024;

// The application's handle of an event stream: it hands what is sent to the server's outbox,
// which gives it to the connection on its strand, and tells once the connection has gone.
template <typename Connection> class StreamOutlet final : public EventStream {
public:
    explicit StreamOutlet(const std::shared_ptr<Connection>& connection)
        : connection_(connection)
    {
    }
    using EventStream::send;
    bool send(std::shared_ptr<const std::string> text) override
    {
        if (ended_.load(std::memory_order_acquire))
            return false;
        const auto connection = connection_.lock();
        if (!connection)
            return false;
        connection->outbox().add(connection, std::move(text));
        return true;
    }
    bool open() const override { return !ended_.load(std::memory_order_acquire) && !connection_.expired(); }
    void end() { ended_.store(true, std::memory_order_release); }

private:
    std::weak_ptr<Connection> connection_;
    std::atomic<bool> ended_ { false };
};

// One client connection: reads a request, answers it at once when it needs no page, else hands
// it to the pool and writes the answer; then reads the next one while the client keeps the
// connection alive. Secure is whether the stream is TLS.
template <bool Secure>
class Connection : public Delivery,
                   public IdleConnection,
                   public EventQueue,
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

    // ---- an answer in pieces: a worker's service adds them, the strand writes them ----

    BodyWriter& body() override { return body_; }

    void beginBody(Response head)
    {
        {
            std::lock_guard lock(bodyMutex_);
            bodyBegun_ = true;
            bodyWriting_ = true; // until the head is out
        }
        head.chunked(true);
        head.keep_alive(false);
        head.body().clear();
        markSecure(head);
        post([self = this->shared_from_this(), head = std::move(head)]() mutable {
            self->head_ = std::move(head);
            self->headWriter_.emplace(self->head_);
            self->deadline_.emplace(self->stream_.get_executor());
            self->armBodyDeadline();
            http::async_write_header(
                self->stream_, *self->headWriter_, [self](beast::error_code ec, std::size_t) {
                    self->deadline_->cancel();
                    self->headWriter_.reset();
                    self->head_ = Response();
                    if (ec)
                        return self->failBody();
                    self->writeBodyNext();
                });
        });
    }

    bool writeBody(std::string piece)
    {
        std::unique_lock lock(bodyMutex_);
        // Waiting for the client is a wait of page work: the pool serves others meanwhile. A
        // server that stops writes no more.
        const BlockingScope waiting;
        while (!bodyTaken_.wait_for(lock, std::chrono::milliseconds(200),
            [this] { return bodyEnded_ || bodyBytes_ < BodyWriter::kBuffer || server_.stopping; })) { }
        if (bodyEnded_ || server_.stopping)
            return false;
        bodyBytes_ += piece.size();
        bodyPending_.push_back(std::move(piece));
        if (!bodyWriting_) {
            bodyWriting_ = true;
            post([self = this->shared_from_this()] { self->writeBodyNext(); });
        }
        return true;
    }

    bool endBody() override
    {
        std::lock_guard lock(bodyMutex_);
        if (!bodyBegun_)
            return false;
        bodyFinishing_ = true;
        if (!bodyWriting_) {
            bodyWriting_ = true;
            post([self = this->shared_from_this()] { self->writeBodyNext(); });
        }
        return true;
    }

    void writeBodyNext()
    {
        std::unique_lock lock(bodyMutex_);
        if (bodyEnded_)
            return;
        if (bodyPending_.empty()) {
            bodyWriting_ = false;
            if (!bodyFinishing_)
                return;
            bodyEnded_ = true;
            lock.unlock();
            armBodyDeadline();
            asio::async_write(stream_, http::make_chunk_last(), [self = this->shared_from_this()](beast::error_code, std::size_t) {
                self->deadline_->cancel();
                self->closeSocket();
            });
            return;
        }
        bodySending_.assign(std::make_move_iterator(bodyPending_.begin()), std::make_move_iterator(bodyPending_.end()));
        bodyPending_.clear();
        lock.unlock();
        std::vector<asio::const_buffer> buffers;
        std::size_t bytes = 0;
        for (const auto& piece : bodySending_) {
            buffers.emplace_back(piece.data(), piece.size());
            bytes += piece.size();
        }
        armBodyDeadline();
        asio::async_write(stream_, http::make_chunk(buffers),
            [self = this->shared_from_this(), bytes](beast::error_code ec, std::size_t) {
                self->deadline_->cancel();
                std::vector<std::string>().swap(self->bodySending_);
                {
                    std::lock_guard taken(self->bodyMutex_);
                    self->bodyBytes_ -= bytes;
                }
                self->bodyTaken_.notify_all();
                if (ec)
                    return self->failBody();
                self->writeBodyNext();
            });
    }

    // A client that does not take a piece within the write time-out ends the answer.
    void armBodyDeadline()
    {
        deadline_->expires_after(server_.config.writeTimeout);
        deadline_->async_wait([self = this->shared_from_this()](beast::error_code ec) {
            if (!ec)
                self->failBody();
        });
    }

    void failBody()
    {
        {
            std::lock_guard lock(bodyMutex_);
            bodyEnded_ = true;
            bodyPending_.clear();
        }
        bodyTaken_.notify_all();
        closeSocket();
    }

    // ---- an event stream, on the connection's strand ----

    template <typename Work> void post(Work&& work) { asio::post(stream_.get_executor(), std::forward<Work>(work)); }

    StreamOutbox& outbox() { return server_.outbox; }

    void queueEvent(std::shared_ptr<const std::string> text) override
    {
        if (streamEnded_)
            return;
        // A client that falls behind is dropped; one event larger than the backlog alone is not
        // falling behind, and goes out.
        if (!pending_.empty() && pendingBytes_ + text->size() > kStreamBacklog)
            return endStream();
        pendingBytes_ += text->size();
        pending_.push_back(std::move(text));
        if (!writing_)
            writeNext();
    }

private:
    static Stream makeStream(tcp::socket&& socket, Impl& server)
    {
        if constexpr (Secure)
            return Stream(std::move(socket), *server.tls);
        else
            return Stream(std::move(socket));
    }

    tcp::socket& socket() { return beast::get_lowest_layer(stream_).socket(); }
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
        auto outlet = std::make_shared<StreamOutlet<Connection>>(this->shared_from_this());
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
        outlet_ = outlet;
        // Nothing more is read from this client: what its request needed goes.
        parser_.reset();
        buffer_ = beast::flat_buffer();
        lowest().expires_never(); // the stream's writes keep their own deadline
        deadline_.emplace(stream_.get_executor());
        head.chunked(true);
        head.body().clear();
        markSecure(head);
        head_ = std::move(head);
        headWriter_.emplace(head_);
        writing_ = true;
        armDeadline();
        http::async_write_header(
            stream_, *headWriter_, [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                self->headWriter_.reset();
                self->head_ = Response();
                if (ec)
                    return self->endStream();
                self->watchClient();
                self->writeNext();
            });
    }

    // A client of a stream sends nothing more: anything it sends, or its closing, ends it.
    void watchClient()
    {
        socket().async_wait(
            tcp::socket::wait_read, [self = this->shared_from_this()](beast::error_code) { self->endStream(); });
    }

    void writeNext()
    {
        if (streamEnded_ || pending_.empty()) {
            writing_ = false;
            return;
        }
        // Everything queued goes out as one chunk, its texts written from where they are.
        writing_ = true;
        sending_.assign(std::make_move_iterator(pending_.begin()), std::make_move_iterator(pending_.end()));
        pending_.clear();
        pendingBytes_ = 0;
        std::vector<asio::const_buffer> buffers;
        buffers.reserve(sending_.size());
        for (const auto& text : sending_)
            buffers.emplace_back(text->data(), text->size());
        armDeadline();
        asio::async_write(
            stream_, http::make_chunk(buffers), [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                // A stream keeps no buffer between events.
                std::vector<std::shared_ptr<const std::string>>().swap(self->sending_);
                if (ec)
                    return self->endStream();
                self->writeNext();
            });
    }

    // A write that the client does not take within the write time-out ends the stream. The
    // timer is left running across writes and looks at the write under way when it expires:
    // a cancel and a new wait for every event would cost two handlers and the timer queue's
    // work on each of ten thousand streams for one change of the lab.
    void armDeadline()
    {
        writeBegan_ = std::chrono::steady_clock::now();
        if (!deadlineArmed_)
            waitForDeadline(server_.config.writeTimeout);
    }

    void waitForDeadline(std::chrono::steady_clock::duration after)
    {
        deadlineArmed_ = true;
        deadline_->expires_after(after);
        deadline_->async_wait([self = this->shared_from_this()](beast::error_code ec) {
            self->deadlineArmed_ = false;
            if (ec || self->streamEnded_ || !self->writing_)
                return;
            const auto taken = std::chrono::steady_clock::now() - self->writeBegan_;
            if (taken >= self->server_.config.writeTimeout)
                return self->endStream();
            self->waitForDeadline(self->server_.config.writeTimeout - taken);
        });
    }

    void endStream()
    {
        if (streamEnded_)
            return;
        streamEnded_ = true;
        if (outlet_)
            outlet_->end();
        if (deadline_)
            deadline_->cancel(); // its wait holds the connection
        std::deque<std::shared_ptr<const std::string>>().swap(pending_);
        pendingBytes_ = 0;
        closeSocket();
    }

    void closeSocket()
    {
        beast::error_code ignored;
        socket().shutdown(tcp::socket::shutdown_both, ignored);
        socket().close(ignored);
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

    // Every answer of an HTTPS server tells browsers to come back by HTTPS only.
    static void markSecure(Response& response)
    {
        if constexpr (Secure)
            response.set(http::field::strict_transport_security, "max-age=31536000");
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
    // An event stream's state, touched on the strand only.
    std::shared_ptr<StreamOutlet<Connection>> outlet_; // set while the connection streams
    Response head_;
    std::optional<http::serializer<false, http::string_body>> headWriter_;
    std::optional<asio::steady_timer> deadline_;
    bool deadlineArmed_ = false; // the stream's deadline waits
    std::chrono::steady_clock::time_point writeBegan_; // of the stream's write under way
    std::deque<std::shared_ptr<const std::string>> pending_; // events not yet written
    std::size_t pendingBytes_ = 0;
    std::vector<std::shared_ptr<const std::string>> sending_; // the chunk being written
    bool writing_ = false;
    bool streamEnded_ = false;
    bool reclaimed_ = false; // closed to make room for a new client (strand only)

    // An answer in pieces (BodyWriter): the worker adds pieces under bodyMutex_, the strand
    // writes them; the head's writer and the deadline above serve it too.
    class Body final : public BodyWriter {
    public:
        explicit Body(Connection& connection)
            : connection_(connection)
        {
        }
        void begin(Response head) override { connection_.beginBody(std::move(head)); }
        bool write(std::string piece) override { return connection_.writeBody(std::move(piece)); }

    private:
        Connection& connection_;
    };
    Body body_ { *this };
    std::mutex bodyMutex_; // guards the body's members below
    std::condition_variable bodyTaken_; // the client took a piece, or the body ended
    std::deque<std::string> bodyPending_; // pieces not yet written
    std::vector<std::string> bodySending_; // the chunk being written (strand only)
    std::size_t bodyBytes_ = 0; // pending and being written
    bool bodyBegun_ = false;
    bool bodyWriting_ = false; // the head or a chunk is being written, or a write is posted
    bool bodyFinishing_ = false; // the service has ended: the last chunk follows the pending ones
    bool bodyEnded_ = false; // the client went, or the whole body is out
};

} // namespace webframework::detail
