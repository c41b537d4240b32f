/*
 * Turns a page's tree of controls into HTML and takes the browser's submitted values back into
 * their fields. A control links itself into its parent when constructed; rendering starts at a
 * container and descends through its Regions. Every render except Timer's first calls openTag,
 * which writes the shared attributes and leaves the tag open for the control's own. On the way
 * back, applyState and takeAnswers only store what was sent, while eventHandler hands out the slot
 * to run and runs nothing itself.
 */
#include "webframework/Controls.h"

#include "webframework/Html.h"
#include "webframework/Page.h"

#include <algorithm>
#include <charconv>

namespace webframework {

namespace {

// The style attributes are built by appending to one text: every page is rendered anew on
// every request, and these run for every control.
void appendPx(std::string& style, int value)
{
    // The longest 32-bit int, -2147483648, takes 11 characters, so the conversion cannot fail and
    // error needs no check. No terminator is written; end marks the length.
    char digits[16];
    const auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
    style.append(digits, end);
    style += "px";
}

// An empty name or color, or a size of 0, writes no declaration, which leaves the value to style
// sheets and inheritance. The same goes for bold, italic and underline: false writes nothing
// rather than "normal".
void appendFontStyle(std::string& style, const Font& font)
{
    if (!font.name.empty()) {
        style += "font-family:";
        appendCssValue(style, font.name);
        style += ",sans-serif;";
    }
    if (font.size > 0) {
        style += "font-size:";
        style += std::to_string(font.size);
        style += "pt;";
    }
    if (font.bold)
        style += "font-weight:bold;";
    if (font.italic)
        style += "font-style:italic;";
    if (font.underline)
        style += "text-decoration:underline;";
    if (!font.color.empty()) {
        style += "color:";
        appendCssValue(style, font.color);
        style += ';';
    }
}

// Width 2 gives "border:2px solid " and the colour; width 0 or less gives an empty text, so no
// border is declared. The colour must pass through appendCssValue because openTag writes the
// result unescaped.
std::string borderStyle(int width, const std::string& color)
{
    std::string style;
    if (width > 0) {
        style = "border:";
        appendPx(style, width);
        style += " solid ";
        appendCssValue(style, color);
        style += ';';
    }
    return style;
}

} // namespace

// ---- Control ----

Control::Control(Container& parent, std::string name)
    : parent_(parent)
    , name_(std::move(name))
{
    // The parent keeps a plain pointer and the destructor does not take it back, so a control has
    // to live as long as its parent may render. The derived part is not built yet at this point:
    // registerControl must not call the control's virtual methods.
    parent_.children_.push_back(this);
    parent_.page().registerControl(*this);
}

Control::~Control() = default;

// Climbs parent by parent: a Region answers with its own Control::page(), until the page at the
// root returns itself.
Page& Control::page() const
{
    return parent_.page();
}

void Control::applyState(std::string_view)
{
}

EventHandler* Control::eventHandler(std::string_view)
{
    return nullptr;
}

// Returns with the start tag still open after its last attribute. A caller that forgets to write
// ">" lets the following text run into the tag.
void Control::openTag(
    HtmlWriter& out, const char* tag, const char* cssClass, std::string_view extraStyle, bool sized) const
{
    std::string style;
    style.reserve(160);
    // Only Align::none uses left and top, and there sized = false leaves width and height to the
    // content. Align::top keeps just the height, and Align::client ignores all four fields.
    switch (align) {
    case Align::none:
        style += "left:";
        appendPx(style, left);
        style += ";top:";
        appendPx(style, top);
        style += ';';
        if (sized) {
            style += "width:";
            appendPx(style, width);
            style += ";height:";
            appendPx(style, height);
            style += ';';
        }
        break;
    case Align::top:
        style += "left:0;top:0;width:100%;height:";
        appendPx(style, height);
        style += ';';
        break;
    case Align::client:
        style += "left:0;top:0;width:100%;height:100%;";
        break;
    }
    appendFontStyle(style, font);
    if (!color.empty()) {
        style += "background-color:";
        appendCssValue(style, color);
        style += ';';
    }
    // Placed last, so a declaration in extraStyle wins over an earlier one of the same property.
    style += extraStyle;

    out.raw("<").raw(tag).attribute("id", name_);
    // The class attribute is opened by hand and stays open while the optional classes are added;
    // the quote before style closes it. Each added class needs its leading space.
    out.raw(" class=\"iw ").raw(cssClass);
    if (align == Align::top)
        out.raw(" iw-top");
    if (!enabled)
        out.raw(" iw-disabled");
    // Numbers, fixed texts and cssValue results hold no character that needs escaping.
    out.raw("\" style=\"").raw(style).raw("\"");
    if (const std::string tip = toolTip(); !tip.empty())
        out.attribute("title", tip);
    // A hidden control is still written out with its content; the attribute only tells the browser
    // not to show it.
    if (!visible)
        out.flag("hidden");
    if (!labelledBy.empty())
        out.attribute("aria-labelledby", labelledBy);
}

// ---- Container ----

Container::~Container() = default;

// Draws in declaration order; a Region among the children calls this again for its own, so nesting
// needs no extra handling.
void Container::renderChildren(HtmlWriter& out) const
{
    for (const Control* child : children_)
        child->render(out);
}

// ---- Label ----

void Label::render(HtmlWriter& out) const
{
    openTag(out, "span", autoSize ? "iw-label iw-autosize" : "iw-label", {}, !autoSize);
    out.raw(">").text(caption).raw("</span>");
}

// ---- Button ----

namespace {

// Puts a backslash before each quote and backslash and wraps the whole in quotes: a"b becomes
// "a\"b".
std::string jsonString(std::string_view text)
{
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

// The texts a question asks for, as the script reads them: [{"name","label","secret","maxLength"}].
std::string askedJson(const std::vector<Button::Asked>& asked)
{
    std::string json = "[";
    for (const Button::Asked& field : asked) {
        // The text is longer than the opening bracket only once a field has been added, so the
        // comma falls between fields and never before the first.
        if (json.size() > 1)
            json += ",";
        json += "{\"name\":" + jsonString(field.name) + ",\"label\":" + jsonString(field.label)
            + ",\"secret\":" + (field.secret ? "true" : "false") + ",\"maxLength\":" + std::to_string(field.maxLength)
            + "}";
    }
    return json + "]";
}

} // namespace

// The click is marked for the script only when a handler is bound, and the data-confirm attributes
// appear only with a confirmation. Their names are a contract with the script that reads them.
void Button::render(HtmlWriter& out) const
{
    openTag(out, "button", "iw-button");
    out.attribute("type", "button");
    if (onClick)
        out.attribute("data-event", "click");
    if (confirmation) {
        out.attribute("data-confirm-title", confirmation->title);
        out.attribute("data-confirm", confirmation->text);
        out.attribute("data-confirm-ok", confirmation->confirmCaption);
        if (!confirmation->asked.empty())
            out.attribute("data-confirm-ask", askedJson(confirmation->asked));
    }
    if (!enabled)
        out.flag("disabled");
    out.raw(">").text(caption).raw("</button>");
}

void Button::takeAnswers(const std::map<std::string, std::string>* fields)
{
    // Clearing comes first, so a call with null simply forgets the last click's answers and
    // nothing carries over to the next one.
    answers.clear();
    if (!fields || !confirmation)
        return;
    // Looks up only the fields the question asks for. For a button "btnStop" asking "reason", the
    // form field "btnStop.reason" is stored under "reason"; other fields are ignored.
    for (const Asked& asked : confirmation->asked) {
        if (const auto found = fields->find(name() + "." + asked.name); found != fields->end())
            answers[asked.name] = found->second;
    }
}

EventHandler* Button::eventHandler(std::string_view event)
{
    return event == "click" ? &onClick : nullptr;
}

// ---- Link ----

void Link::render(HtmlWriter& out) const
{
    openTag(out, "a", "iw-label iw-link iw-autosize", {}, false);
    out.attribute("href", href).raw(">").text(caption).raw("</a>");
}

// ---- ListBox ----

void ListBox::render(HtmlWriter& out) const
{
    openTag(out, "select", "iw-listbox");
    out.attribute("name", name());
    // A size above one makes a list rather than a drop-down; the height decides how much shows.
    out.attribute("size", "2");
    if (onChange)
        out.attribute("data-event", "change");
    if (!statusText.empty())
        out.attribute("data-status", statusText);
    if (!enabled)
        out.flag("disabled");
    out.raw(">");
    // The value -1 matches itemIndex's "nothing selected", so applyState needs no special case for
    // this entry. With requireSelection and itemIndex -1, no option is marked as selected.
    if (!requireSelection) {
        out.raw("<option value=\"-1\"");
        if (itemIndex < 0)
            out.flag("selected");
        out.raw(">").text(noSelectionText).raw("</option>");
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
        // The submitted value is the entry's position, not its text. If items are reordered
        // between this rendering and the submit, the same number selects another entry.
        out.raw("<option").attribute("value", std::to_string(i));
        if (static_cast<int>(i) == itemIndex)
            out.flag("selected");
        out.raw(">").text(items[i]).raw("</option>");
    }
    out.raw("</select>");
}

void ListBox::applyState(std::string_view value)
{
    int index = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), index);
    // The whole value must be one number: an empty text, "2x" or a number too large for int leaves
    // the selection as it was.
    if (error != std::errc() || end != value.data() + value.size())
        return;
    // With three items, "2" is taken and "3" is ignored. Only the index changes here; onChange is
    // not run.
    if (index == -1 || (index >= 0 && static_cast<std::size_t>(index) < items.size()))
        itemIndex = index;
}

