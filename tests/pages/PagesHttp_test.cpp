// The pages as a browser receives them from a real Pellidor over a labsim database: the device
// list and its Open button, Refresh, Exit, the observer page of a secure slot, a failed pause,
// and sessions that wait on stopped experiments beside one that does not.
#include "store/CppSQLite3DB.h"
#include "tests/support/LabSql.h"
#include "tests/support/ServedPage.h"
#include "tests/support/ServerProgress.h"
#include "tools/labsim/LabDatabase.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <thread>

using pagetest::LabServer;
using pagetest::ServedPage;
namespace http = servertest::http;

namespace {

// devicedata of the demo configuration with slot 1 not available.
std::string firstSlotUnavailable()
{
    const char* const flags[8] = { "0", "1", "1", "1", "1", "1", "1", "0" };
    return "update config_tbl set devicedata = '" + labsim::deviceData(flags) + "';";
}

} // namespace

TEST(PagesHttp, TheEightEntriesAsTheBrowserReceivesThem)
{
    LabServer server;
    ServedPage page(server.port);
    ASSERT_FALSE(page.url().empty());
    EXPECT_EQ(page.options("IWDevicebox1"),
        (std::vector<std::string> {
            "Kinetra Device 1 - K1-0001 - running - K1-0001 - running",
            "Kinetra Device 2 - K2-0001 - running - K2-0001 - running",
            "Kinetra Device 3 - K3-0001 - running - K3-0001 - running",
            "Kinetra Device 4 - K4-0001 - running - K4-0001 - running",
            "Kinetra Device 5 - K5-0001 - running - K5-0001 - running",
            "Kinetra Device 6 - K6-0001 - running - K6-0001 - running",
            "Kinetra Device 7 - No Experiment",
            "Kinetra Device 8 - not available",
        }));
    EXPECT_EQ(page.selectedIndex("IWDevicebox1"), 0);
    EXPECT_FALSE(page.disabled("IWbtnOpen"));
    EXPECT_EQ(page.attribute("IWDevicebox1", "data-status"), "Select Device from List");
    // Browsers no longer show a status line a page sets: the tool tip carries the text too.
    EXPECT_EQ(page.attribute("IWDevicebox1", "title"),
        "Select available Kinetra Device and click on Open\nSelect Device from List");
    EXPECT_EQ(page.attribute("IWTimer1", "data-interval"), "30000");
    EXPECT_EQ(page.attribute("IWbtnRefresh", "title"), "Refreshes the status of all devices in the list");
}

TEST(PagesHttp, OpenFollowsTheSelection)
{
    LabServer server;
    server.execute(firstSlotUnavailable());
    ServedPage page(server.port);
    EXPECT_EQ(page.options("IWDevicebox1").front(), "Kinetra Device 1 - not available");
    EXPECT_EQ(page.selectedIndex("IWDevicebox1"), 0);
    EXPECT_TRUE(page.disabled("IWbtnOpen"));

    page.submit("IWDevicebox1", "change", { { "IWDevicebox1", "1" } });
    EXPECT_EQ(page.selectedIndex("IWDevicebox1"), 1);
    EXPECT_FALSE(page.disabled("IWbtnOpen"));
    page.submit("IWDevicebox1", "change", { { "IWDevicebox1", "0" } });
    EXPECT_TRUE(page.disabled("IWbtnOpen"));
    page.submit("IWDevicebox1", "change", { { "IWDevicebox1", "6" } }); // "No Experiment" is available
    EXPECT_FALSE(page.disabled("IWbtnOpen"));
}

TEST(PagesHttp, RefreshNeverDisablesOpen)
{
    LabServer server;
    ServedPage page(server.port);
    page.submit("IWDevicebox1", "change", { { "IWDevicebox1", "4" } });
    ASSERT_FALSE(page.disabled("IWbtnOpen"));

    server.execute(firstSlotUnavailable());
    page.submit("IWbtnRefresh");
    EXPECT_EQ(page.options("IWDevicebox1").front(), "Kinetra Device 1 - not available");
    EXPECT_EQ(page.selectedIndex("IWDevicebox1"), 0);
    EXPECT_FALSE(page.disabled("IWbtnOpen"));

    // Open then opens slot 1, whose Pause and Stop the slot no longer takes: disabled with the
    // reason the API gives, and a Stop sent anyway writes nothing.
    page.submit("IWbtnOpen");
    EXPECT_EQ(page.text("IWRectangle1"), "Web Experiment Observer");
    EXPECT_EQ(page.text("ExperimentLabel1"), "K1-0001");
    const std::string why = "Kinetra Device 1 is not available.";
    for (const char* button : { "btnPause", "btnStop" }) {
        EXPECT_TRUE(page.disabled(button)) << button;
        EXPECT_EQ(page.attribute(button, "title"), why) << button;
    }
    EXPECT_TRUE(testsupport::eventually([&] {
        const std::string device
            = servertest::request(server.port, http::verb::get, "/api/v1/devices/1", pagetest::kCredentials).body();
        return device.find(R"("stop":{"allowed":false,"reason":")" + why + R"("})") != std::string::npos;
    }));
    page.submit("btnStop");
    EXPECT_EQ(page.alert(), why);
    EXPECT_EQ(testsupport::cell(
                  server.databaseDir() + "/Tamsel.sqb", "select count(*) from xpstatus_tbl where status = 'stopped';"),
        "0");
}

