/*
 * Lays out a framed page with the given text in a read-only memo, and a Close button that releases
 * the page.
 */
#include "webserver/SummaryPage.h"

#include "webserver/PageFrame.h"

namespace webserver {

SummaryPage::SummaryPage(webframework::Session& owner, const std::string& text)
    : Page(owner)
{
    pageframe::framePage(*this, 555, 470, IWImage1, IWRegion1, 48, 40, 440, 385, IWRectangle1, "Experiment Summary");

    pageframe::place(IWSummaryMemo1, 16, 40, 409, 281);
    IWSummaryMemo1.readOnly = true;
    IWSummaryMemo1.scrollBars = webframework::ScrollBars::both;
    IWSummaryMemo1.border = true;
    IWSummaryMemo1.labelledBy = IWRectangle1.name(); // "Experiment Summary"

    pageframe::place(IWbtnClose, 352, 344, 75, 25);
    IWbtnClose.caption = "Close";
    // The handler holds the page by bare pointer and is kept in a button that is a member of that
    // same page.
    IWbtnClose.onClick = [this] { IWbtnCloseClick(); };

    IWSummaryMemo1.setText(text);
}

void SummaryPage::IWbtnCloseClick()
{
    try {
        release();
    } catch (...) {
        // Close ignores its own failures.
    }
}

} // namespace webserver
