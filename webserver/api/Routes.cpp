/*
 * Turns a request's path and method into a row of a route table, or into the refusal to send in
 * its place. Path and patterns are cut at their slashes and compared segment by segment, with
 * {slot} and {name} parsed on the way; the row's index and parameters go back to answerByRoutes,
 * which then asks rightRefusal and has rightRefused word a 403. Nothing is kept between requests.
 * The segments are views into the request and the table, so both must outlive the matching.
 */
#include "webserver/api/Routes.h"

#include "json/Json.h"
#include "labmodel/Rights.h"
#include "webframework/FormData.h"
#include "webserver/SessionData.h"
#include "webserver/api/ApiAnswers.h"

#include <boost/beast/http/status.hpp>

#include <algorithm>
#include <charconv>

namespace http = boost::beast::http;

namespace webserver {

namespace {

// "/api/v1/me" gives "", "api", "v1" and "me". A trailing slash adds an empty last segment, so
// "/api/v1/me/" has five segments and does not match the pattern of four.
std::vector<std::string_view> segmentsOf(std::string_view path)
{
    std::vector<std::string_view> segments;
    std::size_t start = 0;
    while (true) {
        const auto slash = path.find('/', start);
        segments.push_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        if (slash == std::string_view::npos)
            return segments;
        start = slash + 1;
    }
}

// The slot of a path's device part ("3"), or nothing for anything but 1 to 8.
std::optional<int> slotOf(std::string_view text)
{
    // The whole text must be the number: "3x" leaves end before the x and is refused, as are "9"
    // and a number too large for an int. "03" passes as 3.
    int slot = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), slot);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || slot < 1 || slot > 8)
        return std::nullopt;
    return slot;
}

// %XX in a name of the path, decoded; nothing for a malformed escape or an empty name.
std::optional<std::string> nameOf(std::string_view text)
{
    // The path is split before this decoding, so an escaped slash stays inside its name and does
    // not start a new segment.
    return text.empty() ? std::nullopt : webframework::decodePathSegment(text);
}

// A device part that names none of the devices: said so whatever follows it.
webframework::Response noSuchDevice(const webframework::Request& request, std::string_view part)
{
    return errorAnswer(request, http::status::not_found, "no such device",
        json::fromWindows1252(part.empty() ? std::string("Name a device: they are numbered 1 to 8.")
                                           : "The devices are numbered 1 to 8: " + std::string(part) + " is none of them."));
}

} // namespace

webframework::Response notFoundAnswer(const webframework::Request& request)
{
    return errorAnswer(request, http::status::not_found, "not found", "There is no such resource.");
}

std::string_view pathOf(const webframework::Request& request)
{
    const std::string_view target(request.target().data(), request.target().size());
    return target.substr(0, target.find('?'));
}

RouteMatch matchRoute(std::span<const RouteKey> keys, const webframework::Request& request)
{
    const std::vector<std::string_view> path = segmentsOf(pathOf(request));
    // The first bad device part is only remembered, since a later row may still match the path.
    std::optional<webframework::Response> badSlot;
    std::vector<std::string_view> allowed; // the methods of the patterns that match, in the table's order
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const std::vector<std::string_view> pattern = segmentsOf(keys[i].pattern);
        RouteMatch match;
        bool matches = true;
        // The lengths are compared after this loop, not before, so that a bad device part is
        // noticed even in a path that is longer or shorter than the pattern.
        for (std::size_t s = 0; s < pattern.size() && matches; ++s) {
            if (s >= path.size()) {
                matches = false;
            } else if (pattern[s] == "{slot}") {
                const auto slot = slotOf(path[s]);
                if (!slot && !badSlot)
                    badSlot = noSuchDevice(request, path[s]);
                matches = slot.has_value();
                match.slot = slot.value_or(0);
            } else if (pattern[s] == "{name}") {
                auto name = nameOf(path[s]);
                matches = name.has_value();
                match.name = std::move(name).value_or("");
            } else {
                matches = pattern[s] == path[s];
            }
        }
        if (!matches || pattern.size() != path.size())
            continue;
        // The first row that fits in path and method wins. Rows that fit in path alone add their
        // method to the Allow list, once each.
        if (keys[i].method == request.method()) {
            match.route = i;
            return match;
        }
        const auto name = http::to_string(keys[i].method);
        const std::string_view method(name.data(), name.size());
        if (std::find(allowed.begin(), allowed.end(), method) == allowed.end())
            allowed.push_back(method);
    }
    std::string allow;
    for (const std::string_view method : allowed)
        allow += (allow.empty() ? "" : ", ") + std::string(method);
    RouteMatch refused;
    // A path that some pattern matches gets 405 even if another pattern found its device part bad;
    // the device's 404 comes next, the general 404 last.
    refused.refusal = !allow.empty() ? wrongMethod(request, allow)
        : badSlot                      ? std::move(*badSlot)
                                       : notFoundAnswer(request);
    return refused;
}

std::string rightRefusal(Right right)
{
    // An empty text lets the handler run. For Right::handler it therefore means that nothing has
    // been decided yet: the handler must ask itself.
    switch (right) {
    case Right::administer:
        return labmodel::administerRefusal(requesterOfRequest("api"));
    case Right::watch:
    case Right::handler:
        break;
    }
    return {};
}

webframework::Response rightRefused(const webframework::Request& request, std::string_view pattern,
    const std::string& refusal, webframework::Response (*pageRefusal)(const webframework::Request&, const std::string&))
{
    // The route's pattern decides the form, not the path as sent. Without a pageRefusal the answer
    // is the JSON 403 for any pattern.
    if (pageRefusal && !pattern.starts_with(kApiPrefix))
        return pageRefusal(request, refusal);
    return errorAnswer(request, http::status::forbidden, "not allowed", refusal);
}

} // namespace webserver
