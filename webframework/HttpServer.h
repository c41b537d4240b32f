// The socket side of the server: Boost.Beast HTTP/1.1 with keep-alive on a few I/O threads,
// over TLS when the configuration names a certificate, and a WorkerPool that runs the page
// work, one request of a session at a time. The I/O threads answer what needs no page
// themselves and never run page work, so a blocked handler stalls nothing but its session.
#pragma once

#include "webframework/ServerConfig.h"

#include <chrono>
#include <memory>
#include <stdexcept>

namespace webframework {

class ServerState;

class ListenError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class HttpServer {
public:
    HttpServer(ServerState& state, const ServerConfig& config);
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;
    // Stops first when still running, and waits for page work that outlived the stop's grace:
    // that work uses the server's state and connections, so they must not go before it.
    ~HttpServer();

    // Binds and listens on config.listenAddress and config.port, then serves on its own
    // threads. Throws ListenError when an address cannot be bound, and std::runtime_error when
    // HTTPS cannot be set up (TlsContext.h).
    void start();
    // The port it listens on (the system's choice when config.port was 0).
    unsigned short port() const;
    // Stops accepting, drops every connection and waits up to grace for page work still
    // running. False when some was still running at the deadline; the destructor then waits
    // for it (a process that cannot wait ends itself instead).
    bool stop(std::chrono::milliseconds grace);

    struct Impl; // the sockets, threads and pool

private:
    std::unique_ptr<Impl> impl_;
};

} // namespace webframework
