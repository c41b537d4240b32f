#include "webframework/HttpServer.h"

#include "platform/SystemLog.h"
#include "webframework/RequestHandler.h"
#include "webframework/SerialQueue.h"
#include "webframework/Session.h"
#include "webframework/WorkerPool.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <atomic>
#include <future>
#include <optional>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace webframework {

namespace {
class Connection;

// Descriptors the server needs besides its connections: a database file per page worker and
// stand-in, the listening socket, logs, the event loop.
std::size_t descriptorsBesideConnections(const ServerConfig& config)
{
    return config.threadPoolSize + WorkerPool::kDefaultMaxStandIns + 64;
}

// Raises the soft limit on open files as far as the connection cap needs (a service starts
// with 1024), and returns the connections that then fit.
std::size_t fitConnections(const ServerConfig& config)
{
    const std::size_t beside = descriptorsBesideConnections(config);
    rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return config.maxConnections;
    const rlim_t wanted = static_cast<rlim_t>(config.maxConnections + beside);
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, limit.rlim_max);
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= wanted)
        return config.maxConnections;
    const std::size_t available = static_cast<std::size_t>(limit.rlim_cur);
    const std::size_t fit = available > beside + 16 ? available - beside : 16;
    platform::logError("only " + std::to_string(available) + " open files allowed: at most " + std::to_string(fit)
        + " connections instead of " + std::to_string(config.maxConnections));
    return fit;
}
} // namespace

struct HttpServer::Impl {
    Impl(ServerState& serverState, const ServerConfig& serverConfig)
        : state(serverState)
        , config(serverConfig)
        , pool(std::max<std::size_t>(1, serverConfig.threadPoolSize))
    {
    }

    void listen();
    void doAccept();
    void onAccept(beast::error_code ec, tcp::socket socket);
    void scheduleSweep();
    void dispatch(std::shared_ptr<Request> request, std::shared_ptr<Connection> connection);

    ServerState& state;
    const ServerConfig config;
    std::size_t maxConnections = config.maxConnections; // what the open-file limit allows of it
    std::atomic<std::size_t> openConnections { 0 }; // outlives ioc: connections count down in it
    asio::io_context ioc;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
    tcp::acceptor acceptor { ioc };
    asio::steady_timer acceptRetry { ioc };
    asio::steady_timer sweeper { ioc };
    std::vector<std::thread> ioThreads;
    WorkerPool pool; // destroyed before everything above: its jobs use it
    SerialQueue::Poster poster = [this](SerialQueue::Job job) { pool.post(std::move(job)); };
    // Waits for the pool's threads once a stop has begun; owned here, so that whoever destroys
    // the server waits for the page work still running instead of leaving it this state.
    std::thread joiner;
    bool started = false;
    bool stopped = false;

    // Once the pool's threads have ended: the requests still waiting in a session's queue hold
    // their connections, whose sockets and counts belong to this server. They go now, not
    // later with the sessions, which may outlive it.
    void dropQueuedRequests()
    {
        for (const auto& session : state.sessions().all())
            session->queue().clear();
    }
};

namespace {

// An answer and the state of its writing, which may begin on a worker and end on the I/O thread.
struct Outgoing {
    explicit Outgoing(Response&& response)
        : message(std::move(response))
    {
    }
    Response message;
    http::serializer<false, http::string_body> serializer { message };
};

// One client connection: reads a request, hands it to the pool, writes the answer, and
// reads the next one while the client keeps the connection alive.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(tcp::socket&& socket, HttpServer::Impl& server)
        : server_(server)
        , stream_(std::move(socket))
    {
        ++server_.openConnections;
    }
    ~Connection() { --server_.openConnections; }

    void start()
    {
        // Writes from workers must never wait for a slow client (see deliver); Asio's own
        // reads and writes work on non-blocking sockets anyway.
        beast::error_code ignored;
        stream_.socket().non_blocking(true, ignored);
        asio::dispatch(stream_.get_executor(), beast::bind_front_handler(&Connection::doRead, shared_from_this()));
    }

    // Called on a worker thread with the answer to the request handed over. Until the next
    // read starts, nothing else of this connection is under way, so the worker writes the
    // answer itself, as far as the socket takes it without waiting, and starts the next read.
    // The I/O thread is woken only for the rest of an answer that a slow client does not take
    // at once, and when the next request comes: a wake-up of another thread costs more than
    // the write.
    void deliver(Response response)
    {
        auto outgoing = std::make_shared<Outgoing>(std::move(response));
        if (!handedOver_.exchange(false, std::memory_order_acq_rel)) {
            // Writing here would race the I/O thread: the answer takes the strand instead.
            platform::logError("an answer came for a connection that was not waiting for one");
            asio::post(stream_.get_executor(), [self = shared_from_this(), outgoing] { self->finishWrite(outgoing); });
            return;
        }
        beast::error_code ec;
        while (!ec && !outgoing->serializer.is_done())
            http::write_some(stream_.socket(), outgoing->serializer, ec);
        if (ec == asio::error::would_block) {
            asio::post(stream_.get_executor(), [self = shared_from_this(), outgoing] { self->finishWrite(outgoing); });
            return;
        }
        if (!ec)
            afterWrite(outgoing->message.need_eof());
        // Otherwise the client has gone: the socket closes with the last reference.
    }

private:
    void doRead()
    {
        parser_.emplace();
        parser_->header_limit(static_cast<std::uint32_t>(server_.config.maxHeaderBytes));
        parser_->body_limit(server_.config.maxBodyBytes);
        // One deadline for the whole request, the wait for it included: a client that trickles
        // bytes or keeps an idle connection open is dropped when it passes.
        stream_.expires_after(server_.config.readTimeout);
        http::async_read(
            stream_, buffer_, *parser_, beast::bind_front_handler(&Connection::onRead, shared_from_this()));
    }

