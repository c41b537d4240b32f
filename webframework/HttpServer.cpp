#include "webframework/HttpServer.h"

#include "platform/OpenFiles.h"
#include "platform/SystemLog.h"
#include "webframework/AddressGroup.h"
#include "webframework/BodyWriter.h"
#include "webframework/EventStream.h"
#include "webframework/RequestHandler.h"
#include "webframework/SerialQueue.h"
#include "webframework/ServerControllerBase.h"
#include "webframework/Session.h"
#include "webframework/TlsContext.h"
#include "webframework/WorkerPool.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace webframework {

namespace {

// Descriptors the server needs besides its connections: a database file per page worker and
// stand-in, the listening sockets, logs, the event loop.
std::size_t descriptorsBesideConnections(const ServerConfig& config)
{
    return config.threadPoolSize + WorkerPool::kDefaultMaxStandIns + 64;
}

// Raises the soft limit on open files as far as the connection cap needs (a service starts
// with 1024), and returns the connections that then fit: never more than the configured cap.
std::size_t fitConnections(const ServerConfig& config)
{
    const std::size_t beside = descriptorsBesideConnections(config);
    const std::size_t wanted = config.maxConnections + beside;
    const auto allowed = platform::raiseOpenFileLimit(wanted);
    if (!allowed || *allowed >= wanted)
        return config.maxConnections;
    const std::size_t available = *allowed;
    // The files kept beside the connections are a generous reserve: a limit that leaves none
    // for connections still lets a few in.
    const std::size_t fit = std::min(config.maxConnections, available > beside + 16 ? available - beside : 16);
    // Not an error: the server runs, with a lower cap than asked for. A note, only when it is lower.
    if (fit < config.maxConnections)
        platform::logInfo("only " + std::to_string(available) + " open files allowed: at most " + std::to_string(fit)
            + " connections instead of " + std::to_string(config.maxConnections));
    return fit;
}

// The addresses of the listen setting: separated by commas or blanks; none is every interface.
std::vector<std::string> listenAddresses(const std::string& setting)
{
    std::vector<std::string> addresses;
    std::string current;
    for (char c : setting + ",") {
        if (c == ',' || c == ' ' || c == '\t') {
            if (!current.empty())
                addresses.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    return addresses;
}

// A client's address as the login throttle and the per-address cap count it: an IPv4 client
// of a dual-stack socket by its IPv4 address.
std::string addressText(const tcp::endpoint& endpoint)
{
    asio::ip::address address = endpoint.address();
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    return address.to_string();
}

// Connections of the server as the worker pool sees them: a place to deliver an answer.
class Delivery {
public:
    virtual ~Delivery() = default;
    // Called on a worker thread with the answer to the request handed over.
    virtual void deliver(Response response) = 0;
    // Where the worker's service may send its answer in pieces instead.
    virtual BodyWriter& body() = 0;
    // After the service: true when it sent its answer through body(), whose end then goes out
    // (the worker delivers nothing more).
    virtual bool endBody() = 0;
};

// A connection as the connection cap sees it: one kept alive after an answer, waiting for its
// client's next request, may be closed to make room for a new client. Its browser opens
// another when it next asks, as after any idle close. So may one that has not brought its first
// request whole within a few seconds of connecting: a real browser sends it at once.
class IdleConnection {
public:
    virtual ~IdleConnection() = default;
    // Closes the connection, on its own strand, unless it has read a request since it was
    // found idle after reads requests.
    virtual void reclaim(std::uint64_t reads) = 0;
    // The connection, or nothing once its destruction has begun.
    virtual std::shared_ptr<IdleConnection> share() = 0;

    // Requests read so far: counted under the server's idleMutex, read without it.
    std::atomic<std::uint64_t> reads { 0 };
    // Guarded by the server's idleMutex. A connection leaves the idle list before anything of
    // it is destroyed, so the list's pointers are good while the mutex is held.
    std::optional<std::list<IdleConnection*>::iterator> idleEntry; // in the server's idle list
    std::optional<std::list<IdleConnection*>::iterator> waitingEntry; // in its list of first requests
    std::chrono::steady_clock::time_point connectedAt; // when it was accepted
};

} // namespace

struct HttpServer::Impl {
    // One listening socket: for the pages, or (beside HTTPS) only to send clients to it.
    struct Listener {
        Listener(asio::io_context& ioc, bool redirecting)
            : acceptor(ioc)
            , retry(ioc)
            , redirectOnly(redirecting)
        {
        }
        tcp::acceptor acceptor;
        asio::steady_timer retry; // after a failed accept
        bool redirectOnly;
    };

    Impl(ServerState& serverState, const ServerConfig& serverConfig)
        : state(serverState)
        , config(serverConfig)
        , pool(std::max<std::size_t>(1, serverConfig.threadPoolSize))
    {
    }

    void listen();
    Listener& openListener(const tcp::endpoint& endpoint, bool redirectOnly);
    void doAccept(Listener& listener);
    void onAccept(Listener& listener, beast::error_code ec, tcp::socket socket);
    void scheduleSweep();
    void dispatch(std::shared_ptr<Request> request, std::shared_ptr<Delivery> connection, const Client& client);

    // Kept-alive connections waiting for a request (see IdleConnection), the longest idle first.
    // Lists the connection as idle unless it has read a request since it had reads.
    void keepIdle(const std::shared_ptr<IdleConnection>& connection, std::uint64_t reads);
    // The connection has read a request (counted) or is going (not).
    void leaveIdle(IdleConnection& connection, bool readOne);
    // Lists a new connection as waiting for its first request.
    void keepWaiting(const std::shared_ptr<IdleConnection>& connection);
    // At the cap: closes a connection to make room, the oldest of those still waiting for
    // their first request after the config's firstRequestGrace, else the longest idle; false
    // when there is none.
    bool reclaimIdle();

    // Counts a new connection from the address; false when the address has its cap already.
    bool admit(const std::string& address);
    void release(const std::string& address);

    // Once the pool's threads have ended: the requests still waiting in a session's queue hold
    // their connections, whose sockets and counts belong to this server. They go now, not
    // later with the sessions, which may outlive it.
    void dropQueuedRequests()
    {
        for (const auto& session : state.sessions().all())
            session->queue().clear();
    }

    ServerState& state;
    const ServerConfig config;
    std::size_t maxConnections = config.maxConnections; // what the open-file limit allows of it
    std::atomic<std::size_t> openConnections { 0 }; // outlives ioc: connections count down in it
    std::mutex addressesMutex; // guards perAddress
    std::unordered_map<std::string, std::size_t> perAddress; // open connections by client (addressGroup)
    std::unique_ptr<asio::ssl::context> tls; // set when the server speaks HTTPS
    std::mutex idleMutex; // guards idle and every connection's IdleConnection members
    std::list<IdleConnection*> idle;
    std::list<IdleConnection*> waiting; // connections without a whole first request, oldest first
    asio::io_context ioc;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
    std::vector<std::unique_ptr<Listener>> listeners;
    asio::steady_timer sweeper { ioc };
    std::vector<std::thread> ioThreads;
    WorkerPool pool; // destroyed before everything above: its jobs use it
    SerialQueue::Poster poster = [this](SerialQueue::Job job) { pool.post(std::move(job)); };
    // Waits for the pool's threads once a stop has begun; owned here, so that whoever destroys
    // the server waits for the page work still running instead of leaving it this state.
    std::thread joiner;
    bool started = false;
    bool stopped = false;
    std::atomic<bool> stopping { false }; // set first in stop(): answers in pieces end
};

namespace {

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

constexpr bool kPlain = false;
constexpr bool kTls = true;

// The most an event stream keeps for a client that does not read: beyond it the client is
// dropped (it reconnects and gets the whole picture again) rather than buffered without bound.
// One event alone may be larger: it is one whole picture, not a backlog.
constexpr std::size_t kStreamBacklog = 64 * 1024;

// Connections beyond the cap while idle ones close to make room for them: few, and well within
// the descriptors kept beside the connections.
constexpr std::size_t kReclaimsUnderway = 16;

// The application's handle of an event stream: it posts what is sent to the connection's
// strand, and tells once the connection has gone.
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
        connection->post([connection, text = std::move(text)]() mutable { connection->queueEvent(std::move(text)); });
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
class Connection : public Delivery, public IdleConnection, public std::enable_shared_from_this<Connection<Secure>> {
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

    void queueEvent(std::shared_ptr<const std::string> text)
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
        if (opener)
            return openStream(*opener, *request);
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
            auto refused = refuseLoginOnWorker(self->server_.state, *request, self->client_);
            self->post([self, opener, request, refused = std::move(refused)]() mutable {
                if (refused)
                    return self->doWrite(std::make_shared<Response>(std::move(*refused)));
                self->openStream(*opener, *request);
            });
        });
    }

