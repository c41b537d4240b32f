// A browser session without a browser: logs in, keeps the session's URL and the page it was
// shown last, and submits control events with the page's state as the page's script does
// (a POST naming the control and event, the 303 answer followed by a GET of the page).
#pragma once

#include "bench/driver/HttpClient.h"

#include <string>
#include <string_view>
#include <vector>

namespace bench {

// What the page the browser shows says, read from its HTML.
namespace page {
// The start tag of the element with that id; empty when there is none.
std::string_view startTag(std::string_view html, std::string_view id);
bool disabled(std::string_view html, std::string_view id);
// The element's text up to its first child or end tag, as rendered (escaped).
std::string_view text(std::string_view html, std::string_view id);
// Whether the page's timer will submit (it carries an interval).
bool timerRunning(std::string_view html);
bool isObserver(std::string_view html);
bool isDeviceList(std::string_view html);
// The entries of the device list box.
std::vector<std::string> deviceEntries(std::string_view html);
} // namespace page

class Browser {
public:
    Browser(asio::any_io_executor executor, tcp::endpoint server, std::string_view credentials);

    // GET / with the credentials, then the session's first page. Throws RequestError.
    asio::awaitable<void> login();
    // GETs the session's page again.
    asio::awaitable<void> load();
    // Submits a control's event from the page shown, with extra form fields ("name=value&..."),
    // and loads the page the answer leads to.
    asio::awaitable<void> submit(std::string_view control, std::string_view event, std::string_view extra = {});

    const std::string& html() const { return html_; }
    const std::string& url() const { return url_; }
    HttpClient& http() { return http_; }
    // Drops the connection, as a browser does with an idle one; the next request opens another.
    void disconnect() { http_.close(); }

private:
    HttpClient http_;
    std::string url_; // "/s/<id>/"
    std::string html_;
};

} // namespace bench
