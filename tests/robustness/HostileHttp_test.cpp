// Malformed and hostile requests against a real Pellidor: each gets its status or a closed
// connection, none runs page code without the right credentials, the server goes on
// serving, and texts from the database reach the pages only escaped.
#include "tests/robustness/DatabaseProbe.h"
#include "tests/robustness/RawHttp.h"
#include "tests/robustness/Sessions.h"

#include <gtest/gtest.h>

#include <regex>

using namespace robustness;
using pagetest::kCredentials;
using pagetest::LabServer;
using pagetest::ServedPage;

namespace {

// Only the blank line that ends the header is added here, so each header passed in must bring its
// own CRLF. A NUL inside target or headers survives, because std::string concatenation goes by
// length.
std::string get(const std::string& target, const std::string& headers)
{
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n";
}

// Keeps the order of arrival, so a pipelined exchange compares as one list, such as 200, 401, 200.
std::vector<unsigned> statusesOf(const Responses& parsed)
{
    std::vector<unsigned> statuses;
    for (const auto& response : parsed.responses)
        statuses.push_back(response.result_int());
    return statuses;
}

// The slot's status word is the witness throughout: it starts as "running", must still read so
// after every case, and turns to "stopped" only through the properly authorized click at the end.
TEST(HostileHttpTest, MalformedRequestsGetTheirStatusAndNeverRunAPageEvent)
{
    LabServer server;
    // A session with the observer page of slot 1 open: its Stop would write "stopped".
    ServedPage page(server.port);
    ASSERT_FALSE(page.url().empty());
    page.submit("IWbtnOpen", "click", { { "IWDevicebox1", "0" } });
    ASSERT_TRUE(page.exists("btnStop"));
    ASSERT_FALSE(page.disabled("btnStop"));
    const std::string url = page.url();
    // Built once and sent in most cases as well as in the closing click, so a refused request
    // differs from the accepted one only in the fault under test.
    const std::string stop = eventBody(page, "btnStop", "click");
    const std::string good = authorizationLine(kCredentials);

    struct Case {
        const char* what;
        std::string bytes;
        // The length of this list also tells sendRaw how many answers to expect.
        std::vector<unsigned> statuses; // in order; none: closed without an answer
        // Set only for the body that ends ten bytes before its announced length.
        bool halfClose = false;
    };
    // The valid click stands in front of 71680 bytes of padding, so a server that acted on the
    // start of an oversized body would stop the slot and be noticed.
    const std::string bigBody = stop + "&pad=" + std::string(70 * 1024, 'a');
    std::string manyHeaders;
    // Each line is just 12 bytes, but together they make 24000, so this case tests the header's
    // total size where "X-Big" tests one long line.
    for (int i = 0; i < 2000; ++i)
        manyHeaders += "X-Again: b\r\n";
    // Literals holding a NUL are given with their length, since the constructor from a plain C
    // string would end at the NUL: "user:pw", the NUL and "x" make 9. In the pipelined case the
    // closing 200 shows that a 401 does not end the connection. The request placed behind the
    // chunked body has no credentials, so if it were read as a request of its own, a 401 would
    // follow the 400 and the lists would differ.
    const Case cases[] = {
        { "no credentials", formPost(url, stop, ""), { 401 } },
        { "wrong password", formPost(url, stop, authorizationLine("user:nope")), { 401 } },
        { "user name in another case", formPost(url, stop, authorizationLine("User:pw")), { 401 } },
        { "bad Base64", formPost(url, stop, "Authorization: Basic dXNl*jpwdw==\r\n"), { 401 } },
        { "Base64 without padding", formPost(url, stop, "Authorization: Basic dXNlcjpwdw\r\n"), { 401 } },
        { "credential without a colon", formPost(url, stop, authorizationLine("userpw")), { 401 } },
        { "empty user name", formPost(url, stop, authorizationLine(":pw")), { 401 } },
        { "another scheme", formPost(url, stop, "Authorization: Bearer dXNlcjpwdw==\r\n"), { 401 } },
        { "NUL inside the credentials", formPost(url, stop, authorizationLine(std::string("user:pw\0x", 9))), { 401 } },
        { "NUL byte in a header", formPost(url, stop, good + std::string("X-Nul: a\0b\r\n", 12)), { 400 } },
        { "NUL byte in the target", get(std::string("/s/\0/", 5), good), { 400 } },
        { "request line of one word", "GARBAGE\r\n\r\n", { 400 } },
        { "request line with a fourth part", "GET / HTTP/1.1 extra\r\n\r\n", { 400 } },
        { "unknown HTTP version", "GET / HTTP/7.0\r\n\r\n", { 400 } },
        { "unknown method", "BREW " + url + " HTTP/1.1\r\n" + good + "\r\n", { 405 } },
        { "request line of 10 kB", get("/" + std::string(10 * 1024, 'a'), good), { 431 } },
        { "header of 9 kB", get(url, good + "X-Big: " + std::string(9 * 1024, 'a') + "\r\n"), { 431 } },
        { "2000 repeated headers", get(url, good + manyHeaders), { 431 } },
        { "two different lengths",
            "POST " + url + " HTTP/1.1\r\n" + good
                + "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 5\r\nContent-Length: "
                + std::to_string(stop.size()) + "\r\n\r\n" + stop,
            { 400 } },
        { "body of 70 kB", formPost(url, bigBody, good), { 413 } },
        { "body shorter than its length",
            "POST " + url + " HTTP/1.1\r\n" + good
                + "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: "
                + std::to_string(stop.size() + 10) + "\r\n\r\n" + stop,
            {}, true },
        { "pipelined, the middle one without credentials", get(url, good) + formPost(url, stop, "") + get(url, good),
            { 200, 401, 200 } },
        { "a request hidden behind a chunked body",
            "POST " + url + " HTTP/1.1\r\n" + good
                + "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 6\r\n"
                  "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n"
                + formPost(url, stop, ""),
            { 400 } },
        { "asset without credentials", get("/assets/page.css", ""), { 401 } },
        { "asset name climbing out", get("/assets/../../../../etc/passwd", good), { 404 } },
        { "asset name with escaped dots", get("/assets/%2e%2e/%2e%2e/etc/passwd", good), { 404 } },
        { "asset name with escaped slashes", get("/assets/..%2f..%2fetc%2fpasswd", good), { 404 } },
        { "asset name with an absolute path", get("/assets//etc/passwd", good), { 404 } },
        { "asset name after a real one", get("/assets/page.css/../../../etc/passwd", good), { 404 } },
        { "session path climbing out", get("/s/../assets/page.css", good), { 404 } },
    };
    for (const Case& c : cases) {
        const Exchange answer = sendRaw(server.port, c.bytes, c.halfClose, c.statuses.size());
        const Responses parsed = parseResponses(answer.received);
        EXPECT_TRUE(parsed.complete) << c.what;
        EXPECT_FALSE(answer.timedOut) << c.what;
        // An empty list of statuses would also match a connection left open in silence, so the
        // close is checked separately.
        if (c.statuses.empty()) {
            EXPECT_TRUE(answer.closedByServer) << c.what;
        }
        // Comparing whole lists catches a surplus or lacking answer as well as a wrong code.
        EXPECT_EQ(statusesOf(parsed), c.statuses) << c.what;
        for (const auto& response : parsed.responses) {
            // Entries of /etc/passwd begin with the user name, so "root:" in a body would mean
            // that one of the path cases had reached the file, whatever its status.
            EXPECT_EQ(response.body().find("root:"), std::string::npos) << c.what;
            // Browsers ask for a user name and password only when the 401 carries this challenge.
            if (response.result() == http::status::unauthorized) {
                EXPECT_EQ(response[http::field::www_authenticate], "Basic realm=\"Caldorin\"") << c.what;
            }
        }
        // Nothing sets the slot back between cases: once a Stop has run, all later cases fail here
        // too, and the first one reported is the cause.
        EXPECT_EQ(statusOfSlot(server.databaseDir(), 1), "running") << c.what << ": the Stop event ran";
    }

    // A client of the API gets the server's own refusals in the API's form.
    const Responses tooLarge = parseResponses(
        sendRaw(server.port, get("/api/v1/devices", good + "X-Big: " + std::string(9 * 1024, 'a') + "\r\n")).received);
    // Must be an ASSERT, because the lines below index the first response.
    ASSERT_EQ(statusesOf(tooLarge), std::vector<unsigned> { 431 });
    EXPECT_EQ(tooLarge.responses[0][http::field::content_type], "application/json; charset=utf-8");
    EXPECT_EQ(tooLarge.responses[0].body(),
        "{\"error\":\"request header too large\",\"detail\":\"The request's header is larger than the server takes.\"}");

    // The same click with the right credentials does stop it, and the server still serves.
    const Exchange answer = sendRaw(server.port, formPost(url, stop, good + "Connection: close\r\n"));
    // The 303 shows that the click's body was still valid after all the refusals, so those were
    // not owed to a stale page.
    EXPECT_EQ(statusesOf(parseResponses(answer.received)), std::vector<unsigned> { 303 });
    EXPECT_EQ(statusOfSlot(server.databaseDir(), 1), "stopped");
    EXPECT_FALSE(ServedPage(server.port).url().empty());
}

TEST(HostileHttpTest, ScriptInEveryDatabaseTextReachesThePagesEscaped)
{
    LabServer server;
    // Each part aims at another context: the tag at element content, the double and single quotes
    // at attribute values, and "&amp;" at text that already looks escaped and must be escaped once
    // more.
    const std::string payload = "<script>alert(1)</script>\" onmouseover=\"alert(2)' x='&amp;";
    // An SQL literal writes a single quote as two, so "alert(2)' x='" goes in as "alert(2)'' x=''"
    // and is stored with single ones again.
    const std::string quoted = "'" + std::string(std::regex_replace(payload, std::regex("'"), "''")) + "'";
    server.execute("update xpsetup_tbl set experimentid = " + quoted + ", experimentname = " + quoted
        + ", status = " + quoted + ", summary = " + quoted + " || char(13, 10) || " + quoted
        + ", twofilters = " + quoted + ", secure = '0' where deviceid = '1';");
    std::string everyText;
    // Builds one assignment per column, "experimentid = '...', experimentname = '...'", with the
    // comma put before every column but the first.
    for (const char* column : { "experimentid", "experimentname", "status", "summary", "timestart", "progress",
             "cassette", "cover", "activity", "timetogo", "error", "alert", "timeactive", "timetarget",
             "measureinterval", "measureat", "shaketype", "shakeduration", "variation", "variationat", "twofilters" })
        everyText += std::string(everyText.empty() ? "" : ", ") + column + " = " + quoted;
    server.execute("update xpstatus_tbl set " + everyText + ", secure = '0' where deviceid = '1';");

    // The page's own script element is cut out first, whatever its hexadecimal version, so any
    // "<script" left came from the data. The absence checks alone would pass on a page that shows
    // none of the text, hence the last check for the escaped form, in which "&amp;" has become
    // "&amp;amp;".
    const auto expectEscaped = [&payload](const std::string& html, const char* page) {
        // The only script element is the page's own.
        EXPECT_EQ(
            std::regex_replace(html, std::regex("<script src=\"/assets/page\\.js\\?v=[0-9a-f]+\" defer></script>"), "").find("<script"),
            std::string::npos)
            << page;
        // The search begins with a raw double quote, so the escaped text, where "&quot;" stands in
        // its place, does not match.
        EXPECT_EQ(html.find("\" onmouseover=\""), std::string::npos) << page;
        EXPECT_EQ(html.find("' x='"), std::string::npos) << page;
        EXPECT_NE(
            html.find("&lt;script&gt;alert(1)&lt;/script&gt;&quot; onmouseover=&quot;alert(2)&#39; x=&#39;&amp;amp;"),
            std::string::npos)
            << page << " does not show the text";
        (void)payload;
    };

    ServedPage page(server.port);
    ASSERT_FALSE(page.url().empty());
    expectEscaped(page.html(), "device selection");
    // Finding the raw payload in the parsed option shows that it was escaped once, not twice.
    EXPECT_NE(page.options("IWDevicebox1").front().find(payload), std::string::npos);

    // Entry 0 of the list is the device with deviceid 1, whose rows were filled above.
    page.submit("IWbtnOpen", "click", { { "IWDevicebox1", "0" } });
    ASSERT_TRUE(page.exists("btnSummary"));
    expectEscaped(page.html(), "observer");
    EXPECT_EQ(page.text("NameEdit1"), payload);
    // The title is an attribute, where an unescaped double quote would end the value early and cut
    // the text short.
    EXPECT_EQ(page.attribute("NameEdit1", "title"), payload);

    page.submit("btnSummary");
    ASSERT_TRUE(page.exists("IWSummaryMemo1"));
    // The summary holds the payload twice with a line break between, so the text must also come
    // through escaped in a value of several lines.
    expectEscaped(page.html(), "summary");
}

} // namespace
