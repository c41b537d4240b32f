// The controls a page is built from. Each is a member of its page, named like the page's
// control, positioned absolutely inside its parent (the page or a Region), and rendered as one
// HTML element whose id is the control's name. Properties are plain fields: event handlers
// change them and the next rendering shows the change.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace webframework {

class Page;
class Container;
class HtmlWriter;

// How a control takes its place in its parent.
enum class Align {
    none, // at left, top with width, height
    top, // across the parent's full width at its top edge; height as set
    client, // fills the parent
};

enum class TextAlign { left, center, right };

enum class ScrollBars { none, horizontal, vertical, both };

struct Font {
    std::string name = "Arial";
    int size = 10; // points
    bool bold = false;
    bool italic = false;
    bool underline = false;
    std::string color; // CSS colour; empty inherits
};

// Web colour names used by the pages.
namespace colors {
inline constexpr const char* black = "black";
inline constexpr const char* blue = "blue";
inline constexpr const char* deepSkyBlue = "deepskyblue";
inline constexpr const char* lawnGreen = "lawngreen";
inline constexpr const char* red = "red";
inline constexpr const char* white = "white";
inline constexpr const char* whiteSmoke = "whitesmoke";
} // namespace colors

// An event handler: a member function of the page bound with a lambda,
// `IWbtnOpen.onClick = [this] { IWbtnOpenClick(); };`.
using EventHandler = std::function<void()>;

class Control {
public:
    // Registers the control with its parent and its page. The name must be unique on the page.
    Control(Container& parent, std::string name);
    Control(const Control&) = delete;
    Control& operator=(const Control&) = delete;
    virtual ~Control();

    const std::string& name() const { return name_; }
    Container& parent() const { return parent_; }
    Page& page() const;

    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    Align align = Align::none;
    bool visible = true;
    bool enabled = true;
    std::string hint; // shown by the browser as a tool tip
    Font font;
    std::string color; // background; empty is transparent
    // The control whose text names this one for assistive technology (aria-labelledby); empty:
    // none. The keyboard reaches the controls in declaration order, which is made the order
    // the eye reads them in.
    std::string labelledBy;

    virtual void render(HtmlWriter& out) const = 0;

    // The browser's value of the control in a submit, for controls that carry state (a list
    // box's selection, an edit's text). Malformed values are ignored.
    virtual bool carriesState() const { return false; }
    virtual void applyState(std::string_view value);

    // The handler slot of an event ("click", "change", "timer"), or null when the control has
    // no such event. The slot may be empty (nothing bound).
    virtual EventHandler* eventHandler(std::string_view event);
    // The handler of an event that came while the control is not live; null: none.
    virtual EventHandler* refusedEventHandler(std::string_view) { return nullptr; }
    // Whether a submitted event or value reaches the control now: a disabled or hidden
    // control takes neither, as in the browser.
    virtual bool live() const { return enabled && visible; }
    // The tool tip the browser shows: the hint, unless the control has more to say.
    virtual std::string toolTip() const { return hint; }
    // The submit's fields, for a control whose event brings more than its state (a question's
    // answers), before its event runs; null after it, to forget them.
    virtual void takeAnswers(const std::map<std::string, std::string>*) { }

protected:
    // Writes `<tag id=".." class="iw cssClass" style=".."` and the common attributes (title,
    // hidden, aria-labelledby); the caller adds its own attributes and closes the tag. The style is
    // written as it stands: extraStyle must be made of fixed texts, numbers and cssValue
    // results only, as the control's own style is.
    void openTag(HtmlWriter& out, const char* tag, const char* cssClass, std::string_view extraStyle = {},
        bool sized = true) const;

private:
    Container& parent_;
    std::string name_;
};

// Something that holds controls: a page or a Region.
class Container {
public:
    Container() = default;
    Container(const Container&) = delete;
    Container& operator=(const Container&) = delete;
    virtual ~Container();

    virtual Page& page() = 0;
    const std::vector<Control*>& children() const { return children_; }
    void renderChildren(HtmlWriter& out) const;

private:
    friend class Control;
    std::vector<Control*> children_; // in declaration order, which is also the stacking order
};

// Static text. Sizes itself to its text unless autoSize is off.
class Label : public Control {
public:
    using Control::Control;
    std::string caption;
    bool autoSize = true;
    void render(HtmlWriter& out) const override;
};

