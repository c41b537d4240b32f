#include "webserver/DeviceListPage.h"

#include "labpages/DeviceDirectory.h"
#include "webframework/Session.h"
#include "webserver/ObserverPage.h"
#include "webserver/PageFrame.h"
#include "webserver/SessionData.h"

#include <cstdint>

namespace webserver {

using labpages::readsUnavailable;

DeviceListPage::DeviceListPage(webframework::Session& owner)
    : Page(owner)
{
    pageframe::framePage(*this, 575, 488, IWImage1, IWRegion1, 48, 40, 440, 313, IWRectangle1, "Select Kinetra Device");

    const auto placeLabel = [](webframework::Label& label, int left, const char* caption) {
        label.left = left;
        label.top = 40;
        label.caption = caption;
    };
    placeLabel(IWLabel1, 24, "Device #");
    placeLabel(IWLabel2, 168, "Experiment ID");
    placeLabel(IWLabel3, 320, "Status");

    pageframe::place(IWDevicebox1, 16, 56, 409, 193);
    IWDevicebox1.hint = "Select available Kinetra Device and click on Open";
    IWDevicebox1.noSelectionText = "-- No Selection --";
    IWDevicebox1.requireSelection = true;
    IWDevicebox1.labelledBy = IWRectangle1.name(); // "Select Kinetra Device"
    IWDevicebox1.onChange = [this] { IWDevicebox1Change(); };

    const auto placeButton = [](webframework::Button& button, int left, const char* caption) {
        pageframe::place(button, left, 272, 75, 25);
        button.caption = caption;
    };
    placeButton(IWbtnOpen, 16, "Open");
    IWbtnOpen.enabled = false;
    IWbtnOpen.onClick = [this] { IWbtnOpenClick(); };
    placeButton(IWbtnRefresh, 104, "Refresh");
    IWbtnRefresh.hint = "Refreshes the status of all devices in the list";
    IWbtnRefresh.onClick = [this] { IWbtnRefreshClick(); };
    placeButton(IWbtnExit, 352, "Exit");
    IWbtnExit.hint = "Ends the current Session";
    IWbtnExit.onClick = [this] { IWbtnExitClick(); };
    pageframe::overviewLink(overviewLink, 226, 277);

    IWTimer1.enabled = true;
    IWTimer1.interval = 30000;
    IWTimer1.onTimer = [this] { IWTimer1Timer(); };

    if (sessionDataOf(*this).directory.buildDeviceList(deviceList))
        fillDeviceBox();
}

void DeviceListPage::fillDeviceBox()
{
    IWDevicebox1.items = deviceList;
    IWDevicebox1.itemIndex = 0;
    IWDevicebox1.statusText = "Select Device from List";
    // Never disables Open: a button enabled for another entry stays enabled.
    if (!readsUnavailable(IWDevicebox1.items.front()))
        IWbtnOpen.enabled = true;
}

void DeviceListPage::IWDevicebox1Change()
{
    IWbtnOpen.enabled = !readsUnavailable(IWDevicebox1.selectedText());
}

void DeviceListPage::IWbtnOpenClick()
{
    // Only a forged request can click Open with nothing selected; there is no slot 0 to open.
    if (IWDevicebox1.itemIndex < 0)
        return;
    session().show<ObserverPage>(static_cast<int16_t>(IWDevicebox1.itemIndex + 1));
}

void DeviceListPage::IWbtnRefreshClick()
{
    deviceList.clear();
    if (sessionDataOf(*this).directory.buildDeviceList(deviceList))
        fillDeviceBox();
}

void DeviceListPage::IWbtnExitClick()
{
    try {
        session().terminate("Quorvel Lab Web - Session Closed");
    } catch (...) {
        // Ending the session failed: the page stays.
    }
}

void DeviceListPage::IWTimer1Timer()
{
    // The refresh comes under the user's hand: it keeps the slot the user selected, so that
    // an Open just after it opens that slot and not the first. Only a selection that is gone
    // gives way to the first entry, as Refresh always does.
    const int selected = IWDevicebox1.itemIndex;
    IWbtnRefreshClick();
    if (selected > 0 && static_cast<std::size_t>(selected) < IWDevicebox1.items.size()) {
        IWDevicebox1.itemIndex = selected;
        IWbtnOpen.enabled = !readsUnavailable(IWDevicebox1.items[static_cast<std::size_t>(selected)]);
    }
}

} // namespace webserver
