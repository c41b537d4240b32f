// The routes of a service, declared once: a table of {method, pattern, right, handler}. From
// it follow the answers no handler writes: 404 for a path no pattern matches, 405 with the
// methods that the path's patterns answer (in the table's order) as Allow, and 403 for a
// requester that the right's rule in labmodel (Rights.h) refuses. 401 comes before any of
// them: the framework's login admits nobody it cannot name.
//
// A pattern is a path whose segments are literal or a parameter: {slot} (a device, 1 to 8) or
// {name} (a percent-encoded name of an account or a token).
#pragma once

#include "webframework/HttpTypes.h"

#include <boost/beast/http/verb.hpp>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace webserver {

// Which of labmodel's rules a route's requester must pass before its handler runs.
enum class Right {
    watch, // anyone the login admitted
    administer, // labmodel::administerRefusal
    // The handler asks labmodel itself, since the refusal depends on what is asked: Pause and
    // Stop (LabCommands: operateRefusal, the signature), the tokens (tokenRefusal, mayManageToken).
    handler,
};

// One request as a route's handler gets it: the path's parameters taken out.
struct Call {
    const webframework::Request& request;
    const webframework::Client& client;
    int slot = 0; // {slot}
    std::string name; // {name}, decoded
};

template <typename Service> struct Route {
    boost::beast::http::verb method;
    std::string_view pattern;
    Right right;
    webframework::Response (Service::*handler)(const Call&);
};

// A route's method and pattern, for what needs no handler (matching, the API's documents).
struct RouteKey {
    boost::beast::http::verb method;
    std::string_view pattern;
    Right right;
};

// The answer of a table to a request: the route whose pattern and method match, with the
// path's parameters; else the refusal to send (404 or 405).
struct RouteMatch {
    std::optional<std::size_t> route;
    std::optional<webframework::Response> refusal;
    int slot = 0;
    std::string name;
};
RouteMatch matchRoute(std::span<const RouteKey> keys, const webframework::Request& request);

webframework::Response notFoundAnswer(const webframework::Request& request);

// The refusal of a route's right, empty when the requester passes it.
std::string rightRefusal(Right right);

// The path of a request's target, without its query.
std::string_view pathOf(const webframework::Request& request);

template <typename Service> std::vector<RouteKey> keysOf(std::span<const Route<Service>> table)
{
    std::vector<RouteKey> keys;
    for (const auto& route : table)
        keys.push_back({ route.method, route.pattern, route.right });
    return keys;
}

// Answers a request by the table. pageRefusal: the form of the right's 403 on a path outside
// the JSON API (a page that a browser opened); null where every route is under /api/.
template <typename Service>
webframework::Response answerByRoutes(std::span<const Route<Service>> table, Service& service,
    const webframework::Request& request, const webframework::Client& client,
    webframework::Response (*pageRefusal)(const webframework::Request&, const std::string&) = nullptr);

webframework::Response rightRefused(const webframework::Request& request, std::string_view pattern,
    const std::string& refusal, webframework::Response (*pageRefusal)(const webframework::Request&, const std::string&));

template <typename Service>
webframework::Response answerByRoutes(std::span<const Route<Service>> table, Service& service,
    const webframework::Request& request, const webframework::Client& client,
    webframework::Response (*pageRefusal)(const webframework::Request&, const std::string&))
{
    const std::vector<RouteKey> keys = keysOf(table);
    RouteMatch match = matchRoute(keys, request);
    if (!match.route)
        return std::move(*match.refusal);
    const Route<Service>& route = table[*match.route];
    if (!route.handler) // answered elsewhere (an event stream)
        return notFoundAnswer(request);
    if (const std::string refusal = rightRefusal(route.right); !refusal.empty())
        return rightRefused(request, route.pattern, refusal, pageRefusal);
    return (service.*route.handler)(Call { request, client, match.slot, std::move(match.name) });
}

} // namespace webserver
