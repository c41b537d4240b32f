// Runs a server in the foreground as a systemd service would: READY=1 once it listens (when
// NOTIFY_SOCKET is set), and an orderly stop on SIGTERM or SIGINT.
#pragma once

#include <chrono>

namespace webframework {

class HttpServer;

// Starts the server and serves until SIGTERM or SIGINT, then stops it. Returns the exit code
// (0). Throws what HttpServer::start throws when the server cannot listen. When page work is
// still running at the end of stopGrace, the process ends at once with exit code 0.
int serveUntilSignalled(HttpServer& server, std::chrono::milliseconds stopGrace);

} // namespace webframework