    void onRead(beast::error_code ec, std::size_t)
    {
        if (ec == http::error::end_of_stream || ec == http::error::partial_message)
            return doClose();
        if (ec == http::error::header_limit)
            return refuse(http::status::request_header_fields_too_large, "Request header too large");
        if (ec == http::error::body_limit)
            return refuse(http::status::payload_too_large, "Request body too large");
        if (ec && ec.category() == beast::http::make_error_code(http::error::bad_target).category())
            return refuse(http::status::bad_request, "Malformed request");
        if (ec)
            return; // time-out, reset: the socket closes with the last reference
        stream_.expires_never(); // page work may take its time; the write sets its own deadline
        handedOver_.store(true, std::memory_order_release);
        server_.dispatch(std::make_shared<Request>(parser_->release()), shared_from_this());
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
        response_ = std::move(response);
        stream_.expires_after(server_.config.writeTimeout);
        http::async_write(stream_, *response_,
            beast::bind_front_handler(&Connection::onWrite, shared_from_this(), response_->need_eof()));
    }

    void onWrite(bool close, beast::error_code ec, std::size_t)
    {
        response_.reset();
        if (!ec)
            afterWrite(close);
    }

    // The rest of an answer, on the I/O thread, within the write time-out.
    void finishWrite(std::shared_ptr<Outgoing> outgoing)
    {
        stream_.expires_after(server_.config.writeTimeout);
        http::async_write(
            stream_, outgoing->serializer, [self = shared_from_this(), outgoing](beast::error_code ec, std::size_t) {
                if (!ec)
                    self->afterWrite(outgoing->message.need_eof());
            });
    }

    void afterWrite(bool close)
    {
        if (close)
            return doClose();
        doRead();
    }

    void doClose()
    {
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    }

    HttpServer::Impl& server_;
    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    std::shared_ptr<Response> response_; // kept alive while it is written
    // Set from the end of a read until its answer is delivered: the only time a worker may
    // use the socket off the strand (deliver checks it, rather than trusting its callers).
    std::atomic<bool> handedOver_ { false };
};

} // namespace

void HttpServer::Impl::listen()
{
    tcp::endpoint endpoint;
    const auto port = static_cast<unsigned short>(config.port);
    if (config.listenAddress.empty()) {
        endpoint = tcp::endpoint(tcp::v6(), port);
        beast::error_code ec;
        acceptor.open(endpoint.protocol(), ec);
        if (ec) { // no IPv6 on this machine
            endpoint = tcp::endpoint(tcp::v4(), port);
            acceptor.open(endpoint.protocol());
        } else {
            acceptor.set_option(asio::ip::v6_only(false));
        }
    } else {
        endpoint = tcp::endpoint(asio::ip::make_address(config.listenAddress), port);
        acceptor.open(endpoint.protocol());
    }
    acceptor.set_option(asio::socket_base::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen(asio::socket_base::max_listen_connections);
}

void HttpServer::Impl::doAccept()
{
    acceptor.async_accept(asio::make_strand(ioc), beast::bind_front_handler(&Impl::onAccept, this));
}

void HttpServer::Impl::onAccept(beast::error_code ec, tcp::socket socket)
{
    if (ec == asio::error::operation_aborted)
        return;
    if (ec) {
        // Out of descriptors, for instance: try again shortly instead of spinning.
        platform::logError("accept failed: " + ec.message());
        acceptRetry.expires_after(std::chrono::milliseconds(200));
        acceptRetry.async_wait([this](beast::error_code waitError) {
            if (!waitError)
                doAccept();
        });
        return;
    }
    if (openConnections.load() >= maxConnections) {
        beast::error_code ignored;
        socket.close(ignored);
    } else {
        std::make_shared<Connection>(std::move(socket), *this)->start();
    }
    doAccept();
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

void HttpServer::Impl::dispatch(std::shared_ptr<Request> request, std::shared_ptr<Connection> connection)
{
    SerialQueue::Job job = [this, request, connection] { connection->deliver(handleRequest(state, *request)); };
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
    impl_->maxConnections = fitConnections(impl_->config);
    impl_->listen();
    impl_->work.emplace(impl_->ioc.get_executor());
    impl_->doAccept();
    impl_->scheduleSweep();
    for (std::size_t i = 0; i < std::max<std::size_t>(1, impl_->config.ioThreads); ++i)
        impl_->ioThreads.emplace_back([this] { impl_->ioc.run(); });
    impl_->started = true;
}

unsigned short HttpServer::port() const
{
    beast::error_code ec;
    const auto endpoint = impl_->acceptor.local_endpoint(ec);
    return ec ? 0 : endpoint.port();
}

bool HttpServer::stop(std::chrono::milliseconds grace)
{
    Impl& impl = *impl_;
    if (impl.stopped)
        return true;
    impl.stopped = true;
    impl.work.reset();
    impl.ioc.stop();
    for (auto& thread : impl.ioThreads)
        thread.join();
    beast::error_code ignored;
    impl.acceptor.close(ignored);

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
