// What the server answers to one request, as a plain function of the server's state and the
// request: authentication, sessions, pages, events and assets. The socket side (HttpServer)
// only moves bytes: it answers at once what needs no page (answerWithoutPages) and hands the
// rest to a worker thread (answerWithPages).
#pragma once

#include "webframework/LoginThrottle.h"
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

// Everything the request handler works on: the application's controller, the sessions and
// the count of failed logins.
class ServerState {
public:
    explicit ServerState(ServerControllerBase& controller, SessionList::Now now = &SessionList::Clock::now);
    ServerState(const ServerState&) = delete;
    ServerState& operator=(const ServerState&) = delete;

    ServerControllerBase& controller() { return controller_; }
    SessionList& sessions() { return sessions_; }
    LoginThrottle& logins() { return logins_; }

private:
    ServerControllerBase& controller_;
    SessionList sessions_;
    LoginThrottle logins_;
};

// Who sent a request, as the socket side knows it.
struct Client {
    std::string address; // the peer's IP address; empty when there is no socket (tests)
};

// Answers what needs no page and so never waits for the database: methods, cross-site
// refusals, refused and throttled logins, new sessions, assets, unknown paths. Nothing when
// the request is for a session's page or event. Never throws.
std::optional<Response> answerWithoutPages(ServerState& state, const Request& request, const Client& client);
// A session's page or event, for a request answerWithoutPages let through. Never throws: an
// unexpected failure becomes 500 and a line in the system log.
Response answerWithPages(ServerState& state, const Request& request);
// Both, for callers without a socket side.
Response handleRequest(ServerState& state, const Request& request, const Client& client = {});

// The session id of a session URL ("/s/<id>/..."), for sending the request to its session's
// queue; nothing for other targets.
std::optional<std::string> sessionIdOfTarget(std::string_view target);

// The path of a session's page.
std::string sessionPath(std::string_view sessionId);

} // namespace webframework
