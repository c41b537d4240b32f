// What the server answers to one request, as a plain function of the server's state and the
// request: authentication, sessions, pages, events and assets. The socket side (HttpServer)
// only moves bytes and calls handleRequest on a worker thread.
#pragma once

#include "webframework/SessionList.h"

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace webframework {

class ServerControllerBase;

using Request = boost::beast::http::request<boost::beast::http::string_body>;
using Response = boost::beast::http::response<boost::beast::http::string_body>;

// Everything the request handler works on: the application's controller and the sessions.
class ServerState {
public:
    explicit ServerState(ServerControllerBase& controller, SessionList::Now now = &SessionList::Clock::now);
    ServerState(const ServerState&) = delete;
    ServerState& operator=(const ServerState&) = delete;

    ServerControllerBase& controller() { return controller_; }
    SessionList& sessions() { return sessions_; }

private:
    ServerControllerBase& controller_;
    SessionList sessions_;
};

// Never throws: an unexpected failure becomes 500 and a line in the system log.
Response handleRequest(ServerState& state, const Request& request);

// The session id of a session URL ("/s/<id>/..."), for sending the request to its session's
// queue; nothing for other targets.
std::optional<std::string> sessionIdOfTarget(std::string_view target);

// The path of a session's page.
std::string sessionPath(std::string_view sessionId);

} // namespace webframework