std::string ListBox::toolTip() const
{
    // With at most one of the two texts set, joining them yields that one alone, without a stray
    // line break.
    if (hint.empty() || statusText.empty())
        return hint + statusText;
    return hint + '\n' + statusText;
}

EventHandler* ListBox::eventHandler(std::string_view event)
{
    return event == "change" ? &onChange : nullptr;
}

std::string ListBox::selectedText() const
{
    // itemIndex and items are plain fields that handlers change separately, so the index may point
    // past a shortened list; that counts as no selection.
    if (itemIndex < 0 || static_cast<std::size_t>(itemIndex) >= items.size())
        return {};
    return items[static_cast<std::size_t>(itemIndex)];
}

// ---- Edit ----

void Edit::render(HtmlWriter& out) const
{
    openTag(out, "input", "iw-edit");
    out.attribute("type", "text").attribute("name", name()).attribute("value", text);
    out.attribute("maxlength", std::to_string(maxLength));
    if (readOnly)
        out.flag("readonly");
    if (!enabled)
        out.flag("disabled");
    out.raw(">");
}

void Edit::applyState(std::string_view value)
{
    // The browser's maxlength binds only the browser, so the limit is applied again here: with
    // maxLength 3, "abcde" becomes "abc".
    text = std::string(value.substr(0, maxLength));
}

