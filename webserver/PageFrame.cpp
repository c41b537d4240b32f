/*
 * Writes position, look and text into controls the caller owns and keeps nothing itself. framePage
 * calls place for the background and the panel, while overviewLink is called apart from it by a
 * page that wants the link.
 */
#include "webserver/PageFrame.h"

namespace webserver::pageframe {

void place(webframework::Control& control, int left, int top, int width, int height)
{
    control.left = left;
    control.top = top;
    control.width = width;
    control.height = height;
}

void framePage(webframework::Page& page, int width, int height, webframework::Image& background,
    webframework::Region& panel, int panelLeft, int panelTop, int panelWidth, int panelHeight,
    webframework::Rectangle& titleBar, const char* titleText)
{
    page.title = kPageTitle;
    page.width = width;
    page.height = height;

    place(background, 0, 0, width, height);
    background.picture = "background.jpg";
    background.autoSize = false; // stretched over the page, whose size differs from the picture's

    place(panel, panelLeft, panelTop, panelWidth, panelHeight);
    panel.color = webframework::colors::whiteSmoke;
    panel.borderWidth = 1;
    panel.mainContent = true;

    // Aligned to the top of the panel, the bar is given a height here but no left, top or width.
    titleBar.align = webframework::Align::top;
    titleBar.height = 20;
    titleBar.text = titleText;
    titleBar.color = webframework::colors::deepSkyBlue;
    titleBar.textAlign = webframework::TextAlign::left;
    titleBar.font.bold = true;
    titleBar.font.color = webframework::colors::white;
    titleBar.heading = true;
    // On a phone the panel fills the screen's width.
    page.fitOnNarrowScreens = panel.name();
}

// Sets no width or height, so the link keeps the size it had; left and top count from the link's
// own parent, not from the page.
void overviewLink(webframework::Link& link, int left, int top)
{
    link.left = left;
    link.top = top;
    link.caption = "Lab overview";
    link.href = "/overview";
    link.hint = "All devices at a glance, with their history; made for phones too";
}

} // namespace webserver::pageframe
