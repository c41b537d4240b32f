/*
 * Reads facts out of a page's HTML by plain text search, and drives one session through
 * HttpClient. login() takes the session's path from the redirect, load() replaces the kept page,
 * and submit() needs the serial found in that page, so login() has to come first. A submit ends in
 * a load, which gives the next submit its serial. startTag and text return views into the HTML
 * they were handed, so their results must not outlive that text.
 */
#include "bench/driver/Browser.h"

namespace bench {

namespace page {

std::string_view startTag(std::string_view html, std::string_view id)
{
    // The closing quote is part of the needle, so a search for btn1 does not stop at btn10.
    const std::string needle = "id=\"" + std::string(id) + "\"";
    const std::size_t at = html.find(needle);
    if (at == std::string_view::npos)
        return {};
    const std::size_t open = html.rfind('<', at);
    const std::size_t close = html.find('>', at);
    if (open == std::string_view::npos || close == std::string_view::npos)
        return {};
    return html.substr(open, close + 1 - open);
}

bool disabled(std::string_view html, std::string_view id)
{
    return startTag(html, id).find(" disabled") != std::string_view::npos;
}

std::string_view text(std::string_view html, std::string_view id)
{
    const std::string_view tag = startTag(html, id);
    if (tag.empty())
        return {};
    // The tag is a view into html, so the pointer difference is its offset: a 13-character tag at
    // offset 0 followed by "Hi" gives start 13 and end 15.
    const std::size_t start = static_cast<std::size_t>(tag.data() - html.data()) + tag.size();
    const std::size_t end = html.find('<', start);
    return html.substr(start, end == std::string_view::npos ? end : end - start);
}

bool timerRunning(std::string_view html)
{
    return startTag(html, "IWTimer1").find("data-interval") != std::string_view::npos;
}

bool isObserver(std::string_view html)
{
    return html.find("id=\"btnPause\"") != std::string_view::npos;
}

bool isDeviceList(std::string_view html)
{
    return html.find("id=\"IWDevicebox1\"") != std::string_view::npos;
}

std::vector<std::string> deviceEntries(std::string_view html)
{
    std::vector<std::string> entries;
    std::size_t at = html.find("id=\"IWDevicebox1\"");
    const std::size_t end = html.find("</select>", at);
    // npos is the largest size_t, so finding no further option fails the comparison with end, as
    // does an option of a later list.
    while (at != std::string_view::npos && (at = html.find("<option", at)) < end) {
        const std::size_t start = html.find('>', at) + 1;
        const std::size_t stop = html.find('<', start);
        entries.emplace_back(html.substr(start, stop - start));
        at = stop;
    }
    return entries;
}

} // namespace page

Browser::Browser(asio::any_io_executor executor, tcp::endpoint server, std::string_view credentials)
    : http_(std::move(executor), server, credentials)
{
}

asio::awaitable<void> Browser::login()
{
    const Reply started = co_await http_.get("/");
    if (started.status != 303 || started.location.empty())
        throw RequestError("login answered " + std::to_string(started.status));
    // The server answers with the session's path; a full URL would carry the host first.
    const std::size_t path = started.location.find("/s/");
    // A location without "/s/" is kept whole.
    url_ = path == std::string::npos ? started.location : started.location.substr(path);
    co_await load();
}

asio::awaitable<void> Browser::load()
{
    Reply shown = co_await http_.get(url_);
    if (shown.status != 200)
        throw RequestError("page answered " + std::to_string(shown.status));
    // Reached only after a 200, so a failed load leaves the previous page in place.
    html_ = std::move(shown.body);
}

asio::awaitable<void> Browser::submit(std::string_view control, std::string_view event, std::string_view extra)
{
    const std::string marker = "name=\"__page\" value=\"";
    const std::size_t at = html_.find(marker);
    if (at == std::string::npos)
        throw RequestError("the page has no serial");
    const std::size_t start = at + marker.size();
    // With serial 7, control btnPause and event click the form is
    // "__page=7&__control=btnPause&__event=click". Nothing is escaped here, so callers pass values
    // already form-encoded.
    std::string form = "__page=" + html_.substr(start, html_.find('"', start) - start);
    form.append("&__control=").append(control).append("&__event=").append(event);
    if (!extra.empty())
        form.append("&").append(extra);
    const Reply answered = co_await http_.post(url_, form);
    if (answered.status != 303)
        throw RequestError("submit of " + std::string(control) + " answered " + std::to_string(answered.status));
    co_await load();
}

} // namespace bench
