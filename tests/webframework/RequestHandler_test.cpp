// The request handler as a plain function: authentication, sessions, pages, events and
// assets, without a socket.
#include "tests/webframework/TestPages.h"

#include "webframework/Assets.h"
#include "webframework/BasicAuth.h"
#include "webframework/FormData.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <vector>

using namespace testpages;
using webframework::handleRequest;
using webframework::ServerState;

namespace {

// Drives handleRequest with built requests against one controller and one ServerState, whose clock
// stands still until a test moves it. A typical test logs in to get a session's URL, reads that
// page for its serial, posts an event with the serial and then checks the response, the next page
// and the counters in the record. The helpers share the state, so sessions made by one call are
// there for the next, and page and submit count as use of the session. The fixture is built anew
// for each test, so nothing carries over between tests.
class RequestHandlerTest : public ::testing::Test {
protected:
    // The test pages report through this global pointer, so it must be set before the first
    // request and cleared before the record it points at is destroyed.
    void SetUp() override { g_record = &record; }
    void TearDown() override { g_record = nullptr; }

    // The time the server sees. It moves just when a test adds to it, so timeouts and idle order
    // are exact and need no sleeping.
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point() + std::chrono::hours(1);
    Record record;
    Controller controller;
    // Must stay below now and controller: members are initialised in the order of declaration, and
    // makeState uses both. Destruction runs the other way, so the state goes before the controller
    // it was given.
    std::unique_ptr<ServerState> state = makeState();

    std::unique_ptr<ServerState> makeState()
    {
        // The limits are set before the ServerState is made. The expiry test counts on 60 minutes
        // and the eviction test on 3 sessions, so a change here changes their arithmetic.
        controller.config().sessionTimeout = std::chrono::minutes(60);
        controller.config().maxSessions = 3;
        // The clock captures this and reads now at each call, so a test that adds to now moves the
        // server's time at once.
        return std::make_unique<ServerState>(controller, [this] { return now; });
    }

    // Carries valid credentials unless told otherwise; a test of a refused login passes an empty
    // or wrong authorization.
    Response send(http::verb method, const std::string& target, const std::string& authorization = kGoodAuth,
        const std::string& body = {})
    {
        return handleRequest(*state, makeRequest(method, target, authorization, body));
    }

    // A new session's URL.
    std::string login()
    {
        // A request for the root makes a session and answers 303 with the session's own address.
        // The session's page is not fetched here, so after login no page has been built yet.
        const Response response = send(http::verb::get, "/");
        EXPECT_EQ(response.result(), http::status::see_other);
        return std::string(response[http::field::location]);
    }

    // Has side effects on the session: it builds the main page if there is none, renews the idle
    // time and uses up a pending alert. Call it once and keep the result where several checks
    // concern the same page.
    std::string page(const std::string& url)
    {
        const Response response = send(http::verb::get, url);
        EXPECT_EQ(response.result(), http::status::ok);
        return response.body();
    }

    // The serial of the page the URL shows, as the browser would submit it.
    std::string serialOf(const std::string& url)
    {
        const std::string html = page(url);
        const auto at = html.find("name=\"__page\" value=\"");
        // The marker name="__page" value=" is 21 characters long, so start is the first character
        // of the value, and the next quote ends it. Change the number together with the marker.
        const auto start = at + 21;
        return html.substr(start, html.find('"', start) - start);
    }

    // Fetches the page first to get a current serial, so each submit is a GET followed by a POST,
    // and an alert waiting from an earlier event is gone before the new event runs. The extra text
    // is appended as it is: it must begin with & and be encoded already.
    Response submit(
        const std::string& url, const std::string& control, const std::string& event, const std::string& extra = {})
    {
        return send(http::verb::post, url, kGoodAuth,
            "__page=" + serialOf(url) + "&__control=" + control + "&__event=" + event + extra);
    }

