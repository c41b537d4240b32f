// The look that the device selection, observer and summary pages share: the title, the
// background picture under everything, and the white-smoke panel with its title bar.
#pragma once

#include "webframework/Page.h"

namespace webserver::pageframe {

inline constexpr const char* kPageTitle = "Quorvel Lab Web - Kinetra Edition";

void place(webframework::Control& control, int left, int top, int width, int height);

// Gives the page its title and design size, the background picture the whole page, the panel
// its place and look, and the title bar its text.
void framePage(webframework::Page& page, int width, int height, webframework::Image& background,
    webframework::Region& panel, int panelLeft, int panelTop, int panelWidth, int panelHeight,
    webframework::Rectangle& titleBar, const char* titleText);

// The link to the overview at left, top of its parent: room the design leaves free, so that
// no control of the design moves.
void overviewLink(webframework::Link& link, int left, int top);

} // namespace webserver::pageframe
