/*
 * Builds HTTP responses and the JSON pieces that go into them. JSON, error and HTML answers all
 * pass through one helper that sets the common headers; an error is a JSON answer with a fixed
 * two-key body, and a wrong-method answer is an error with one more header. The person and actor
 * functions append to the caller's writer and return it, so that calls can be chained.
 */
#include "webserver/api/ApiAnswers.h"

#include "json/Json.h"

#include <boost/beast/http/field.hpp>

namespace http = boost::beast::http;

namespace webserver {

namespace {

// Everything from the program itself.
constexpr const char* kContentSecurityPolicy = "default-src 'self'; script-src 'self'; style-src 'self'; "
                                               "img-src 'self' data:; connect-src 'self'; form-action 'none'; "
                                               "frame-ancestors 'none'; base-uri 'none'";

webframework::Response answer(
    const webframework::Request& request, http::status status, const char* contentType, std::string body)
{
    webframework::Response response { status, request.version() };
    response.set(http::field::content_type, contentType);
    response.set(http::field::cache_control, "no-store");
    response.set("X-Content-Type-Options", "nosniff");
    response.keep_alive(request.keep_alive());
    response.body() = std::move(body);
    // Sets Content-Length from the body, so it must come after the body is in place.
    response.prepare_payload();
    return response;
}

} // namespace

json::Writer& personText(json::Writer& json, std::string_view name)
{
    // JSON text has to be UTF-8, so a name with other bytes goes through ansiText; a plain ASCII
    // name is valid UTF-8 and takes the first branch.
    return json::isUtf8(name) ? json.text(name) : json.ansiText(name);
}

json::Writer& actorJson(json::Writer& json, const labmodel::ActorRecord& actor)
{
    json.beginObject();
    json.key("kind").text(actor.kind);
    json.key("name");
    personText(json, actor.name);
    json.key("accountId");
    // An id of 0 or below counts as no account. The key is still written, with null, so a reader
    // finds the same keys for every actor; the token below follows the same rule.
    if (actor.accountId > 0)
        json.number(static_cast<long>(actor.accountId));
    else
        json.null();
    json.key("token");
    if (actor.tokenId > 0) {
        json.beginObject();
        json.key("id").number(static_cast<long>(actor.tokenId));
        json.key("name").text(actor.tokenName);
        json.endObject();
    } else {
        json.null();
    }
    json.key("text");
    personText(json, labmodel::actorText(actor));
    return json.endObject();
}

// The caller must have an object open: this adds two keys to it, the bare name under nameKey and
// the whole actor under "by".
json::Writer& actorKeys(json::Writer& json, std::string_view nameKey, const labmodel::ActorRecord& actor)
{
    json.key(nameKey);
    personText(json, actor.name);
    json.key("by");
    return actorJson(json, actor);
}

webframework::Response jsonAnswer(const webframework::Request& request, http::status status, std::string body)
{
    return answer(request, status, "application/json; charset=utf-8", std::move(body));
}

webframework::Response errorAnswer(
    const webframework::Request& request, http::status status, std::string_view error, std::string_view detail)
{
    json::Writer json;
    json.beginObject().key("error").text(error).key("detail").text(detail).endObject();
    return jsonAnswer(request, status, json.take());
}

webframework::Response wrongMethod(const webframework::Request& request, std::string_view allowed)
{
    webframework::Response response = errorAnswer(request, http::status::method_not_allowed, "method not allowed",
        "This resource answers " + std::string(allowed) + " only.");
    // HTTP requires Allow on a 405 answer. Setting it after the payload was prepared is fine, as
    // the body and its length stay the same.
    response.set(http::field::allow, std::string(allowed));
    return response;
}

webframework::Response pageAnswer(const webframework::Request& request, http::status status, std::string html)
{
    webframework::Response response = answer(request, status, "text/html; charset=utf-8", std::move(html));
    response.set("Content-Security-Policy", kContentSecurityPolicy);
    return response;
}

} // namespace webserver
