// The device selection page, the first page of every session: the eight device slots with the
// experiment and status found for each, rebuilt every 30 seconds; Open shows the observer page
// of the selected slot, Exit ends the session.
#pragma once

#include "webframework/Page.h"

#include <string>
#include <vector>

namespace webserver {

class DeviceListPage : public webframework::Page {
public:
    explicit DeviceListPage(webframework::Session& owner);

    webframework::Image IWImage1 { *this, "IWImage1" };
    webframework::Region IWRegion1 { *this, "IWRegion1" };
    webframework::Rectangle IWRectangle1 { IWRegion1, "IWRectangle1" };
    webframework::Label IWLabel1 { IWRegion1, "IWLabel1" };
    webframework::Label IWLabel2 { IWRegion1, "IWLabel2" };
    webframework::Label IWLabel3 { IWRegion1, "IWLabel3" };
    webframework::ListBox IWDevicebox1 { IWRegion1, "IWDevicebox1" };
    webframework::Button IWbtnOpen { IWRegion1, "IWbtnOpen" };
    webframework::Button IWbtnRefresh { IWRegion1, "IWbtnRefresh" };
    webframework::Link overviewLink { IWRegion1, "OverviewLink" }; // between Refresh and Exit
    webframework::Button IWbtnExit { IWRegion1, "IWbtnExit" };
    webframework::Timer IWTimer1 { IWRegion1, "IWTimer1" };

    std::vector<std::string> deviceList; // the entries of the last successful directory build

    void IWDevicebox1Change();
    void IWbtnOpenClick();
    void IWbtnRefreshClick();
    void IWbtnExitClick();
    void IWTimer1Timer();

private:
    void fillDeviceBox();
};

} // namespace webserver
