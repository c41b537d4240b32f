// The settings of one web application's HTTP server: what the controller's resource fixes
// (name, port, session time-out, thread pool) and the limits that keep slow or hostile
// clients from starving the server.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace webframework {

struct ServerConfig {
    std::string appName; // authentication realm and service name, set by the application
    std::string description; // the service's description text
    std::string productName; // over the heading of the server's own pages (session ended, errors)
    // Addresses separated by commas or blanks, all on the same port; empty: every interface,
    // IPv6 and IPv4 alike.
    std::string listenAddress;
    unsigned port = 80; // 0 lets the system choose (tests)
    std::chrono::seconds sessionTimeout { 60 * 60 }; // inactivity that ends a session
    std::size_t threadPoolSize = 32; // threads that run page work
    // Threads that only move bytes. Workers write their answers themselves, so one keeps up;
    // a second would mostly wake the first.
    std::size_t ioThreads = 1;
    // A busy lab keeps ten thousand sessions and about as many connections; an idle session
    // holds some 10 KiB, a kept-alive connection a few.
    std::size_t maxSessions = 20000; // a new session beyond this evicts the longest idle one
    std::size_t maxConnections = 20000; // connections beyond this are closed at once
    std::size_t maxConnectionsPerAddress = 64; // from one client address, beyond this closed at once
    std::size_t maxHeaderBytes = 8 * 1024; // larger request heads get 431
    std::size_t maxBodyBytes = 64 * 1024; // larger bodies get 413
    std::chrono::seconds readTimeout { 15 }; // for a whole request, and for an idle kept-alive connection
    // At the connection cap, a connection without a whole first request this long after it came
    // makes room for a new client first (a browser sends its request at once).
    std::chrono::milliseconds firstRequestGrace { 3000 };
    std::chrono::seconds writeTimeout { 30 }; // for a whole response
    // HTTPS: with both PEM files set, the port speaks TLS only (see TlsContext.h).
    std::string certificateFile;
    std::string privateKeyFile;
    std::string privateKeyPassphraseFile; // the key's pass phrase, when it has one: the file's first line
    unsigned redirectPort = 0; // with HTTPS, a plain HTTP port that only redirects to it; 0: none
};

} // namespace webframework
