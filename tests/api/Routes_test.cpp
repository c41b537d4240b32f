// The services' route tables: the same routes as the OpenAPI document the server serves, both
// ways; and what a table answers by itself (404, 405 with Allow, the path's parameters).
#include "webframework/Assets.h"
#include "webserver/api/LabApi.h"
#include "webserver/api/PeopleApi.h"
#include "webserver/api/TrailApi.h"

#include <boost/beast/http/verb.hpp>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace http = boost::beast::http;

namespace {

using Key = std::pair<std::string, std::string>; // method (lower case, as the document has it), path

// The method and path of every operation of an OpenAPI document's "paths".
std::set<Key> documentedOperations(std::string_view text)
{
    // A small scan for brackets and keys, not a full JSON parser; it needs well-formed JSON with
    // balanced brackets. For {"paths":{"/me":{"get":{ the stack grows to "", "paths", "/me",
    // "get": the third key sets the path, the fourth adds the pair get and /me.
    std::set<Key> operations;
    std::vector<std::string> keys; // the open objects' keys, outermost first
    // The last string followed by a colon, kept until its value opens a bracket or a comma ends
    // it.
    std::string pendingKey;
    std::string path;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Strings are read whole, so brackets, commas and colons inside a description do not
        // disturb the nesting.
        if (c == '"') {
            std::string value;
            // A backslash takes the next character as it is, so an escaped quote does not end the
            // string. The loop stops on the closing quote, which the outer loop then steps over.
            for (++i; i < text.size() && text[i] != '"'; ++i)
                value += text[i] == '\\' ? text[++i] : text[i];
            std::size_t next = i + 1;
            while (next < text.size() && std::isspace(static_cast<unsigned char>(text[next])))
                ++next;
            // Only a key has a colon after it; a string value leaves the pending key alone.
            if (next < text.size() && text[next] == ':')
                pendingKey = value;
        } else if (c == '{' || c == '[') {
            // Emptied as it is taken, so the document's outer object and the elements of an array
            // go on the stack under an empty key and cannot pass for a path or a method.
            keys.push_back(std::exchange(pendingKey, {}));
            if (keys.size() == 3 && keys[1] == "paths")
                path = keys[2];
            static const std::set<std::string> methods { "get", "post", "put", "delete", "patch" };
            // A path may also hold keys such as "parameters" at this depth; the set of methods
            // keeps them out.
            if (keys.size() == 4 && keys[1] == "paths" && methods.contains(keys[3]))
                operations.insert({ keys[3], path });
        } else if (c == '}' || c == ']') {
            keys.pop_back();
        } else if (c == ',') {
            // The value was a plain one and opened nothing, so its key must not stick to the next
            // bracket.
            pendingKey.clear();
        }
    }
    return operations;
}

template <typename Service> void addRoutes(std::set<Key>& into)
{
    for (const auto& route : Service::routes()) {
        constexpr std::string_view kBase = "/api/v1";
        // With the slash added, "/api/v1" matches as a whole segment only, not "/api/v10".
        if (!route.pattern.starts_with(std::string(kBase) + "/"))
            continue; // a page (the overview, the administration page), not the API
        std::string method(http::to_string(route.method));
        // Beast spells the methods in capitals, the document in small letters. The cast to
        // unsigned char keeps tolower defined for a negative char.
        for (char& c : method)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // "/api/v1/devices/{slot}" becomes "/devices/{slot}": the braces stay, so a parameter must
        // have the same name in the table and in the document.
        into.insert({ method, std::string(route.pattern.substr(kBase.size())) });
    }
}

TEST(RoutesTest, TheTablesHoldTheOperationsOfTheOpenApiDocumentAndNoOthers)
{
    const webframework::Asset* document = webframework::findAsset("openapi.json");
    // Checked before the pointer is used in the next line.
    ASSERT_NE(document, nullptr);
    const std::set<Key> documented = documentedOperations(document->data);
    std::set<Key> routed;
    addRoutes<webserver::LabApi>(routed);
    addRoutes<webserver::PeopleApi>(routed);
    addRoutes<webserver::TrailApi>(routed);
    // Without it, a scan that found nothing would let the first loop pass without a single check.
    ASSERT_FALSE(documented.empty());
    for (const auto& [method, path] : documented)
        EXPECT_TRUE(routed.contains({ method, path })) << method << " " << path << " is documented but has no route";
    for (const auto& [method, path] : routed)
        EXPECT_TRUE(documented.contains({ method, path })) << method << " " << path << " has a route but is not documented";
}