TEST(PagesHttp, ExitEndsTheSessionAndTheNextRequestStartsANewOne)
{
    LabServer server;
    ServedPage page(server.port);
    const std::string oldUrl = page.url();
    const auto closed = page.submit("IWbtnExit");
    EXPECT_EQ(closed.result(), http::status::ok);
    EXPECT_NE(closed.body().find("Quorvel Lab Web - Session Closed"), std::string::npos);
    EXPECT_EQ(page.load().result(), http::status::not_found);

    // A new session wants credentials again.
    EXPECT_EQ(
        servertest::request(server.port, http::verb::get, "/", std::nullopt).result(), http::status::unauthorized);
    ServedPage next(server.port);
    ASSERT_FALSE(next.url().empty());
    EXPECT_NE(next.url(), oldUrl);
    EXPECT_EQ(next.options("IWDevicebox1").size(), 8u);
}

TEST(PagesHttp, SecureExperimentShowsThePadlockAndWithholdsItsSummary)
{
    LabServer server;
    ServedPage page(server.port);
    page.submit("IWbtnOpen", "click", { { "IWDevicebox1", "1" } });
    EXPECT_EQ(page.text("ExperimentLabel1"), "K2-0001");
    EXPECT_FALSE(page.hidden("KeyImage1"));
    EXPECT_EQ(page.attribute("KeyImage1", "src"), "/assets/padlock.png");
    EXPECT_EQ(page.attribute("KeyImage1", "title"), "Secure Experiment");
    EXPECT_TRUE(page.disabled("btnSummary"));
    EXPECT_EQ(page.attribute("IWTimer1", "data-interval"), "10000");

    // A click that reaches the server anyway opens nothing.
    page.submit("btnSummary");
    EXPECT_EQ(page.text("IWRectangle1"), "Web Experiment Observer");
    EXPECT_EQ(servertest::request(server.port, http::verb::get, "/assets/padlock.png", pagetest::kCredentials).result(),
        http::status::ok);
}

TEST(PagesHttp, PauseOnALockedDatabaseShowsAnAlert)
{
    LabServer server;
    ServedPage page(server.port);
    page.submit("IWbtnOpen");
    ASSERT_FALSE(page.disabled("btnPause"));

    store::CppSQLite3DB holder;
    holder.openDatabase(server.databaseDir() + "/Tamsel.sqb");
    holder.runStatement("begin immediate transaction;");
    page.submit("btnPause");
    holder.closeDatabase();

    EXPECT_EQ(page.alert(),
        "The database is busy; the request was not passed on. Try again.\nSQLITE_BUSY[5]: database is locked");
    store::CppSQLite3DB db;
    db.openDatabase(server.databaseDir() + "/Tamsel.sqb");
    EXPECT_EQ(db.runScalarQuery("select count(*) from xpstatus_tbl where status <> 'running';"), 0);
}

// Each observer page of a stopped experiment holds its request for 2000 ms. More such pages
// than the server has page workers must still leave another session served at once.
TEST(PagesHttp, SessionsWaitingOnStoppedExperimentsLeaveOthersServed)
{
    constexpr int kWatchers = 48; // the server has 32 page workers
    LabServer server;
    server.execute("update xpsetup_tbl set status = 'stopped' where deviceid = '1';"
                   "update xpstatus_tbl set status = 'stopped' where deviceid = '1';");
    std::vector<std::unique_ptr<ServedPage>> watchers;
    for (int i = 0; i < kWatchers; ++i)
        watchers.push_back(std::make_unique<ServedPage>(server.port));
    ServedPage other(server.port);

    std::atomic<int> watchersServed { 0 };
    std::vector<std::thread> opening;
    for (auto& watcher : watchers) {
        opening.emplace_back([&watchersServed, &watcher] {
            watcher->submit("IWbtnOpen");
            ++watchersServed;
        });
    }
    // The watchers' requests are all in their waits, more than the page workers.
    ASSERT_TRUE(servertest::requestsWaiting(server.port, pagetest::kCredentials, kWatchers));
    const auto answer = other.submit("IWbtnRefresh");
    const int servedBefore = watchersServed;
    for (auto& thread : opening)
        thread.join();

    EXPECT_EQ(answer.result(), http::status::see_other);
    EXPECT_EQ(other.options("IWDevicebox1").size(), 8u);
    EXPECT_EQ(servedBefore, 0);
    for (const auto& watcher : watchers) {
        EXPECT_EQ(watcher->text("ActivityLabel1"), "stopped");
        EXPECT_TRUE(watcher->disabled("btnStop"));
        EXPECT_EQ(watcher->attribute("IWTimer1", "data-interval"), ""); // the timer is off
    }
}

TEST(PagesHttp, DatabaseFailuresReachTheBrowser)
{
    LabServer server;
    // Slot 3 keeps only a status row, and the status table loses a column the page reads.
    server.execute("delete from xpsetup_tbl where deviceid = '3';"
                   "alter table xpstatus_tbl drop column alert;");
    ServedPage page(server.port);
    page.submit("IWbtnOpen", "click", { { "IWDevicebox1", "2" } });
    EXPECT_EQ(page.alert(), "CPPSQLITE_ERROR[1000]: Invalid field name requested");
    EXPECT_EQ(page.text("IWRectangle1"), "Select Kinetra Device");

    // Without the database file a new session shows an empty list and no Open.
    std::filesystem::remove(server.databaseDir() + "/Tamsel.sqb");
    ServedPage fresh(server.port);
    EXPECT_TRUE(fresh.options("IWDevicebox1").empty());
    EXPECT_TRUE(fresh.disabled("IWbtnOpen"));
    // The page open before keeps its list when a refresh finds nothing.
    page.submit("IWbtnRefresh");
    EXPECT_EQ(page.options("IWDevicebox1").size(), 8u);
    EXPECT_EQ(page.alert(), "");
}
