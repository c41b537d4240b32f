// The socket side of HttpServer as its connections see it: the server's listeners, caps,
// idle lists and worker pool (HttpServer::Impl), and what a connection offers them back
// (Delivery, IdleConnection). Shared by HttpServer.cpp and the two kinds of connection,
// PlainConnection.cpp and TlsConnection.cpp, which are compiled apart: each instantiates
// Beast's HTTP over its own stream, the largest part of the server's compile. Nothing outside
// the server includes this.
#pragma once

#include "webframework/BodyWriter.h"
#include "webframework/HttpServer.h"
#include "webframework/HttpTypes.h"
#include "webframework/SerialQueue.h"
#include "webframework/WorkerPool.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace webframework {

class ServerState;

namespace detail {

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

// A connection that streams events, as the outbox hands them over: on the I/O thread.
class EventQueue {
public:
    virtual ~EventQueue() = default;
    virtual void queueEvent(std::shared_ptr<const std::string> text) = 0;
};

// The events sent to the streams from any thread, handed to their connections on the I/O
// thread in one go: one event for ten thousand streams is one handler and one lock there, not
// a handler, an allocation and a wake-up of the thread for each stream.
class StreamOutbox {
public:
    explicit StreamOutbox(boost::asio::io_context& ioc)
        : ioc_(ioc)
    {
    }
    void add(std::shared_ptr<EventQueue> queue, std::shared_ptr<const std::string> text)
    {
        {
            std::lock_guard lock(mutex_);
            items_.emplace_back(std::move(queue), std::move(text));
            if (posted_)
                return;
            posted_ = true;
        }
        boost::asio::post(ioc_, [this] { drain(); });
    }

private:
    void drain()
    {
        std::vector<std::pair<std::shared_ptr<EventQueue>, std::shared_ptr<const std::string>>> items;
        {
            std::lock_guard lock(mutex_);
            items.swap(items_);
            posted_ = false;
        }
        for (auto& [queue, text] : items)
            queue->queueEvent(std::move(text));
    }

    boost::asio::io_context& ioc_;
    std::mutex mutex_;
    std::vector<std::pair<std::shared_ptr<EventQueue>, std::shared_ptr<const std::string>>> items_;
    bool posted_ = false;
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

} // namespace detail

struct HttpServer::Impl {
    // One listening socket: for the pages, or (beside HTTPS) only to send clients to it.
    struct Listener {
        Listener(boost::asio::io_context& ioc, bool redirecting)
            : acceptor(ioc)
            , retry(ioc)
            , redirectOnly(redirecting)
        {
        }
        boost::asio::ip::tcp::acceptor acceptor;
        boost::asio::steady_timer retry; // after a failed accept
        bool redirectOnly;
    };

    Impl(ServerState& serverState, const ServerConfig& serverConfig)
        : state(serverState)
        , config(serverConfig)
        , pool(std::max<std::size_t>(1, serverConfig.threadPoolSize))
    {
    }

    void listen();
    Listener& openListener(const boost::asio::ip::tcp::endpoint& endpoint, bool redirectOnly);
    void doAccept(Listener& listener);
    void onAccept(Listener& listener, boost::system::error_code ec, boost::asio::ip::tcp::socket socket);
    void scheduleSweep();
    void dispatch(std::shared_ptr<Request> request, std::shared_ptr<detail::Delivery> connection, const Client& client);

    // Kept-alive connections waiting for a request (see IdleConnection), the longest idle first.
    // Lists the connection as idle unless it has read a request since it had reads.
    void keepIdle(const std::shared_ptr<detail::IdleConnection>& connection, std::uint64_t reads);
    // The connection has read a request (counted) or is going (not).
    void leaveIdle(detail::IdleConnection& connection, bool readOne);
    // Lists a new connection as waiting for its first request.
    void keepWaiting(const std::shared_ptr<detail::IdleConnection>& connection);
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
    void dropQueuedRequests();

    ServerState& state;
    const ServerConfig config;
    std::size_t maxConnections = config.maxConnections; // what the open-file limit allows of it
    std::atomic<std::size_t> openConnections { 0 }; // outlives ioc: connections count down in it
    std::mutex addressesMutex; // guards perAddress
    std::unordered_map<std::string, std::size_t> perAddress; // open connections by client (addressGroup)
    std::unique_ptr<boost::asio::ssl::context> tls; // set when the server speaks HTTPS
    std::mutex idleMutex; // guards idle and every connection's IdleConnection members
    std::list<detail::IdleConnection*> idle;
    std::list<detail::IdleConnection*> waiting; // connections without a whole first request, oldest first
    boost::asio::io_context ioc;
    detail::StreamOutbox outbox { ioc }; // the connections are served on ioc's one thread
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work;
    std::vector<std::unique_ptr<Listener>> listeners;
    boost::asio::steady_timer sweeper { ioc };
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

namespace detail {

// Starts serving a connection the server has accepted and admitted: plain HTTP, or TLS with
// the server's context. redirectTo is the HTTPS port every request is sent on to, for a
// connection of the redirect listener; 0 for one that serves the pages.
void startPlainConnection(
    boost::asio::ip::tcp::socket&& socket, HttpServer::Impl& server, std::string address, unsigned short redirectTo);
void startTlsConnection(boost::asio::ip::tcp::socket&& socket, HttpServer::Impl& server, std::string address);

} // namespace detail

} // namespace webframework
