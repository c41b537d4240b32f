// A client that sends bytes exactly as given, not as a well-behaved HTTP library would, and
// reads back everything the server answers until it closes the connection: for malformed,
// cut-off and pipelined requests, and for checking that no response arrives half-written.
#pragma once

#include <boost/beast/http.hpp>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace robustness {

namespace http = boost::beast::http;
using Response = http::response<http::string_body>;

struct Exchange {
    std::string received; // every byte the server sent
    bool closedByServer = false; // the server closed (or reset) the connection
    bool timedOut = false; // neither closed nor answered within the wait
};

// Connects to 127.0.0.1:port, sends the bytes (closing the sending side afterwards when
// halfClose is set) and reads until the server closes, until `responses` whole responses have
// arrived (a kept-alive connection stays open after them), or until wait passes without a byte.
Exchange sendRaw(unsigned short port, const std::string& bytes, bool halfClose = false,
    std::size_t responses = SIZE_MAX, std::chrono::milliseconds wait = std::chrono::seconds(20));

// The responses in the bytes, in order. complete is false when bytes follow the last whole
// response: an answer cut off in the middle.
struct Responses {
    std::vector<Response> responses;
    bool complete = true;
};
Responses parseResponses(const std::string& bytes);

// "Authorization: Basic ..." header line (with CR LF) for the user and password.
std::string authorizationLine(const std::string& userAndPassword);

// A POST of a form body to target, as the page's script sends it.
std::string formPost(const std::string& target, const std::string& body, const std::string& extraHeaders);

} // namespace robustness