    // An address is /s/ followed by 32 characters of id and a slash, hence substr(3, 32). The
    // reference outlives the local shared_ptr, so use it only while the session is still in the
    // list.
    webframework::Session& sessionOf(const std::string& url)
    {
        std::vector<std::shared_ptr<webframework::Session>> expired;
        auto session = state->sessions().find(url.substr(3, 32), expired);
        EXPECT_TRUE(session);
        return *session;
    }
};

// Each refusal must look the same from outside: 401 with the challenge. The cases differ in
// whether the controller's check is reached: credentials that cannot be parsed, or that have an
// empty user name, are refused before it.
TEST_F(RequestHandlerTest, RefusedLoginsGetTheChallengeAndLeaveNoSession)
{
    struct Case {
        const char* what;
        std::string authorization;
        bool handlerCalled;
    };
    const Case cases[] = {
        { "no credentials", "", false },
        { "wrong password", basic("user:wrong"), true },
        { "user name differing in case", basic("User:secret"), true },
        { "empty user name", basic(":secret"), false },
        { "not Basic", "Bearer abc", false },
        { "malformed Base64", "Basic !!!!", false },
        { "no colon", basic("usersecret"), false },
    };
    for (const Case& c : cases) {
        // The counters are zeroed for each case, since the record lives for the whole test and the
        // checks below expect counts of 0 or 1.
        record.authCalls = 0;
        record.newSessions = 0;
        const Response response = send(http::verb::get, "/", c.authorization);
        EXPECT_EQ(response.result(), http::status::unauthorized) << c.what;
        EXPECT_EQ(response[http::field::www_authenticate], "Basic realm=\"Caldorin\"") << c.what;
        EXPECT_EQ(record.authCalls, c.handlerCalled ? 1 : 0) << c.what;
        EXPECT_EQ(record.newSessions, 1) << c.what << ": the session is made before the check";
        // The session made for the check must not get into the list, or refused logins would use
        // up the session cap.
        EXPECT_EQ(state->sessions().size(), 0u) << c.what;
    }
}

// Two logins with the same credentials give two sessions: the address, not the user, tells them
// apart.
TEST_F(RequestHandlerTest, LoginStartsASessionAtItsOwnUrl)
{
    const std::string first = login();
    const std::string second = login();
    EXPECT_TRUE(webframework::SessionList::isIdText(first.substr(3, 32))) << first;
    // Building the address again from the id must give the same text, which also confirms the
    // offsets that sessionOf relies on.
    EXPECT_EQ(first, webframework::sessionPath(first.substr(3, 32)));
    EXPECT_NE(first, second);
    EXPECT_EQ(state->sessions().size(), 2u);
}

TEST_F(RequestHandlerTest, EveryRequestNeedsCredentialsAndAKnownSession)
{
    const std::string url = login();
    EXPECT_EQ(send(http::verb::get, url, "").result(), http::status::unauthorized);
    EXPECT_EQ(send(http::verb::get, url, basic("user:wrong")).result(), http::status::unauthorized);
    // The body is a well-formed click, so a click counted below would mean that the event ran
    // before the credentials were checked.
    EXPECT_EQ(
        send(http::verb::post, url, "", "__page=1&__control=btnGo&__event=click").result(), http::status::unauthorized);
    EXPECT_EQ(record.clicks, 0);
    EXPECT_EQ(send(http::verb::get, "/assets/page.css", "").result(), http::status::unauthorized);

    // This id has the right form, 32 hexadecimal digits, but belongs to no session. The next two
    // requests cover an id of the wrong form and a known session with extra text after its
    // address; all three get 404.
    const Response unknown = send(http::verb::get, "/s/0123456789abcdef0123456789abcdef/");
    EXPECT_EQ(unknown.result(), http::status::not_found);
    EXPECT_NE(unknown.body().find("href=\"/\""), std::string::npos) << "links to a new session";
    EXPECT_EQ(send(http::verb::get, "/s/not-an-id/").result(), http::status::not_found);
    EXPECT_EQ(send(http::verb::get, url + "other").result(), http::status::not_found);
    // The address and credentials are good here, so the method alone is the reason for the
    // refusal.
    EXPECT_EQ(send(http::verb::put, url).result(), http::status::method_not_allowed);
}

TEST_F(RequestHandlerTest, PageRendersControlsByNameWithEscapedTexts)
{
    const std::string html = page(login());
    EXPECT_NE(html.find("<title>Main &lt;page&gt;</title>"), std::string::npos);
    EXPECT_NE(html.find("id=\"btnGo\""), std::string::npos);
    EXPECT_NE(html.find("&lt;script&gt;alert(1)&lt;/script&gt; &amp; more"), std::string::npos);
    // The counterpart of the check above: the escaped text must be there and the raw text must
    // not, or a page that printed both would pass.
    EXPECT_EQ(html.find("<script>alert"), std::string::npos);
    EXPECT_NE(html.find("title=\"a &quot;quoted&quot; hint\""), std::string::npos);
    EXPECT_NE(html.find("left:10px;top:20px;width:200px;height:100px;"), std::string::npos);
    EXPECT_NE(html.find("id=\"btnDisabled\""), std::string::npos);
    EXPECT_NE(html.find("data-event=\"click\" disabled>"), std::string::npos);
    EXPECT_NE(html.find("data-interval=\"5000\""), std::string::npos);
    // HTML drops one line break directly after the opening textarea tag, so the break expected
    // before "one" is not part of the text the user sees.
    EXPECT_NE(html.find(">\none\ntwo\nthree</textarea>"), std::string::npos);
    EXPECT_EQ(html.find("-- No Selection --"), std::string::npos) << "a selection is required";
}

// The event is answered with a redirect to the session's own address, so a reload in the browser
// repeats a GET and not the click.
TEST_F(RequestHandlerTest, EventRunsItsHandlerInTheSessionAndRedirectsToThePage)
{
    const std::string url = login();
    const Response response = submit(url, "btnGo", "click");
    EXPECT_EQ(response.result(), http::status::see_other);
    EXPECT_EQ(response[http::field::location], url);
    EXPECT_EQ(record.clicks, 1);
    EXPECT_EQ(record.dataSeen, sessionOf(url).data());
    // Needed beside the comparison above, which would also hold if both pointers were null.
    EXPECT_NE(record.dataSeen, nullptr);
    EXPECT_NE(page(url).find(">clicked</span>"), std::string::npos);
}

// The first submit sets the selection to 2, and the handler already sees it. The later values, 7
// and x1, cannot be applied, so the handler's view and the page both stay at 2.
TEST_F(RequestHandlerTest, SubmittedStateIsAppliedBeforeTheHandler)
{
    const std::string url = login();
    submit(url, "list", "change", "&list=2");
    EXPECT_EQ(record.selectedSeen, 2);
    submit(url, "list", "change", "&list=7"); // out of range: ignored
    EXPECT_EQ(record.selectedSeen, 2);
    submit(url, "list", "change", "&list=x1");
    EXPECT_EQ(record.selectedSeen, 2);
    EXPECT_NE(page(url).find("value=\"2\" selected"), std::string::npos);
}

TEST_F(RequestHandlerTest, SubmitsThatCannotRunChangeNothing)
{
    const std::string url = login();
    // Read once and shared by the cases, so that each differs from a valid submit in one respect;
    // the stale case puts 999 in its place.
    const std::string serial = serialOf(url);
    struct Case {
        const char* what;
        std::string body;
        // Null keeps the content type that makeRequest sets; a value replaces it.
        const char* contentType;
        http::status status;
    };
    // Two kinds of outcome: a request that makes no sense gets an error status, while a
    // well-formed one that comes too late, from a stale page or for a disabled control, is sent
    // back to the current page with 303.
    const Case cases[] = {
        { "unknown control", "__page=" + serial + "&__control=nothing&__event=click", nullptr,
            http::status::bad_request },
        { "unknown event", "__page=" + serial + "&__control=btnGo&__event=change", nullptr, http::status::bad_request },
        { "malformed escape", "__page=" + serial + "&__control=btn%zzGo&__event=click", nullptr,
            http::status::bad_request },
        { "not a form", "__page=" + serial + "&__control=btnGo&__event=click", "text/plain",
            http::status::unsupported_media_type },
        { "stale page", "__page=999&__control=btnGo&__event=click", nullptr, http::status::see_other },
        { "disabled control", "__page=" + serial + "&__control=btnDisabled&__event=click", nullptr,
            http::status::see_other },
    };
    for (const Case& c : cases) {
        Request request = makeRequest(http::verb::post, url, kGoodAuth, c.body);
        if (c.contentType)
            request.set(http::field::content_type, c.contentType);
        EXPECT_EQ(handleRequest(*state, request).result(), c.status) << c.what;
    }
    // Checked after the loop: not one of the cases may have reached a handler, whatever status it
    // was given.
    EXPECT_EQ(record.clicks, 0);
    EXPECT_EQ(record.disabledClicks, 0);
}

// Opening a page puts it on top of the session's stack and closing it uncovers the one below. Item
// 1 is selected before the second page opens, so finding it selected afterwards shows that the
// first page was kept and not built again.
TEST_F(RequestHandlerTest, PageStackShowsAndReleasesPages)
{
    const std::string url = login();
    submit(url, "list", "change", "&list=1");
    submit(url, "btnOpen", "click");
    EXPECT_NE(page(url).find("<title>Second</title>"), std::string::npos);
    EXPECT_EQ(sessionOf(url).pageCount(), 2u);

    submit(url, "btnClose", "click");
    const std::string html = page(url);
    EXPECT_NE(html.find("<title>Main &lt;page&gt;</title>"), std::string::npos);
    EXPECT_NE(html.find("value=\"1\" selected"), std::string::npos) << "the page beneath keeps its state";
    EXPECT_EQ(sessionOf(url).pageCount(), 1u);
}

TEST_F(RequestHandlerTest, HandlerErrorsAreShownOnceAsAnAlert)
{
    const std::string url = login();
    EXPECT_EQ(submit(url, "btnFail", "click").result(), http::status::see_other);
    const std::string html = page(url);
    EXPECT_NE(html.find("id=\"iw-alert\" hidden data-message=\"broken &lt;handler&gt;\""), std::string::npos);
    // The first fetch used up the alert, so the second must be without it.
    EXPECT_EQ(page(url).find("iw-alert"), std::string::npos);

    // The page fetch inside submit comes before the event, so the alert from this failure is still
    // waiting when the page is read below.
    submit(url, "btnOpenBroken", "click");
    EXPECT_EQ(sessionOf(url).pageCount(), 1u) << "a page whose construction fails is not pushed";
    EXPECT_NE(page(url).find("data-message=\"the page cannot be built\""), std::string::npos);
}

TEST_F(RequestHandlerTest, MainPageThatCannotBeBuiltIsReportedInItsPlace)
{
    // Set before login, which still succeeds because the page is built at the first request for
    // the session's address and not at login.
    controller.setMainPage<ThrowingPage>();
    const std::string url = login();
    const Response response = send(http::verb::get, url);
    EXPECT_EQ(response.result(), http::status::internal_server_error);
    EXPECT_NE(response.body().find("data-message=\"the page cannot be built\""), std::string::npos);
    // The failed build leaves the stack empty but the session alive, and this is what lets the
    // next request try again with the main page set by then.
    EXPECT_EQ(sessionOf(url).pageCount(), 0u);
    controller.setMainPage<MainPage>();
    page(url); // built on the next request
    EXPECT_EQ(sessionOf(url).pageCount(), 1u);
}

TEST_F(RequestHandlerTest, TimerEventRunsOnlyWhileEnabled)
{
    const std::string url = login();
    // The first event runs the handler, after which the page shows no interval any more. The
    // second submit therefore meets a disabled timer and the count stays at 1.
    submit(url, "timer", "timer");
    EXPECT_EQ(record.timers, 1);
    EXPECT_EQ(page(url).find("data-interval"), std::string::npos) << "a disabled timer sends nothing";
    submit(url, "timer", "timer");
    EXPECT_EQ(record.timers, 1);
}

// The ending event is answered with the closing text itself and not with a redirect, since the
// session's address leads to 404 from then on.
TEST_F(RequestHandlerTest, TerminateAnswersWithTheTextAndEndsTheSession)
{
    const std::string url = login();
    const Response response = submit(url, "btnExit", "click");
    EXPECT_EQ(response.result(), http::status::ok);
    EXPECT_NE(response.body().find("<p id=\"message\">Session &lt;closed&gt;</p>"), std::string::npos);
    EXPECT_EQ(state->sessions().size(), 0u);
    EXPECT_EQ(send(http::verb::get, url).result(), http::status::not_found);
}

// Both sessions start at minute 0. At minute 70 the idle one has gone 70 minutes without a
// request, over the limit of 60, while the busy one was asked at each step of 10 minutes.
TEST_F(RequestHandlerTest, SessionsExpireAfterTheTimeoutWithoutRequests)
{
    const std::string idle = login();
    const std::string busy = login();
    for (int step = 0; step < 7; ++step) { // 70 minutes in all
        now += std::chrono::minutes(10);
        page(busy);
    }
    EXPECT_EQ(send(http::verb::get, idle).result(), http::status::not_found);
    EXPECT_EQ(send(http::verb::get, busy).result(), http::status::ok);
    // The request above renewed the busy session at minute 70, so at minute 131 it is 61 minutes
    // idle. Just one session is removed, as the idle one has left the list already.
    now += std::chrono::minutes(61);
    EXPECT_EQ(state->sessions().removeExpired().size(), 1u);
    EXPECT_EQ(state->sessions().size(), 0u);
}

// With a cap of 3, the sessions were last used at second 1 for b, 2 for c and 3 for a when the
// fourth login comes at second 4, so b has to go. The steps of one second keep the times distinct.
TEST_F(RequestHandlerTest, SessionCapEvictsTheLongestIdleSession)
{
    const std::string a = login();
    now += std::chrono::seconds(1);
    const std::string b = login();
    now += std::chrono::seconds(1);
    const std::string c = login();
    now += std::chrono::seconds(1);
    page(a); // b is now the longest idle
    now += std::chrono::seconds(1);
    login();
    EXPECT_EQ(state->sessions().size(), 3u);
    EXPECT_EQ(send(http::verb::get, b).result(), http::status::not_found);
    EXPECT_EQ(send(http::verb::get, a).result(), http::status::ok);
    EXPECT_EQ(send(http::verb::get, c).result(), http::status::ok);
}

TEST_F(RequestHandlerTest, AssetsAreServedFromTheProgram)
{
    const Response css = send(http::verb::get, "/assets/page.css");
    EXPECT_EQ(css.result(), http::status::ok);
    // Compares the first 8 characters, the length of "text/css", so that a charset may follow.
    EXPECT_EQ(css[http::field::content_type].substr(0, 8), "text/css");
    EXPECT_EQ(send(http::verb::get, "/assets/background.jpg")[http::field::content_type], "image/jpeg");
    EXPECT_EQ(send(http::verb::get, "/assets/page.js").result(), http::status::ok);
    // A path that climbs out of the asset directory names no asset and gets the same 404 as an
    // unknown name.
    EXPECT_EQ(send(http::verb::get, "/assets/../CMakeLists.txt").result(), http::status::not_found);
}

// A script's imports name other scripts of the program at their versioned addresses: a page
// whose module is kept for good runs it with the parts of its own build, each of them served as
// JavaScript.
TEST(AssetsTest, ScriptsImportTheirModulesAtTheirVersionedAddresses)
{
    // An import statement stands at the start of its line.
    const std::regex import(R"(^import (?:[^'\n]* from )?'([^']*)')", std::regex::ECMAScript | std::regex::multiline);
    // Guards against an empty pass: if the pattern matched no import at all, the loops would check
    // nothing and the test would still succeed.
    bool imported = false;
    for (std::size_t i = 0; i < webframework::detail::kAssetCount; ++i) {
        const webframework::Asset& script = webframework::detail::kAssets[i];
        if (!script.contentType.starts_with("text/javascript"))
            continue;
        // The match iterators point into this string, so it has to live through the inner loop.
        const std::string text(script.data);
        for (auto match = std::sregex_iterator(text.begin(), text.end(), import); match != std::sregex_iterator(); ++match) {
            const std::string address = (*match)[1];
            SCOPED_TRACE(std::string(script.name) + " imports " + address);
            // Cuts the address down to the asset's name: /assets/a.js?v=1 loses its query and then
            // its prefix, which leaves a.js.
            const std::string name = address.substr(0, address.find('?')).substr(std::string("/assets/").size());
            const webframework::Asset* module = webframework::findAsset(name);
            // Stops the test on a missing module, since the pointer is dereferenced below.
            ASSERT_NE(module, nullptr);
            // Compares the whole address, version included, so an import that carries the tag of
            // another content fails even though its file exists.
            EXPECT_EQ(address, webframework::assetUrl(name));
            EXPECT_TRUE(module->contentType.starts_with("text/javascript")) << module->contentType;
            imported = true;
        }
    }
    EXPECT_TRUE(imported);
}

// A file of the pages in the coding the browser takes, with its tag: asked again with the tag,
// it is answered 304; at its versioned address it never changes. A session's page is never kept.
TEST_F(RequestHandlerTest, AssetsAreSentCompressedAndKeptByTheirTag)
{
    const webframework::Asset* css = webframework::findAsset("page.css");
    ASSERT_TRUE(css && !css->gzip.empty() && !css->etag.empty());
    // The etag is stored with its quotes; the first and last characters are removed because the
    // tag is also used inside an address and with a suffix.
    const std::string tag(css->etag.substr(1, css->etag.size() - 2));
    // Passes no authorization, so the default of makeRequest applies, and each header listed
    // replaces one of the same name.
    const auto get = [&](const std::string& target, const std::vector<std::pair<http::field, const char*>>& fields) {
        Request request = makeRequest(http::verb::get, target);
        for (const auto& [field, value] : fields)
            request.set(field, value);
        return handleRequest(*state, request);
    };
    struct Case {
        const char* what;
        std::string target;
        std::vector<std::pair<http::field, const char*>> fields;
        http::status status;
        std::string_view coding; // empty: as it is
        std::string_view body;
        std::string_view cacheControl;
    };
    // The compressed form has a tag of its own: for a content tag abc it is "abc-gzip", quotes
    // included. The string must outlive the cases, which hold a bare pointer to its characters.
    const std::string inTag = "\"" + tag + "-gzip\"";
    // Brotli data may be absent from an asset; that case then expects gzip instead. Only the
    // address with the matching version may be kept for a year: one with another version still
    // gets the content but must be asked for again.
    const Case cases[] = {
        { "gzip taken", "/assets/page.css", { { http::field::accept_encoding, "deflate, gzip" } }, http::status::ok,
            "gzip", css->gzip, "private, no-cache" },
        { "Brotli before gzip", "/assets/page.css", { { http::field::accept_encoding, "gzip, br" } }, http::status::ok,
            css->brotli.empty() ? "gzip" : "br", css->brotli.empty() ? css->gzip : css->brotli, "private, no-cache" },
        { "gzip refused with q=0", "/assets/page.css", { { http::field::accept_encoding, "gzip;q=0, identity" } },
            http::status::ok, "", css->data, "private, no-cache" },
        { "no Accept-Encoding", "/assets/page.css", {}, http::status::ok, "", css->data, "private, no-cache" },
        { "asked again with the tag of its gzip'd form", "/assets/page.css",
            { { http::field::accept_encoding, "gzip" }, { http::field::if_none_match, inTag.c_str() } },
            http::status::not_modified, "", "", "private, no-cache" },
        { "asked again with the tag of another content", "/assets/page.css",
            { { http::field::if_none_match, "\"0123456789\"" } }, http::status::ok, "", css->data, "private, no-cache" },
        { "at its versioned address", "/assets/page.css?v=" + tag, {}, http::status::ok, "", css->data,
            "private, max-age=31536000, immutable" },
        { "at an address of another version", "/assets/page.css?v=0123456789", {}, http::status::ok, "", css->data,
            "private, no-cache" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Response response = get(c.target, c.fields);
        EXPECT_EQ(response.result(), c.status);
        EXPECT_EQ(std::string(response[http::field::content_encoding]), std::string(c.coding));
        EXPECT_EQ(response.body(), std::string(c.body));
        EXPECT_EQ(std::string(response[http::field::cache_control]), std::string(c.cacheControl));
        // Expected on plain and 304 answers too, because a cache must know that the form sent
        // depends on the request's Accept-Encoding.
        EXPECT_EQ(std::string(response[http::field::vary]), "Accept-Encoding");
        // Compares just the start of the tag, since a compressed form adds its suffix before the
        // closing quote.
        EXPECT_TRUE(std::string(response[http::field::etag]).starts_with("\"" + tag)) << std::string(response[http::field::etag]);
        EXPECT_EQ(response.has_content_length(), c.status == http::status::ok); // a 304 has no content
        EXPECT_EQ(response.has_content_length(), c.status == http::status::ok);
    }
    // A gzip'd body is gzip's.
    ASSERT_GE(css->gzip.size(), 2u);
    // These two bytes open any gzip stream.
    EXPECT_EQ(std::string(css->gzip.substr(0, 2)), "\x1f\x8b");

    // A picture is sent as it is: its own format is compressed already.
    const Response picture = get("/assets/background.jpg", { { http::field::accept_encoding, "gzip, br" } });
    EXPECT_EQ(std::string(picture[http::field::content_encoding]), "");
    EXPECT_EQ(picture.body(), std::string(webframework::findAsset("background.jpg")->data));

    // A session's page stays the moment's.
    const Response page = get(login(), { { http::field::accept_encoding, "gzip" }, { http::field::if_none_match, "*" } });
    EXPECT_EQ(page.result(), http::status::ok);
    EXPECT_EQ(std::string(page[http::field::cache_control]), "no-store");
}

// The same cross-site POST is refused with 403 at both addresses. Only the body differs: JSON
// under the prefix registered here, something else outside it.
TEST_F(RequestHandlerTest, RefusalsAreJsonOnlyUnderTheApplicationsJsonPaths)
{
    controller.addJsonPaths("/data/");
    for (const auto& [target, json] : { std::pair { "/data/thing", true }, std::pair { "/pages/thing", false } }) {
        Request request = makeRequest(http::verb::post, target);
        request.set("Sec-Fetch-Site", "cross-site");
        const Response response = handleRequest(*state, request);
        EXPECT_EQ(response.result(), http::status::forbidden) << target;
        EXPECT_EQ(response.body().starts_with("{\"error\":\"cross-site request\""), json) << target << ": " << response.body();
    }
}

TEST(FormDataTest, DecodesFieldsAndRefusesMalformedEscapes)
{
    // One string covers several rules: a repeated name keeps its last value, an empty part between
    // two & is skipped, a name without = gets an empty value, and escapes are decoded in names
    // too, so %41 becomes A. The byte e9 is kept as it is, with no check for valid UTF-8.
    const auto fields = webframework::parseFormData("a=1&b=x+y%21&&c&a=2&%41=%e9");
    ASSERT_TRUE(fields);
    EXPECT_EQ(fields->at("a"), "2");
    EXPECT_EQ(fields->at("b"), "x y!");
    EXPECT_EQ(fields->at("c"), "");
    EXPECT_EQ(fields->at("A"), "\xe9");
    // An escape cut short and one with a digit that is not hexadecimal both refuse the whole form,
    // not just the field.
    EXPECT_FALSE(webframework::parseFormData("a=%4"));
    EXPECT_FALSE(webframework::parseFormData("a=%g1"));
}

TEST(BasicAuthTest, ParsesCredentials)
{
    // Replaces the six characters "Basic " with a lower-case scheme, which must be accepted as
    // well. The credentials are split at the first colon, so the later colon and the space belong
    // to the password.
    const auto credentials = webframework::parseBasicAuthorization("basic " + basic("us:er:pa ss").substr(6));
    ASSERT_TRUE(credentials);
    EXPECT_EQ(credentials->userName, "us");
    EXPECT_EQ(credentials->password, "er:pa ss");
    // Three characters are not a full group of four, and the next text has its padding in the
    // middle; a strict decoder refuses both.
    EXPECT_FALSE(webframework::decodeBase64Strict("abc"));
    EXPECT_FALSE(webframework::decodeBase64Strict("a=bc"));
    EXPECT_EQ(webframework::decodeBase64Strict("YQ=="), "a");
}

// A controller whose people (an account "ann", a token "tok-ann") are checked on a worker; its
// service tells who the framework says asked.
class PeopleController : public Controller {
public:
    PeopleController()
    {
        // Answers with user, key, role and address joined by bars, so one string comparison in a
        // test covers the whole origin.
        addService("/who", [](const Request& request, const webframework::Client&) {
            const auto& origin = webframework::currentRequestOrigin();
            Response response { http::status::ok, request.version() };
            // The pointer form of any_cast gives null instead of throwing when the person is empty
            // or of another type; the answer then shows a question mark.
            const auto* role = std::any_cast<std::string>(&origin.person);
            response.body() = origin.user + "|" + origin.key + "|" + (role ? *role : "?") + "|" + origin.address;
            return response;
        });
    }
    // Gives the server's own login the role admin, while accounts and tokens below get viewer, so
    // the /who answer tells which way a request was let in.
    webframework::Identity loginIdentity(const std::string& userName) const override
    {
        return { userName, "login", std::string("admin") };
    }
    bool knowsPeople() const override { return true; }
    std::optional<webframework::Identity> identifyPerson(const std::string& name, const std::string& password) override
    {
        // Counted before the comparison, so wrong passwords count too; the throttle test relies on
        // this to see that a refused request never gets here.
        ++personChecks;
        if (name == "ann" && password == "pw")
            return webframework::Identity { "ann", "account:1", std::string("viewer") };
        return std::nullopt;
    }
    // Does not touch personChecks, which counts name and password checks alone. The key holds both
    // account and token, so it differs from the key of the same account's password login.
    std::optional<webframework::Identity> identifyToken(const std::string& token) override
    {
        if (token == "tok-ann")
            return webframework::Identity { "ann with wall", "account:1/token:7", std::string("viewer") };
        return std::nullopt;
    }
    std::atomic<int> personChecks { 0 };
};

// Tests the two-step way of answering: answerWithoutPages either gives a response at once or gives
// nothing, and answerWithPages then does the work. Both are called directly here, on the test's
// own thread. The state takes the controller and so must be declared after it.
class PeopleLoginTest : public ::testing::Test {
protected:
    void SetUp() override { g_record = &record; }
    void TearDown() override { g_record = nullptr; }

    Record record;
    PeopleController controller;
    ServerState state { controller };
    webframework::Client client { "192.0.2.7", nullptr };

    Request request(http::verb method, const std::string& target, const std::string& authorization)
    {
        return makeRequest(method, target, authorization);
    }
};

TEST_F(PeopleLoginTest, PeopleAreCheckedOnAWorkerAndNamedInTheOrigin)
{
    const std::string bearer = "Bearer tok-ann";
    struct Case {
        const char* what;
        std::string authorization;
        bool onSocket; // answered without a worker
        http::status status;
        std::string who; // the /who answer
    };
    const Case cases[] = {
        { "the server's own login", kGoodAuth, false, http::status::ok, "user|login|admin|192.0.2.7" },
        { "an account", basic("ann:pw"), false, http::status::ok, "ann|account:1|viewer|192.0.2.7" },
        { "a token", bearer, false, http::status::ok, "ann with wall|account:1/token:7|viewer|192.0.2.7" },
        { "a wrong password", basic("ann:nope"), false, http::status::unauthorized, "" },
        { "an unknown token", "Bearer tok-bob", false, http::status::unauthorized, "" },
        { "no credentials", "", true, http::status::unauthorized, "" },
        // Refused on a worker too, as a wrong password of an account is: no quicker "no" for it.
        { "the login's name with a wrong password", basic("user:nope"), false, http::status::unauthorized, "" },
    };
    // Asks the quick step first and goes on to the second only when the first gave nothing, so
    // each request is answered exactly once. Of these cases, only the one without credentials may
    // be settled early.
    for (const Case& c : cases) {
        const Request who = request(http::verb::get, "/who", c.authorization);
        const auto quick = webframework::answerWithoutPages(state, who, client);
        EXPECT_EQ(quick.has_value(), c.onSocket) << c.what;
        const Response answer = quick ? *quick : webframework::answerWithPages(state, who, client);
        EXPECT_EQ(answer.result(), c.status) << c.what;
        if (!c.who.empty()) {
            EXPECT_EQ(answer.body(), c.who) << c.what;
        }
    }

    // An account's first request opens a session on a worker, and its assets come from there too.
    const Request first = request(http::verb::get, "/", basic("ann:pw"));
    EXPECT_FALSE(webframework::answerWithoutPages(state, first, client));
    const Response opened = webframework::answerWithPages(state, first, client);
    EXPECT_EQ(opened.result(), http::status::see_other);
    // A count of one also shows that the successful /who calls above left no session behind.
    EXPECT_EQ(state.sessions().size(), 1u);
    EXPECT_EQ(webframework::answerWithPages(state, request(http::verb::get, "/assets/page.css", bearer), client).result(),
        http::status::ok);
}

// Uses up the free failures with a wrong password, then sends the right one from the same client.
// It is refused with 429 before any worker is needed, and the number of checks stays where the
// wrong guesses left it.
TEST_F(PeopleLoginTest, WrongPeopleLoginsAreThrottledLikeWrongPasswords)
{
    const Request wrong = request(http::verb::get, "/who", basic("ann:guess"));
    for (int i = 0; i < webframework::LoginThrottle::kFreeFailures; ++i)
        EXPECT_EQ(webframework::answerWithPages(state, wrong, client).result(), http::status::unauthorized);
    const auto refused = webframework::answerWithoutPages(state, request(http::verb::get, "/who", basic("ann:pw")), client);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->result(), http::status::too_many_requests);
    EXPECT_EQ(controller.personChecks.load(), webframework::LoginThrottle::kFreeFailures) << "a refusal hashes nothing";
}

TEST_F(PeopleLoginTest, LogOutEndsThePersonsSessionsAndReplacesTheBrowsersCredentials)
{
    // The same person at a different address, to show that logging out ends only the sessions
    // opened from the address that asked.
    webframework::Client elsewhere { "192.0.2.8", nullptr };
    // The client is listed twice on purpose: ann gets two sessions from it and one from elsewhere.
    // With the server's own login below that makes four, of which the log out ends two.
    for (const auto* from : { &client, &client, &elsewhere })
        webframework::answerWithPages(state, request(http::verb::get, "/", basic("ann:pw")), *from);
    webframework::answerWithPages(state, request(http::verb::get, "/", kGoodAuth), client);
    ASSERT_EQ(state.sessions().size(), 4u);

    const Response out = webframework::answerWithPages(state, request(http::verb::post, "/logout", basic("ann:pw")), client);
    EXPECT_EQ(out.result(), http::status::ok);
    EXPECT_EQ(out.body(), "{\"sessionsEnded\":2}");
    EXPECT_EQ(state.sessions().size(), 2u) << "the same person elsewhere and the other login keep theirs";

    // The browser's remembered credentials are refused there, so that it forgets them and
    // takes the ones that admit only this answer; the page Log out lands on needs no login.
    struct Case {
        const char* what;
        std::string target;
        std::string authorization;
        http::status status;
    };
    const Case cases[] = {
        { "remembered credentials", "/logout", basic("ann:pw"), http::status::unauthorized },
        { "the login's", "/logout", kGoodAuth, http::status::unauthorized },
        { "Log out's own", "/logout", basic("logged-out:logged-out"), http::status::ok },
        { "Log out's own elsewhere", "/who", basic("logged-out:logged-out"), http::status::unauthorized },
        { "the landing page", "/logged-out", "", http::status::ok },
    };
    for (const Case& c : cases)
        EXPECT_EQ(webframework::handleRequest(state, request(http::verb::get, c.target, c.authorization), client).result(),
            c.status)
            << c.what;
    // Sent without credentials, so the message must come without a challenge.
    const Response landing = webframework::handleRequest(state, request(http::verb::get, "/logged-out", ""), client);
    EXPECT_NE(landing.body().find("<p id=\"message\">You are logged out.</p>"), std::string::npos);
}

TEST_F(RequestHandlerTest, ADisabledButtonsClickRunsOnlyItsRefusalHandler)
{
    const std::string url = login();
    // Builds the main page. Until a first request for the session's address there is no active
    // page to take the button from.
    page(url);
    int refused = 0;
    auto* main = dynamic_cast<MainPage*>(sessionOf(url).activePage());
    ASSERT_TRUE(main);
    // The handler refers to a local of this test, so it may run only while the test body does. It
    // is set on the live page object, which the submit below must still find in place.
    main->btnDisabled.onRefusedClick = [&refused] { ++refused; };
    submit(url, "btnDisabled", "click");
    EXPECT_EQ(refused, 1);
    // The refusal handler runs instead of the button's ordinary click handler, not in addition to
    // it.
    EXPECT_EQ(record.disabledClicks, 0);
}

} // namespace
