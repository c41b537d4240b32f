#include "webframework/HttpServer.h"

#include "platform/OpenFiles.h"
#include "platform/SystemLog.h"
#include "webframework/AddressGroup.h"
#include "webframework/HttpServerImpl.h"
#include "webframework/RequestHandler.h"
#include "webframework/Session.h"
#include "webframework/TlsContext.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/error.hpp>

#include <algorithm>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace asio = boost::asio;
namespace beast = boost::beast;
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

// Connections beyond the cap while idle ones close to make room for them: few, and well within
// the descriptors kept beside the connections.
constexpr std::size_t kReclaimsUnderway = 16;

} // namespace

using detail::Delivery;
using detail::IdleConnection;
using Impl = HttpServer::Impl;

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
        detail::startPlainConnection(std::move(socket), *this, std::move(address), httpsPort);
    } else if (tls) {
        detail::startTlsConnection(std::move(socket), *this, std::move(address));
    } else {
        detail::startPlainConnection(std::move(socket), *this, std::move(address), 0);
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

void HttpServer::Impl::dropQueuedRequests()
{
    for (const auto& session : state.sessions().all())
        session->queue().clear();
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
