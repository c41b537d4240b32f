// The base of every page. A page is a C++ class whose controls are members; its constructor
// sets their properties and binds their events. The session's Session owns the page
// while it is on the page stack.
#pragma once

#include "webframework/Controls.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

namespace webframework {

class Session;

class Page : public Container {
public:
    explicit Page(Session& owner);
    ~Page() override;

    Page& page() override { return *this; }
    Session& session() const { return owner_; }

    std::string title; // the browser window's title
    int width = 0; // design size of the page in pixels
    int height = 0;
    std::string color; // page background; empty is the style sheet's
    // The control (the page's panel) that fills the width of a screen narrower than the page,
    // e.g. a phone's, where the rest of the page is left out; empty: the page is shown whole.
    std::string fitOnNarrowScreens;

    // Takes the page off the session's page stack once the current event is handled, so the
    // page beneath it shows again. The page is destroyed then, not now: a handler may go on
    // using its own members after calling this.
    void release() { released_ = true; }
    bool released() const { return released_; }

    // The control of that name on this page (inside regions too), or null.
    Control* findControl(std::string_view name) const;

    // Distinguishes this page from every other page of the session, so that a submit made
    // from a page that is no longer on top runs nothing.
    std::uint64_t serial() const { return serial_; }

    // The complete HTML document. postUrl is where events go; alert, when not empty, is shown
    // by the browser once the page has loaded.
    std::string render(std::string_view postUrl, std::string_view alert) const;

private:
    friend class Control;
    void registerControl(Control& control);

    Session& owner_;
    std::uint64_t serial_;
    bool released_ = false;
    std::unordered_map<std::string_view, Control*> controls_; // keys view the controls' names
};

} // namespace webframework
