// Building HTML text: escaping of every text that reaches the page, and CSS values that page
// code supplies.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace webframework {

// Text safe inside an element or a quoted attribute value: & < > " ' are replaced.
std::string htmlEscape(std::string_view text);
// The same, appended to out: pages are rendered on every request, so no text is copied twice.
void appendEscaped(std::string& out, std::string_view text);

// A CSS value (colour, font name) reduced to characters that cannot end a declaration or an
// attribute: letters, digits, blank, '#', '.', ',', '-'. Page code sets these, but a value
// that came from data must still not be able to inject style or markup.
std::string cssValue(std::string_view value);
void appendCssValue(std::string& out, std::string_view value);

// Appends markup to a page. Texts go through text() or attribute(), which escape them.
class HtmlWriter {
public:
    // Room for a whole page, so that the text is not moved as it grows.
    void reserve(std::size_t bytes) { html_.reserve(bytes); }
    HtmlWriter& raw(std::string_view markup)
    {
        html_ += markup;
        return *this;
    }
    HtmlWriter& text(std::string_view text)
    {
        appendEscaped(html_, text);
        return *this;
    }
    // Writes ` name="value"` with the value escaped.
    HtmlWriter& attribute(std::string_view name, std::string_view value);
    // Writes ` name` (a boolean attribute).
    HtmlWriter& flag(std::string_view name);

    const std::string& html() const { return html_; }
    std::string take() { return std::move(html_); }

private:
    std::string html_;
};

// A page of the server's own that only tells something (a session that ended, Exit, an
// error, a refusal), in the look of the product's added pages (product.css: their typeface and
// header), readable on a phone. The message is the page's text word for word, in its own
// element (#message); moreHtml follows it, then the links that lead on.
struct MessagePage {
    std::string_view brand; // the product's name over the heading; empty: none
    std::string_view heading;
    std::string_view message;
    std::string moreHtml;
    std::vector<std::pair<std::string_view, std::string>> links; // text, address
    std::string_view charset = "windows-1252"; // what the answer's Content-Type says
};
std::string render(const MessagePage& page);

} // namespace webframework
