// The first page of every session until the device selection page takes its place: the
// page frame with the session's Exit.
#pragma once

#include "AppForm.h"

class TIWPlaceholderForm : public webframework::AppForm {
public:
    explicit TIWPlaceholderForm(webframework::WebApplication& owner);

    webframework::Image IWImage1 { *this, "IWImage1" };
    webframework::Region IWRegion1 { *this, "IWRegion1" };
    webframework::Rectangle IWRectangle1 { IWRegion1, "IWRectangle1" };
    webframework::Label IWLabel1 { IWRegion1, "IWLabel1" };
    webframework::Button IWbtnExit { IWRegion1, "IWbtnExit" };

private:
    void IWbtnExitClick();
};
