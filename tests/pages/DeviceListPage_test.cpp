// The device list's refreshes: the timer's keeps the user's selection, Refresh selects the
// first entry as it always has.
#include "tests/pages/PageFixture.h"
#include "webserver/DeviceListPage.h"

namespace {

using webserver::DeviceListPage;

class DeviceListPageTest : public pagetest::PageFixture { };

TEST_F(DeviceListPageTest, TimerKeepsTheSelectedSlotAndRefreshSelectsTheFirst)
{
    auto& page = show<DeviceListPage>();
    ASSERT_EQ(page.IWDevicebox1.items.size(), 8u);
    ASSERT_EQ(page.IWDevicebox1.itemIndex, 0);

    const struct {
        const char* what;
        int selected; // what the browser sends as the selection
        void (DeviceListPage::*handler)();
        int kept; // the selection afterwards
        bool open; // Open enabled afterwards
    } cases[] = {
        { "timer keeps slot 5", 4, &DeviceListPage::IWTimer1Timer, 4, true },
        { "timer keeps slot 8, which is not available", 7, &DeviceListPage::IWTimer1Timer, 7, false },
        { "timer with the first entry selected", 0, &DeviceListPage::IWTimer1Timer, 0, true },
        { "Refresh selects the first entry", 4, &DeviceListPage::IWbtnRefreshClick, 0, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        page.IWDevicebox1.itemIndex = c.selected;
        inSession([&] { (page.*c.handler)(); });
        EXPECT_EQ(page.IWDevicebox1.itemIndex, c.kept);
        EXPECT_EQ(page.IWbtnOpen.enabled, c.open);
    }
    // Open after the timer kept slot 5 opens slot 5.
    page.IWDevicebox1.itemIndex = 4;
    inSession([&] { page.IWTimer1Timer(); });
    inSession([&] { page.IWbtnOpenClick(); });
    EXPECT_EQ(app->pageCount(), 2u);
    EXPECT_EQ(session().experiment.deviceNumber, 5);
}

} // namespace
