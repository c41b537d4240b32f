#include "Html.h"

namespace webframework {

std::string htmlEscape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string cssValue(std::string_view value)
{
    std::string out;
    for (char c : value) {
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (alnum || c == ' ' || c == '#' || c == '.' || c == ',' || c == '-')
            out += c;
    }
    return out;
}

HtmlWriter& HtmlWriter::attribute(std::string_view name, std::string_view value)
{
    html_ += ' ';
    html_ += name;
    html_ += "=\"";
    html_ += htmlEscape(value);
    html_ += '"';
    return *this;
}

HtmlWriter& HtmlWriter::flag(std::string_view name)
{
    html_ += ' ';
    html_ += name;
    return *this;
}

} // namespace webframework
