// Runs a server as the system's service runs it (platform/ServiceProcess.h): ready once it
// listens, an orderly stop on a request to stop (SIGTERM or SIGINT; the service's stop
// control or Ctrl+C on Windows), and SIGHUP logged and ignored (the settings are read at
// start only).
#pragma once

#include <chrono>
#include <functional>

namespace webframework {

class HttpServer;

// Starts the server and serves until SIGTERM or SIGINT, then stops it. Returns the exit code
// (0). Throws what HttpServer::start throws when the server cannot listen. When page work is
// still running at the end of stopGrace, the process ends at once with exit code 0. stopping,
// when given, runs as soon as the stop is asked for, before the server stops: the program's
// own threads and waits end beside it. Whatever holds the stop up afterwards (stopping itself,
// or what the program does after the return), the process ends with exit code 0 two seconds
// after the grace, and the log names the part of the stop it was in (stopPart).
int serveUntilSignalled(
    HttpServer& server, std::chrono::milliseconds stopGrace, const std::function<void()>& stopping = {});

// The part of the stop under way, for the log of a stop that outlives its time: a text that
// lives as long as the program (a literal).
void stopPart(const char* part);

// Waits for the duration before the server exists (a start that must try again); SIGHUP is
// logged and ignored meanwhile. False when SIGTERM or SIGINT ended the wait: the program is
// asked to stop.
bool waitUnlessStopped(std::chrono::milliseconds duration);

} // namespace webframework