    void openStream(const ServerControllerBase::StreamOpener& opener, const Request& request)
    {
        auto outlet = std::make_shared<StreamOutlet<Connection>>(this->shared_from_this());
        Response head = opener(request, outlet);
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
                self->deadline_->cancel();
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
                self->deadline_->cancel();
                // A stream keeps no buffer between events.
                std::vector<std::shared_ptr<const std::string>>().swap(self->sending_);
                if (ec)
                    return self->endStream();
                self->writeNext();
            });
    }

    // A write that the client does not take within the write time-out ends the stream.
    void armDeadline()
    {
        deadline_->expires_after(server_.config.writeTimeout);
        deadline_->async_wait([self = this->shared_from_this()](beast::error_code ec) {
            if (!ec)
                self->endStream();
        });
    }

    void endStream()
    {
        if (streamEnded_)
            return;
        streamEnded_ = true;
        if (outlet_)
            outlet_->end();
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

} // namespace

Impl::Listener& HttpServer::Impl::openListener(const tcp::endpoint& endpoint, bool redirectOnly)
{
    auto listener = std::make_unique<Listener>(ioc, redirectOnly);
    tcp::acceptor& acceptor = listener->acceptor;
    acceptor.open(endpoint.protocol());
    if (endpoint.address().is_v6() && endpoint.address().is_unspecified())
        acceptor.set_option(asio::ip::v6_only(false)); // every interface, IPv4 too
    acceptor.set_option(asio::socket_base::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen(asio::socket_base::max_listen_connections);
    listeners.push_back(std::move(listener));
    return *listeners.back();
}

void HttpServer::Impl::listen()
{
    // Every address listens on the same port: the system's choice for the first when the port
    // is 0.
    auto port = static_cast<unsigned short>(config.port);
    const auto addresses = listenAddresses(config.listenAddress);
    if (addresses.empty()) {
        try {
            openListener(tcp::endpoint(tcp::v6(), port), false);
        } catch (const boost::system::system_error&) {
            listeners.clear(); // no IPv6 on this machine
            openListener(tcp::endpoint(tcp::v4(), port), false);
        }
    }
    for (const std::string& address : addresses) {
        Listener& listener = openListener(tcp::endpoint(asio::ip::make_address(address), port), false);
        port = listener.acceptor.local_endpoint().port();
    }
    if (tls && config.redirectPort != 0) {
        const std::size_t pages = listeners.size();
        for (std::size_t i = 0; i < pages; ++i) {
            const tcp::endpoint endpoint = listeners[i]->acceptor.local_endpoint();
            openListener(tcp::endpoint(endpoint.address(), static_cast<unsigned short>(config.redirectPort)), true);
        }
    }
}

void HttpServer::Impl::doAccept(Listener& listener)
{
    listener.acceptor.async_accept(asio::make_strand(ioc),
        [this, &listener](beast::error_code ec, tcp::socket socket) { onAccept(listener, ec, std::move(socket)); });
}

bool HttpServer::Impl::admit(const std::string& address)
{
    std::lock_guard lock(addressesMutex);
    std::size_t& open = perAddress[addressGroup(address)];
    if (open >= config.maxConnectionsPerAddress)
        return false;
    ++open;
    return true;
}

void HttpServer::Impl::release(const std::string& address)
{
    std::lock_guard lock(addressesMutex);
    const auto found = perAddress.find(addressGroup(address));
    if (found != perAddress.end() && --found->second == 0)
        perAddress.erase(found);
}

void HttpServer::Impl::keepIdle(const std::shared_ptr<IdleConnection>& connection, std::uint64_t reads)
{
    std::lock_guard lock(idleMutex);
    if (connection->reads == reads && !connection->idleEntry)
        connection->idleEntry = idle.insert(idle.end(), connection.get());
}

void HttpServer::Impl::keepWaiting(const std::shared_ptr<IdleConnection>& connection)
{
    std::lock_guard lock(idleMutex);
    connection->connectedAt = std::chrono::steady_clock::now();
    if (connection->reads == 0 && !connection->waitingEntry)
        connection->waitingEntry = waiting.insert(waiting.end(), connection.get());
}

void HttpServer::Impl::leaveIdle(IdleConnection& connection, bool readOne)
{
    std::lock_guard lock(idleMutex);
    if (readOne)
        ++connection.reads;
    if (connection.idleEntry) {
        idle.erase(*connection.idleEntry);
        connection.idleEntry.reset();
    }
    if (connection.waitingEntry) {
        waiting.erase(*connection.waitingEntry);
        connection.waitingEntry.reset();
    }
}

bool HttpServer::Impl::reclaimIdle()
{
    std::shared_ptr<IdleConnection> oldest;
    std::uint64_t reads = 0;
    {
        std::lock_guard lock(idleMutex);
        // First a connection that has kept its place for a while without bringing a request.
        const auto late = std::chrono::steady_clock::now() - config.firstRequestGrace;
        while (!oldest && !waiting.empty() && waiting.front()->connectedAt <= late) {
            IdleConnection* first = waiting.front();
            waiting.pop_front();
            first->waitingEntry.reset();
            oldest = first->share();
            reads = first->reads;
        }
        while (!oldest && !idle.empty()) {
            IdleConnection* first = idle.front();
            idle.pop_front();
            first->idleEntry.reset();
            oldest = first->share();
            reads = first->reads;
        }
    }
    if (!oldest)
        return false;
    oldest->reclaim(reads);
    return true;
}

void HttpServer::Impl::onAccept(Listener& listener, beast::error_code ec, tcp::socket socket)
{
    if (ec == asio::error::operation_aborted)
        return;
    if (ec) {
        // Out of descriptors, for instance: try again shortly instead of spinning.
        platform::logError("accept failed: " + ec.message());
        listener.retry.expires_after(std::chrono::milliseconds(200));
        listener.retry.async_wait([this, &listener](beast::error_code waitError) {
            if (!waitError)
                doAccept(listener);
        });
        return;
    }
    beast::error_code peerError;
    const tcp::endpoint peer = socket.remote_endpoint(peerError);
    std::string address = peerError ? std::string() : addressText(peer);
    // One client's connections are capped apart from everyone's, so that a host that holds
    // many open cannot take every place. At the overall cap the longest idle kept-alive
    // connection makes room, while the ones being closed for it stay few.
    bool admitted = !peerError && admit(address);
    if (const std::size_t open = openConnections.load(); admitted && open >= maxConnections) {
        admitted = open < maxConnections + kReclaimsUnderway && reclaimIdle();
        if (!admitted)
            release(address);
    }
    if (!admitted) {
        beast::error_code ignored;
        socket.close(ignored);
    } else if (listener.redirectOnly) {
        const auto httpsPort = listeners.front()->acceptor.local_endpoint().port();
        std::make_shared<Connection<kPlain>>(std::move(socket), *this, std::move(address), httpsPort)->start();
    } else if (tls) {
        std::make_shared<Connection<kTls>>(std::move(socket), *this, std::move(address), 0)->start();
    } else {
        std::make_shared<Connection<kPlain>>(std::move(socket), *this, std::move(address), 0)->start();
    }
    doAccept(listener);
}

void HttpServer::Impl::scheduleSweep()
{
    const auto interval = std::clamp<std::chrono::steady_clock::duration>(
        config.sessionTimeout / 4, std::chrono::seconds(1), std::chrono::seconds(60));
    sweeper.expires_after(interval);
    sweeper.async_wait([this](beast::error_code ec) {
        if (ec)
            return;
        // Ended sessions are destroyed on the pool: page destructors may touch the database.
        pool.post([this] { const auto expired = state.sessions().removeExpired(); });
        scheduleSweep();
    });
}

void HttpServer::Impl::dispatch(
    std::shared_ptr<Request> request, std::shared_ptr<Delivery> connection, const Client& client)
{
    SerialQueue::Job job = [this, request, connection, client] {
        Client withBody = client;
        withBody.body = &connection->body();
        Response answer = answerWithPages(state, *request, withBody);
        if (!connection->endBody())
            connection->deliver(std::move(answer));
    };
    if (const auto id = sessionIdOfTarget(std::string_view(request->target().data(), request->target().size()))) {
        if (auto session = state.sessions().peek(*id)) {
            session->queue().post(poster, std::move(job), session);
            return;
        }
    }
    pool.post(std::move(job));
}

HttpServer::HttpServer(ServerState& state, const ServerConfig& config)
    : impl_(std::make_unique<Impl>(state, config))
{
}

HttpServer::~HttpServer()
{
    if (impl_->started && !impl_->stopped)
        stop(std::chrono::seconds(5));
    if (impl_->joiner.joinable()) {
        impl_->joiner.join();
        impl_->dropQueuedRequests();
    }
}

void HttpServer::start()
{
    if (!impl_->config.certificateFile.empty() || !impl_->config.privateKeyFile.empty())
        impl_->tls = makeTlsContext(
            impl_->config.certificateFile, impl_->config.privateKeyFile, impl_->config.privateKeyPassphraseFile);
    impl_->maxConnections = fitConnections(impl_->config);
    try {
        impl_->listen();
    } catch (const boost::system::system_error& e) {
        throw ListenError(e.what());
    }
    impl_->work.emplace(impl_->ioc.get_executor());
    for (const auto& listener : impl_->listeners)
        impl_->doAccept(*listener);
    impl_->scheduleSweep();
    for (std::size_t i = 0; i < std::max<std::size_t>(1, impl_->config.ioThreads); ++i)
        impl_->ioThreads.emplace_back([this] { impl_->ioc.run(); });
    impl_->started = true;
}

unsigned short HttpServer::port() const
{
    if (impl_->listeners.empty())
        return 0;
    beast::error_code ec;
    const auto endpoint = impl_->listeners.front()->acceptor.local_endpoint(ec);
    return ec ? 0 : endpoint.port();
}

bool HttpServer::stop(std::chrono::milliseconds grace)
{
    Impl& impl = *impl_;
    if (impl.stopped)
        return true;
    impl.stopped = true;
    impl.stopping = true;
    impl.work.reset();
    impl.ioc.stop();
    for (auto& thread : impl.ioThreads)
        thread.join();
    for (const auto& listener : impl.listeners) {
        beast::error_code ignored;
        listener->acceptor.close(ignored);
    }

    impl.pool.stop(); // page work not yet started is dropped, page waits end
    std::promise<void> joined;
    auto done = joined.get_future();
    impl.joiner = std::thread([&impl, promise = std::move(joined)]() mutable {
        impl.pool.join();
        promise.set_value();
    });
    if (done.wait_for(grace) != std::future_status::ready)
        return false; // the destructor finishes the stop
    impl.joiner.join();
    impl.dropQueuedRequests();
    return true;
}

} // namespace webframework
