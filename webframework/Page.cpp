#include "webframework/Page.h"

#include "webframework/Assets.h"
#include "webframework/Html.h"
#include "webframework/Session.h"

#include <stdexcept>

namespace webframework {

Page::Page(Session& owner)
    : owner_(owner)
    , serial_(owner.nextPageSerial())
{
}

Page::~Page() = default;

void Page::registerControl(Control& control)
{
    if (!controls_.emplace(control.name(), &control).second)
        throw std::logic_error("two controls named " + control.name() + " on one page");
}

Control* Page::findControl(std::string_view name) const
{
    const auto it = controls_.find(name);
    return it == controls_.end() ? nullptr : it->second;
}

std::string Page::render(std::string_view postUrl, std::string_view alert) const
{
    HtmlWriter out;
    out.reserve(16 * 1024); // the largest page, the observer's, takes some 13 KiB
    // The texts are the system's 8-bit Windows texts; the browser sends form values back in
    // the same encoding.
    out.raw("<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"windows-1252\"><title>").text(title).raw("</title>");
    // A phone lays the page out at its own width rather than at a desktop's 980 pixels; the
    // script then fits the panel to it. A desktop ignores this.
    out.raw("<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">");
    // The style is in the page, so that nothing holds its first paint back but the two faces,
    // which are asked for at once; the script and the icon come from addresses that never
    // change, kept by the browser from one page to the next.
    static const std::string headEnd = [] {
        HtmlWriter head;
        for (const char* face : { "LiberationSans-Regular.ttf", "LiberationSans-Bold.ttf" }) {
            head.raw("<link rel=\"preload\" as=\"font\" type=\"font/ttf\" crossorigin")
                .attribute("href", assetUrl(face))
                .raw(">");
        }
        const Asset* style = findAsset("page.css");
        head.raw("<style>").raw(style ? style->data : std::string_view()).raw("</style>");
        head.raw("<link rel=\"icon\" type=\"image/png\"").attribute("href", assetUrl("favicon.png")).raw(">");
        head.raw("<script").attribute("src", assetUrl("page.js")).raw(" defer></script></head>\n");
        return head.take();
    }();
    out.raw(headEnd);
    // Locked until the script has loaded and wired the controls.
    out.raw("<body class=\"iw-locked\">\n<form id=\"iw-form\" method=\"post\" autocomplete=\"off\"");
    out.attribute("action", postUrl);
    std::string style = "width:" + std::to_string(width) + "px;height:" + std::to_string(height) + "px;";
    if (!color.empty())
        style += "background-color:" + cssValue(color) + ";";
    out.attribute("style", style);
    if (!fitOnNarrowScreens.empty())
        out.attribute("data-fit", fitOnNarrowScreens);
    out.raw(">\n");
    out.raw("<input type=\"hidden\" name=\"__page\"").attribute("value", std::to_string(serial_)).raw(">");
    out.raw("<input type=\"hidden\" name=\"__control\" value=\"\">");
    out.raw("<input type=\"hidden\" name=\"__event\" value=\"\">");
    out.raw("<input type=\"hidden\" name=\"__caption\" value=\"\">\n");
    renderChildren(out);
    out.raw("\n</form>\n");
    if (!alert.empty())
        out.raw("<div id=\"iw-alert\" hidden").attribute("data-message", alert).raw("></div>\n");
    out.raw("</body></html>\n");
    return out.take();
}

} // namespace webframework
