// Bytes as a client may send them, through the server's request path without a socket:
// Beast's parser with the server's limits (request line, headers, body, pipelined requests),
// then the plain request handler with a small application. Checked for every answer: it is
// a complete, well-formed response; a request without the right Basic credentials gets 401 or
// 405 and runs no page code; a disabled or hidden control's handler never runs; and every
// HTML page is still well-formed markup, whatever text the request put into it.
//
// A fresh server with one logged-in session showing its main page is made per input. The
// session's id is random, so "@S" in a request target stands for it; the main page has the
// serial 1.
#include "webframework/Assets.h"
#include "webframework/BasicAuth.h"
#include "webframework/FormData.h"
#include "webframework/Page.h"
#include "webframework/RequestHandler.h"
#include "webframework/ServerControllerBase.h"
#include "webframework/Session.h"

#include <boost/beast/http.hpp>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace http = boost::beast::http;
using webframework::Request;
using webframework::Response;

namespace {

constexpr std::string_view kSessionToken = "@S";
constexpr std::string_view kGoodCredentials = "dXNlcjpzZWNyZXQ="; // user:secret

struct Record {
    int handlersRun = 0; // any page code, construction included
    int forbiddenRun = 0; // handlers of disabled or hidden controls
};
Record g_record;

struct SessionData : webframework::SessionDataBase { };

class SecondPage : public webframework::Page {
public:
    explicit SecondPage(webframework::Session& owner)
        : Page(owner)
    {
        ++g_record.handlersRun;
        title = "Second";
        btnClose.onClick = [this] {
            ++g_record.handlersRun;
            release();
        };
    }
    webframework::Button btnClose { *this, "btnClose" };
};

// One control of each kind that carries or shows text from the request.
class MainPage : public webframework::Page {
public:
    explicit MainPage(webframework::Session& owner)
        : Page(owner)
    {
        ++g_record.handlersRun;
        title = "Main";
        list.items = { "one", "two", "three" };
        list.onChange = [this] {
            ++g_record.handlersRun;
            label.caption = list.selectedText();
        };
        btnEcho.onClick = [this] {
            ++g_record.handlersRun;
            label.caption = edit.text;
            label.hint = edit.text;
            box.text = edit.text;
            memo.setText(edit.text);
            title = edit.text;
        };
        btnFail.onClick = [this] {
            ++g_record.handlersRun;
            throw std::runtime_error(edit.text); // the message reaches the page as an alert
        };
        btnOpen.onClick = [this] {
            ++g_record.handlersRun;
            session().show<SecondPage>();
        };
        btnExit.onClick = [this] {
            ++g_record.handlersRun;
            session().terminate(edit.text);
        };
        btnDisabled.enabled = false;
        btnDisabled.onClick = [] { ++g_record.forbiddenRun; };
        btnHidden.visible = false;
        btnHidden.onClick = [] { ++g_record.forbiddenRun; };
        timer.onTimer = [this] {
            ++g_record.handlersRun;
            timer.enabled = false;
        };
    }
    webframework::Region region { *this, "region" };
    webframework::Label label { region, "label" };
    webframework::Edit edit { region, "edit" };
    webframework::ListBox list { *this, "list" };
    webframework::Rectangle box { *this, "box" };
    webframework::Memo memo { *this, "memo" };
    webframework::Button btnEcho { *this, "btnEcho" };
    webframework::Button btnFail { *this, "btnFail" };
    webframework::Button btnOpen { *this, "btnOpen" };
    webframework::Button btnExit { *this, "btnExit" };
    webframework::Button btnDisabled { *this, "btnDisabled" };
    webframework::Button btnHidden { *this, "btnHidden" };
    webframework::Timer timer { *this, "timer" };
};

class Controller : public webframework::ServerControllerBase {
public:
    Controller()
    {
        setMainPage<MainPage>();
        config().appName = "Caldorin";
    }
    bool authenticate(const std::string& userName, const std::string& password) override
    {
        return userName == "user" && password == "secret";
    }
    void newSession(webframework::Session& session) override { session.setData(std::make_unique<SessionData>()); }
};

bool authenticated(const Request& request)
{
    const auto header = request.find(http::field::authorization);
    if (header == request.end())
        return false;
    const auto credentials
        = webframework::parseBasicAuthorization(std::string_view(header->value().data(), header->value().size()));
    return credentials && credentials->userName == "user" && credentials->password == "secret";
}

void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

bool isTagStart(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '/' || c == '!';
}

// Markup that text from the request could have broken: every '<' opens a tag, tags hold
// only names and double-quoted values, and no value holds a quote or an angle bracket.
void checkMarkup(std::string_view html)
{
    std::size_t i = 0;
    while ((i = html.find_first_of("<>\"", i)) != std::string_view::npos) {
        check(html[i] == '<' && i + 1 < html.size() && isTagStart(html[i + 1]));
        ++i;
        bool inValue = false;
        for (;; ++i) {
            check(i < html.size());
            const char c = html[i];
            if (c == '"') {
                check(inValue || html[i - 1] == '=');
                inValue = !inValue;
            } else if (c == '<' || c == '\'') {
                check(false);
            } else if (c == '>' && !inValue) {
                break;
            } else if (c == '>') {
                check(false);
            }
        }
        ++i;
    }
}

// The page without the program's own style sheet, which a device page carries in its head as
// it is: the only markup that text from the request could not have written.
std::string withoutOwnStyle(std::string html)
{
    static const std::string own = [] {
        const webframework::Asset* style = webframework::findAsset("page.css");
        return "<style>" + std::string(style ? style->data : std::string_view()) + "</style>";
    }();
    if (const auto at = html.find(own); at != std::string::npos)
        html.erase(at, own.size());
    return html;
}

void checkResponse(const Request& request, const Response& response, bool loggedIn, int handlersBefore)
{
    const unsigned status = response.result_int();
    // A 304 has no content and says nothing of its length.
    check(response.has_content_length() == (status != 304));
    check(status == 304 ? response.body().empty()
                        : response[http::field::content_length] == std::to_string(response.body().size()));
    check(status >= 200 && status < 600);
    if (!loggedIn) {
        check(status == 401 || status == 405);
        check(g_record.handlersRun == handlersBefore);
    }
    if (status == 401)
        check(response[http::field::www_authenticate] == "Basic realm=\"Caldorin\"");
    check(g_record.forbiddenRun == 0);
    if (response[http::field::content_type].starts_with("text/html"))
        checkMarkup(withoutOwnStyle(response.body()));
    (void)request;
}

void replaceAll(std::string& text, std::string_view token, const std::string& by)
{
    for (auto at = text.find(token); at != std::string::npos; at = text.find(token, at + by.size()))
        text.replace(at, token.size(), by);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Controller controller;
    g_record = {};
    webframework::ServerState state(controller);

    Request login { http::verb::get, "/", 11 };
    login.set(http::field::authorization, "Basic " + std::string(kGoodCredentials));
    const Response loggedIn = webframework::handleRequest(state, login);
    const std::string sessionId = std::string(loggedIn[http::field::location]).substr(3, 32);
    Request firstPage { http::verb::get, std::string(loggedIn[http::field::location]), 11 };
    firstPage.set(http::field::authorization, "Basic " + std::string(kGoodCredentials));
    (void)webframework::handleRequest(state, firstPage); // the main page, serial 1, is on the stack

    std::string_view input(reinterpret_cast<const char*>(data), size);
    // Pipelined requests: each is handled as it is complete, as on a kept-alive connection.
    while (!input.empty()) {
        http::request_parser<http::string_body> parser;
        parser.header_limit(static_cast<std::uint32_t>(controller.config().maxHeaderBytes));
        parser.body_limit(controller.config().maxBodyBytes);
        parser.eager(true);
        boost::beast::error_code ec;
        const std::size_t used = parser.put(boost::asio::buffer(input.data(), input.size()), ec);
        if (ec || !parser.is_done())
            break; // refused or incomplete: the server answers 4xx or waits, and handles nothing
        input.remove_prefix(used);

        Request request = parser.release();
        std::string target(request.target());
        replaceAll(target, kSessionToken, sessionId);
        request.target(target);
        (void)webframework::sessionIdOfTarget(target);
        (void)webframework::parseFormData(request.body());

        const bool loggedInRequest = authenticated(request);
        const int handlersBefore = g_record.handlersRun;
        const Response response = webframework::handleRequest(state, request);
        checkResponse(request, response, loggedInRequest, handlersBefore);
    }
    return 0;
}
