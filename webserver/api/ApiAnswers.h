// The forms every answer of the API and of the server's added pages (the overview, the
// administration page) takes: JSON no cache keeps, refusals as {"error", "detail"}, and pages
// whose scripts and styles come from the program only.
#pragma once

#include "labmodel/Rights.h"
#include "webframework/HttpTypes.h"

#include <boost/beast/http/status.hpp>

#include <string>
#include <string_view>

namespace json {
class Writer;
}

namespace webserver {

// Where the JSON API's paths begin: the framework's own refusals there are JSON too.
inline constexpr std::string_view kApiPrefix = "/api/";

// A person's name: the settings login names a user of the lab's settings row, in the lab's
// code page; the accounts' names and the programs' are UTF-8 already.
json::Writer& personText(json::Writer& json, std::string_view name);
// Who asked, as the trails show it: {"kind", "name", "accountId", "token": {"id", "name"}},
// the ids null where there are none.
json::Writer& actorJson(json::Writer& json, const labmodel::ActorRecord& actor);
// Who asked, as an entry of either trail names them: the name under nameKey, then "by", the
// actor as above.
json::Writer& actorKeys(json::Writer& json, std::string_view nameKey, const labmodel::ActorRecord& actor);

// JSON that no cache keeps and no browser sniffs.
webframework::Response jsonAnswer(
    const webframework::Request& request, boost::beast::http::status status, std::string body);
// {"error": what went wrong, "detail": why, in words a person can act on}; both UTF-8.
webframework::Response errorAnswer(const webframework::Request& request, boost::beast::http::status status,
    std::string_view error, std::string_view detail);
// 405 with the methods the resource answers ("GET", "POST").
webframework::Response wrongMethod(const webframework::Request& request, std::string_view allowed);
// One of the server's added pages (UTF-8 HTML): not kept, not framed, scripts and styles from
// the program only.
webframework::Response pageAnswer(
    const webframework::Request& request, boost::beast::http::status status, std::string html);

} // namespace webserver
