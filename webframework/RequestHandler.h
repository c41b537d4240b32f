// What the server answers to one request, as a plain function of the server's state and the
// request: authentication, sessions, pages, events and assets. The socket side (HttpServer)
// only moves bytes: it answers at once what needs no page (answerWithoutPages) and hands the
// rest to a worker thread (answerWithPages).
#pragma once

#include "webframework/HttpTypes.h"
#include "webframework/LoginThrottle.h"
#include "webframework/ServerControllerBase.h"
#include "webframework/SessionDataBase.h"
#include "webframework/SessionList.h"

#include <optional>
#include <string>
#include <string_view>

namespace webframework {

class ServerControllerBase;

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

// Answers what needs no page and so never waits for the database: methods, cross-site
// refusals, refused and throttled logins, new sessions, assets, unknown paths, Log out's
// pages. Nothing when the request is for a session's page or event, for one of the
// application's services, opens one of its event streams, or carries credentials that only a
// page worker can check. Never throws.
std::optional<Response> answerWithoutPages(ServerState& state, const Request& request, const Client& client);
// A session's page or event, or a service's answer, for a request answerWithoutPages let
// through. Never throws: an unexpected failure becomes 500 and a line in the system log.
Response answerWithPages(ServerState& state, const Request& request, const Client& client);
// Whether the request's credentials can only be checked on a page worker (an account's
// password, a bearer token). The socket side checks those with refuseLoginOnWorker before it
// opens an event stream; answerWithPages checks them itself.
bool loginNeedsWorker(ServerState& state, const Request& request);
// The login of a request that opens an event stream: the refusal to send when its credentials
// admit nobody, else who they name. On a page worker when loginNeedsWorker said so, else on the
// socket's thread after answerWithoutPages let the request through. Never throws.
struct StreamLogin {
    std::optional<Response> refused;
    Identity identity;
};
StreamLogin streamLoginOnWorker(ServerState& state, const Request& request, const Client& client);
StreamLogin streamLoginQuick(ServerState& state, const Request& request, const Client& client);
// The scope an event stream's opener runs in: currentRequestOrigin() names its requester.
RequestOrigin originOf(const Identity& identity, const Client& client);
// Both, for callers without a socket side.
Response handleRequest(ServerState& state, const Request& request, const Client& client = {});

// The session id of a session URL ("/s/<id>/..."), for sending the request to its session's
// queue; nothing for other targets.
std::optional<std::string> sessionIdOfTarget(std::string_view target);

// The path of a session's page.
std::string sessionPath(std::string_view sessionId);

// A refusal the framework makes itself, in the form the target's client reads: under the
// controller's JSON paths (ServerControllerBase::addJsonPaths) {"error": error, "detail":
// detail} (plain texts of the framework's own, no escapes needed but for quotes), else a short
// HTML page with the detail.
Response refusal(const ServerControllerBase& controller, unsigned version, bool keepAlive, std::string_view target,
    boost::beast::http::status status, std::string_view error, std::string_view detail);
// The same where no controller is at hand yet: by the JSON paths of any controller.
Response refusal(unsigned version, bool keepAlive, std::string_view target, boost::beast::http::status status,
    std::string_view error, std::string_view detail);

} // namespace webframework
