// The experiment summary page: the set-up summary of the observed experiment as read-only,
// scrollable lines; Close returns to the observer page as it was.
#pragma once

#include "webframework/Page.h"

#include <string>

namespace webserver {

class SummaryPage : public webframework::Page {
public:
    // Each line break of the text starts a new line of the memo.
    SummaryPage(webframework::Session& owner, const std::string& text);

    webframework::Image IWImage1 { *this, "IWImage1" };
    webframework::Region IWRegion1 { *this, "IWRegion1" };
    webframework::Rectangle IWRectangle1 { IWRegion1, "IWRectangle1" };
    webframework::Memo IWSummaryMemo1 { IWRegion1, "IWSummaryMemo1" };
    webframework::Button IWbtnClose { IWRegion1, "IWbtnClose" };

    void IWbtnCloseClick();
};

} // namespace webserver
