// A small application for the framework's tests: a controller that admits "user"/"secret",
// and pages with one control of each kind whose handlers record what they saw.
#pragma once

#include "webframework/Page.h"
#include "webframework/RequestHandler.h"
#include "webframework/ServerControllerBase.h"
#include "webframework/Session.h"

#include <boost/beast/http.hpp>

#include <atomic>
#include <stdexcept>
#include <string>

namespace testpages {

namespace http = boost::beast::http;
using webframework::Request;
using webframework::Response;

// Handlers report to the test through g_record, which must point at a live Record before the
// controller is asked to authenticate or open a session, and before a counting handler runs.
// Controller registers MainPage and hands each new session a SessionData. From MainPage, buttons
// lead on to SecondPage, to the failing ThrowingPage, to a throw or to the end of the session.
// basic and makeRequest build the HTTP requests, by default with credentials the controller
// accepts.
struct SessionData : webframework::SessionDataBase {
    int clicks = 0;
};

// What the handlers saw; one per test.
struct Record {
    // The counters are atomic, so a handler may raise them on one thread while the test reads them
    // on another. The two plain fields at the end need the handler to have finished first.
    std::atomic<int> clicks { 0 };
    std::atomic<int> changes { 0 };
    std::atomic<int> timers { 0 };
    std::atomic<int> disabledClicks { 0 };
    std::atomic<int> authCalls { 0 };
    std::atomic<int> newSessions { 0 };
    webframework::SessionDataBase* dataSeen = nullptr; // currentSessionData() in the last click
    // Starts at -2, so a test can tell an untouched field from a stored index such as 0.
    int selectedSeen = -2; // list.itemIndex in the last change
};

// Inline, so all source files that include this header share one pointer. The handlers dereference
// it without a null check.
inline Record* g_record = nullptr;

class SecondPage : public webframework::Page {
public:
    explicit SecondPage(webframework::Session& owner)
        : Page(owner)
    {
        title = "Second";
        btnClose.onClick = [this] { release(); };
    }
    webframework::Button btnClose { *this, "btnClose" };
};

class ThrowingPage : public webframework::Page {
public:
    explicit ThrowingPage(webframework::Session& owner)
        : Page(owner)
    {
        // The Page base is already built here, so its destructor runs during unwinding, while that
        // of ThrowingPage does not.
        throw std::runtime_error("the page cannot be built");
    }
};

class MainPage : public webframework::Page {
public:
    explicit MainPage(webframework::Session& owner)
        : Page(owner)
    {
        title = "Main <page>";
        width = 300;
        height = 200;
        region.left = 10;
        region.top = 20;
        region.width = 200;
        region.height = 100;
        region.borderWidth = 1;
        label.caption = "<script>alert(1)</script> & more";
        label.hint = "a \"quoted\" hint";
        btnGo.caption = "Go";
        btnGo.onClick = [this] {
            ++g_record->clicks;
            // Borrowed from the session: fit for comparing, but not to be dereferenced once the
            // session has gone.
            g_record->dataSeen = webframework::currentSessionData();
            label.caption = "clicked";
        };
        btnFail.onClick = [] { throw std::runtime_error("broken <handler>"); };
        btnOpen.onClick = [this] { session().show<SecondPage>(); };
        btnOpenBroken.onClick = [this] { session().show<ThrowingPage>(); };
        btnExit.onClick = [this] { session().terminate("Session <closed>"); };
        btnDisabled.enabled = false;
        // The handler is set although the button is disabled, so a click that gets through shows
        // up in the count.
        btnDisabled.onClick = [] { ++g_record->disabledClicks; };
        list.items = { "first", "second", "third" };
        list.requireSelection = true;
        list.onChange = [this] {
            ++g_record->changes;
            g_record->selectedSeen = list.itemIndex;
        };
        timer.interval = 5000;
        timer.onTimer = [this] {
            ++g_record->timers;
            timer.enabled = false;
        };
        memo.setText("one\r\ntwo\nthree");
    }
    // Must stay above label and btnGo, which take it as parent: members are constructed in
    // declaration order.
    webframework::Region region { *this, "region" };
    webframework::Label label { region, "label" };
    webframework::Button btnGo { region, "btnGo" };
    webframework::Button btnFail { *this, "btnFail" };
    webframework::Button btnOpen { *this, "btnOpen" };
    webframework::Button btnOpenBroken { *this, "btnOpenBroken" };
    webframework::Button btnExit { *this, "btnExit" };
    webframework::Button btnDisabled { *this, "btnDisabled" };
    webframework::ListBox list { *this, "list" };
    webframework::Timer timer { *this, "timer" };
    webframework::Memo memo { *this, "memo" };
    webframework::ProgressBar bar { *this, "bar" };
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
        // Counted before the check, so refused logins count too.
        ++g_record->authCalls;
        return userName == "user" && password == "secret";
    }
    void newSession(webframework::Session& session) override
    {
        ++g_record->newSessions;
        session.setData(std::make_unique<SessionData>());
    }
};

// Base64 in groups of three bytes. The last two bytes "et" give the group 0x657400, whose first
// three 6-bit parts are 25, 23 and 16, so the output ends in "ZXQ=".
inline std::string basic(const std::string& userAndPassword)
{
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < userAndPassword.size(); i += 3) {
        unsigned group = 0;
        const std::size_t n = std::min<std::size_t>(3, userAndPassword.size() - i);
        // Absent bytes count as zero to keep the group 24 bits wide. The cast stops bytes above
        // 127 from sign-extending into the rest of the group.
        for (std::size_t j = 0; j < 3; ++j)
            group = (group << 8) | (j < n ? static_cast<unsigned char>(userAndPassword[i + j]) : 0u);
        for (std::size_t j = 0; j < 4; ++j)
            out += j <= n ? alphabet[(group >> (18 - 6 * j)) & 63] : '=';
    }
    return "Basic " + out;
}

inline const std::string kGoodAuth = basic("user:secret");

inline Request makeRequest(http::verb method, const std::string& target, const std::string& authorization = kGoodAuth,
    const std::string& body = {})
{
    Request request { method, target, 11 };
    // An empty string leaves the header out altogether, which gives a request without credentials.
    if (!authorization.empty())
        request.set(http::field::authorization, authorization);
    if (method == http::verb::post) {
        request.set(http::field::content_type, "application/x-www-form-urlencoded");
        request.body() = body;
        // Sets Content-Length from the body, so it has to follow the assignment.
        request.prepare_payload();
    }
    return request;
}

} // namespace testpages
