// The messages of the server and who sent them, shared by the request handler, the socket side
// and the application's own services.
#pragma once

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <string>

namespace webframework {

using Request = boost::beast::http::request<boost::beast::http::string_body>;
using Response = boost::beast::http::response<boost::beast::http::string_body>;

class BodyWriter;

// Who sent a request, as the socket side knows it, and where a long answer may go in pieces.
struct Client {
    std::string address; // the peer's IP address; empty when there is no socket (tests)
    BodyWriter* body = nullptr; // for a service's answer in pieces; null without a socket
};

} // namespace webframework