class Button : public Control {
public:
    using Control::Control;
    std::string caption;
    EventHandler onClick;
    // A click that reaches the server while the button is disabled (the browser does not send
    // one; a forged or stale request does) runs this instead of nothing, when set: for an
    // application that records what was refused.
    EventHandler onRefusedClick;
    // A question the browser asks before it sends the click, with Cancel focused: for a click
    // that cannot be undone. The click it sends on the user's yes is the same as without.
    // The question may also ask for texts, which the click then carries (answers).
    struct Asked {
        std::string name; // the answer's key; its form field is "<button>.<name>"
        std::string label; // "Reason", "Your password"
        bool secret = false; // a password: typed unshown
        std::size_t maxLength = 0; // characters the field takes; 0: no bound
    };
    struct Confirmation {
        std::string title; // "Stop the experiment?"
        std::string text;
        std::string confirmCaption; // the yes button's caption
        std::vector<Asked> asked {};
    };
    std::optional<Confirmation> confirmation;
    // The answers of the click being handled, by the Asked names, in the page's code page; an
    // answer not sent is missing. Forgotten once the click has been handled.
    std::map<std::string, std::string> answers;
    void takeAnswers(const std::map<std::string, std::string>* fields) override;
    void render(HtmlWriter& out) const override;
    EventHandler* eventHandler(std::string_view event) override;
    EventHandler* refusedEventHandler(std::string_view event) override
    {
        return event == "click" && visible ? &onRefusedClick : nullptr;
    }
};

// A link to another address of this server (a path); it has no event.
class Link : public Control {
public:
    using Control::Control;
    std::string caption;
    std::string href;
    void render(HtmlWriter& out) const override;
};

// A single-selection list. itemIndex is -1 when nothing is selected.
class ListBox : public Control {
public:
    using Control::Control;
    std::vector<std::string> items;
    int itemIndex = -1;
    // Without requireSelection, the list offers noSelectionText as an entry that selects nothing.
    bool requireSelection = false;
    std::string noSelectionText = "-- No Selection --";
    // Shown in the browser's status line while the pointer is on the list, where a browser
    // still lets a page set it, and on its own line of the tool tip, where every browser shows it.
    std::string statusText;
    EventHandler onChange; // the user selected another entry
    void render(HtmlWriter& out) const override;
    std::string toolTip() const override;
    bool carriesState() const override { return true; }
    void applyState(std::string_view value) override;
    EventHandler* eventHandler(std::string_view event) override;
    // The selected entry's text, or empty when nothing is selected.
    std::string selectedText() const;
};

// One line of text input.
class Edit : public Control {
public:
    using Control::Control;
    std::string text;
    bool readOnly = false;
    std::size_t maxLength = 1024; // longer submitted texts are cut
    void render(HtmlWriter& out) const override;
    bool carriesState() const override { return !readOnly; }
    void applyState(std::string_view value) override;
};

// Multi-line text; by default read-only with both scroll bars and a border.
class Memo : public Control {
public:
    using Control::Control;
    std::vector<std::string> lines;
    bool readOnly = true;
    ScrollBars scrollBars = ScrollBars::both;
    bool border = true;
    // Replaces the lines by the text split at its line breaks (CR LF, LF or CR).
    void setText(std::string_view text);
    std::string text() const; // the lines joined by LF
    void render(HtmlWriter& out) const override;
};

// A picture compiled into the program (resources/web), by file name.
class Image : public Control {
public:
    using Control::Control;
    std::string picture; // e.g. "background.jpg"
    bool autoSize = false; // the picture's own size instead of width and height
    void render(HtmlWriter& out) const override;
};

// A panel that holds controls; their positions are relative to it.
class Region : public Control, public Container {
public:
    Region(Container& parent, std::string name);
    Page& page() override { return Control::page(); }
    int borderWidth = 0;
    std::string borderColor = colors::black;
    bool mainContent = false; // the page's main landmark (<main>), drawn the same
    void render(HtmlWriter& out) const override;
};

// A box with optional text: title bars, frames, rules and small text displays.
class Rectangle : public Control {
public:
    using Control::Control;
    std::string text;
    TextAlign textAlign = TextAlign::left;
    bool verticalCenter = true;
    int borderWidth = 0;
    std::string borderColor = colors::black;
    bool heading = false; // the page's heading (<h1>), drawn the same: a title bar
    void render(HtmlWriter& out) const override;
};

class ProgressBar : public Control {
public:
    using Control::Control;
    int percent = 0; // 0 to 100; values outside are shown at the nearest end
    std::string barColor = colors::lawnGreen;
    bool showText = false;
    void render(HtmlWriter& out) const override;
};

// A browser-side timer: while enabled, the browser submits the timer event once interval
// milliseconds after the page arrived. A disabled timer sends nothing.
class Timer : public Control {
public:
    using Control::Control;
    int interval = 1000; // milliseconds
    EventHandler onTimer;
    void render(HtmlWriter& out) const override;
    EventHandler* eventHandler(std::string_view event) override;
    bool live() const override { return enabled; }
};

} // namespace webframework
