// The forms every answer of the API and of the server's added pages (the overview, the
// administration page) takes: JSON no cache keeps, refusals as {"error", "detail"}, and pages
// whose scripts and styles come from the program only.
#pragma once

#include "webframework/HttpTypes.h"

#include <boost/beast/http/status.hpp>

#include <string>
#include <string_view>

namespace webserver {

// JSON that no cache keeps and no browser sniffs.
webframework::Response jsonAnswer(
    const webframework::Request& request, boost::beast::http::status status, std::string body);
// {"error": what went wrong, "detail": why, in words a person can act on}; both UTF-8.
webframework::Response errorAnswer(const webframework::Request& request, boost::beast::http::status status,
    std::string_view error, std::string_view detail);
// 405 with the methods the resource answers ("GET", "POST").
webframework::Response wrongMethod(const webframework::Request& request, const char* allowed);
// One of the server's added pages (UTF-8 HTML): not kept, not framed, scripts and styles from
// the program only.
webframework::Response pageAnswer(
    const webframework::Request& request, boost::beast::http::status status, std::string html);

} // namespace webserver