// ---- Memo ----

void Memo::setText(std::string_view value)
{
    // "a\r\n\r\nb\n" becomes "a", "" and "b": empty lines inside the text are kept, but a break at
    // the very end starts no further line.
    lines.clear();
    std::string line;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(std::move(line));
            // A moved-from string has no promised content, so it is emptied before the next line
            // is gathered.
            line.clear();
            // Skips the LF of a CR LF pair, which would otherwise count as a second break and add
            // an empty line.
            if (c == '\r' && i + 1 < value.size() && value[i + 1] == '\n')
                ++i;
        } else {
            line += c;
        }
    }
    if (!line.empty())
        lines.push_back(std::move(line));
}

// No break follows the last line. Lines "a" and "" give "a\n", which setText would read back as
// "a" alone.
std::string Memo::text() const
{
    std::string joined;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0)
            joined += '\n';
        joined += lines[i];
    }
    return joined;
}

void Memo::render(HtmlWriter& out) const
{
    std::string extra;
    switch (scrollBars) {
    case ScrollBars::none:
        extra = "overflow:hidden;";
        break;
    case ScrollBars::horizontal:
        extra = "overflow-x:scroll;overflow-y:hidden;";
        break;
    case ScrollBars::vertical:
        extra = "overflow-x:hidden;overflow-y:scroll;";
        break;
    case ScrollBars::both:
        extra = "overflow:scroll;";
        break;
    }
    // Only the absence of a border is written; with border set, the look is left to the style
    // sheet and the browser.
    if (!border)
        extra += "border:none;";
    openTag(out, "textarea", "iw-memo", extra);
    out.attribute("name", name());
    // Lines wrap only where the text breaks; long lines scroll.
    if (scrollBars == ScrollBars::horizontal || scrollBars == ScrollBars::both)
        out.attribute("wrap", "off");
    if (readOnly)
        out.flag("readonly");
    if (!enabled)
        out.flag("disabled");
    // A line break right after the start tag would be dropped by the parser: keep a first empty line.
    out.raw(">\n").text(text()).raw("</textarea>");
}

