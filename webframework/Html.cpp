#include "webframework/Html.h"

#include "webframework/Assets.h"

#include <array>

namespace webframework {

namespace {

// The replacement of each character that must not appear as itself; null for the others.
constexpr auto kEntities = [] {
    std::array<const char*, 256> entities {};
    entities['&'] = "&amp;";
    entities['<'] = "&lt;";
    entities['>'] = "&gt;";
    entities['"'] = "&quot;";
    entities['\''] = "&#39;";
    return entities;
}();

} // namespace

void appendEscaped(std::string& out, std::string_view text)
{
    // Runs without a special character, the common case, are appended whole.
    std::size_t from = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Where char is signed, a byte above 127 would be a negative index without the cast.
        const char* entity = kEntities[static_cast<unsigned char>(text[i])];
        if (!entity)
            continue;
        out.append(text.data() + from, i - from);
        out += entity;
        // For "a<b", the '<' at 1 first appends "a", then its entity, and from becomes 2; the
        // append after the loop adds "b".
        from = i + 1;
    }
    out.append(text.data() + from, text.size() - from);
}

std::string htmlEscape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    appendEscaped(out, text);
    return out;
}

void appendCssValue(std::string& out, std::string_view value)
{
    for (char c : value) {
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        // What is left may mean something else, but stays one value: "red;x:url(y)" becomes
        // "redxurly".
        if (alnum || c == ' ' || c == '#' || c == '.' || c == ',' || c == '-')
            out += c;
    }
}

std::string cssValue(std::string_view value)
{
    std::string out;
    appendCssValue(out, value);
    return out;
}

HtmlWriter& HtmlWriter::attribute(std::string_view name, std::string_view value)
{
    html_ += ' ';
    html_ += name;
    html_ += "=\"";
    appendEscaped(html_, value);
    html_ += '"';
    return *this;
}

HtmlWriter& HtmlWriter::flag(std::string_view name)
{
    html_ += ' ';
    html_ += name;
    return *this;
}

std::string render(const MessagePage& page)
{
    HtmlWriter out;
    out.raw("<!DOCTYPE html>\n<html lang=\"en\"><head><meta").attribute("charset", page.charset);
    out.raw("><meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>").text(page.message);
    out.raw("</title><link rel=\"stylesheet\"").attribute("href", assetUrl("product.css")).raw(">");
    out.raw("<link rel=\"icon\" type=\"image/png\"").attribute("href", assetUrl("favicon.png")).raw("></head>\n");
    out.raw("<body class=\"message-page\">\n<header class=\"product-head\"><div class=\"product-name\">");
    if (!page.brand.empty())
        out.raw("<span class=\"product-brand\">").text(page.brand).raw("</span>");
    out.raw("<h1 class=\"product-title\">").text(page.heading).raw("</h1></div></header>\n");
    out.raw("<main class=\"message-card\"><p id=\"message\">").text(page.message).raw("</p>");
    out.raw(page.moreHtml);
    if (!page.links.empty()) {
        out.raw("<p class=\"message-links\">");
        for (const auto& [text, address] : page.links)
            out.raw("<a").attribute("href", address).raw(">").text(text).raw("</a>");
        out.raw("</p>");
    }
    out.raw("</main>\n</body></html>\n");
    return out.take();
}

} // namespace webframework