// A service of the test's own, whose handlers say which route they are and what they got.
struct Echo {
    // The body is route, slot and name with a space between. A path with no parameters gives slot
    // 0 and an empty name, hence "list 0 " with its space at the end.
    webframework::Response answer(const char* route, const webserver::Call& call)
    {
        webframework::Response response { http::status::ok, 11 };
        response.body() = std::string(route) + " " + std::to_string(call.slot) + " " + call.name;
        return response;
    }
    webframework::Response list(const webserver::Call& call) { return answer("list", call); }
    webframework::Response add(const webserver::Call& call) { return answer("add", call); }
    webframework::Response device(const webserver::Call& call) { return answer("device", call); }
    webframework::Response pause(const webserver::Call& call) { return answer("pause", call); }
    webframework::Response revoke(const webserver::Call& call) { return answer("revoke", call); }
};

TEST(RoutesTest, ATableAnswersUnknownPathsMethodsAndParametersItself)
{
    using enum http::verb;
    using webserver::Right;
    // The rows ask for the same right, so the cases below differ by method, path and parameters
    // alone.
    static const webserver::Route<Echo> table[] = {
        { get, "/api/v1/things", Right::watch, &Echo::list },
        { post, "/api/v1/things", Right::watch, &Echo::add },
        { get, "/api/v1/devices/{slot}", Right::watch, &Echo::device },
        { post, "/api/v1/devices/{slot}/pause", Right::watch, &Echo::pause },
        { post, "/api/v1/things/{name}/revoke", Right::watch, &Echo::revoke },
    };
    struct Case {
        http::verb method;
        std::string target;
        unsigned status;
        std::string allow; // the Allow header of a 405
        std::string holds; // a part of the body
    };
    // Slots 8 and 9 lie on either side of the limit, and 0 is below it. A bad slot is reported
    // before the rest of the path is looked at, so "x/what/ever" is told about x, while
    // "3/nothing" has a good slot and is an unknown resource. A name is percent-decoded; one that
    // does not decode, or is empty, matches no route. The query takes no part in the matching.
    const Case cases[] = {
        { get, "/api/v1/things?x=1", 200, "", "list 0 " },
        { post, "/api/v1/things", 200, "", "add 0 " },
        { put, "/api/v1/things", 405, "GET, POST", "This resource answers GET, POST only." },
        { get, "/api/v1/devices/8", 200, "", "device 8 " },
        { get, "/api/v1/devices/3/pause", 405, "POST", "\"method not allowed\"" },
        { get, "/api/v1/devices/9", 404, "", "9 is none of them." },
        { post, "/api/v1/devices/0/pause", 404, "", "0 is none of them." },
        { get, "/api/v1/devices/x/what/ever", 404, "", "x is none of them." },
        { get, "/api/v1/devices/", 404, "", "Name a device: they are numbered 1 to 8." },
        { get, "/api/v1/devices/3/nothing", 404, "", "There is no such resource." },
        { post, "/api/v1/things/wall%20screen/revoke", 200, "", "revoke 0 wall screen" },
        { post, "/api/v1/things/bad%zz/revoke", 404, "", "There is no such resource." },
        { post, "/api/v1/things//revoke", 404, "", "There is no such resource." },
        { get, "/api/v1/thingsmore", 404, "", "There is no such resource." },
    };
    Echo echo;
    for (const Case& row : cases) {
        const webframework::Request request { row.method, row.target, 11 };
        const webframework::Response response = webserver::answerByRoutes<Echo>(table, echo, request, {});
        const std::string what = std::string(http::to_string(row.method)) + " " + row.target;
        EXPECT_EQ(response.result_int(), row.status) << what;
        const auto allow = response.find(http::field::allow);
        // A missing Allow reads as empty, so the rows other than 405 also check that none is sent.
        EXPECT_EQ(allow == response.end() ? std::string() : std::string(allow->value()), row.allow) << what;
        EXPECT_NE(response.body().find(row.holds), std::string::npos) << what << ": " << response.body();
    }
}

} // namespace