// ---- Image ----

void Image::render(HtmlWriter& out) const
{
    openTag(out, "img", "iw-image", {}, !autoSize);
    // The empty alt marks the picture as decoration, which screen readers pass over.
    out.attribute("src", "/assets/" + picture).attribute("alt", "");
    out.raw(">");
}

// ---- Region ----

Region::Region(Container& parent, std::string name)
    : Control(parent, std::move(name))
{
}

void Region::render(HtmlWriter& out) const
{
    // One variable serves both tags, so the end tag always matches the start tag.
    const char* tag = mainContent ? "main" : "div";
    openTag(out, tag, "iw-region", borderStyle(borderWidth, borderColor));
    out.raw(">");
    renderChildren(out);
    out.raw("</").raw(tag).raw(">");
}

// ---- Rectangle ----

void Rectangle::render(HtmlWriter& out) const
{
    std::string extra = borderStyle(borderWidth, borderColor);
    // The flex box places the text: align-items sets its height in the box and justify-content its
    // side, so TextAlign::right becomes "flex-end".
    extra += "display:flex;align-items:";
    extra += verticalCenter ? "center;" : "flex-start;";
    extra += "justify-content:";
    extra += textAlign == TextAlign::left ? "flex-start;" : textAlign == TextAlign::center ? "center;" : "flex-end;";
    const char* tag = heading ? "h1" : "div";
    openTag(out, tag, heading ? "iw-rectangle iw-heading" : "iw-rectangle", extra);
    out.raw(">").text(text).raw("</").raw(tag).raw(">");
}

// ---- ProgressBar ----

void ProgressBar::render(HtmlWriter& out) const
{
    // The clamped value feeds the aria attribute, the bar's width and the text alike, so they
    // agree: a percent of 130 shows as 100 in all three. The field itself stays unchanged.
    const int shown = std::clamp(percent, 0, 100);
    openTag(out, "div", "iw-progress");
    out.attribute("role", "progressbar").attribute("aria-valuemin", "0").attribute("aria-valuemax", "100");
    out.attribute("aria-valuenow", std::to_string(shown));
    out.raw("><div class=\"iw-progress-bar\"")
        .attribute("style", "width:" + std::to_string(shown) + "%;background-color:" + cssValue(barColor) + ";")
        .raw("></div>");
    if (showText)
        out.raw("<span class=\"iw-progress-text\">").text(std::to_string(shown) + "%").raw("</span>");
    out.raw("</div>");
}

// ---- Timer ----

void Timer::render(HtmlWriter& out) const
{
    // Writes its span without openTag, as it has no place or look on the page; visible, font and
    // hint have no effect.
    out.raw("<span").attribute("id", name()).attribute("class", "iw-timer").flag("hidden");
    // Without an interval above 0, a bound handler and enabled, the span carries no interval for
    // the script to start from.
    if (enabled && onTimer && interval > 0)
        out.attribute("data-interval", std::to_string(interval));
    out.raw("></span>");
}

EventHandler* Timer::eventHandler(std::string_view event)
{
    return event == "timer" ? &onTimer : nullptr;
}

} // namespace webframework
