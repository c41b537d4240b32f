// The database file deleted, replaced by a file that is not a database, or made read-only
// while sessions are open: every page answers as it should for that state, no request
// hangs, the server never writes into or re-creates the file, and everything works again
// once the file is back.
// Linux only (tests/robustness/CMakeLists.txt): Windows refuses to delete or replace a file
// that the server holds open, and the read-only case runs the server as another user through
// setpriv.
#include "tests/robustness/DatabaseProbe.h"
#include "tests/robustness/Sessions.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <unistd.h>

using namespace robustness;
using pagetest::LabServer;
using pagetest::ServedPage;
namespace fs = std::filesystem;
namespace http = servertest::http;

namespace {

constexpr fs::perms kEveryoneReadWrite = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read
    | fs::perms::group_write | fs::perms::others_read | fs::perms::others_write;

struct Fault {
    const char* what;
    std::function<void(const std::string& file)> apply;
    std::string writeAlert; // what Stop shows
    std::string readAlert; // what building the device list or a page shows; empty: no alert
    bool readable; // the device list and the observer page still read the file
};

TEST(DatabaseFaultTest, PagesAnswerForEveryStateOfTheFileAndRecoverWhenItIsBack)
{
    LabServer server(unprivilegedLauncher());
    const std::string file = server.databaseDir() + "/Tamsel.sqb";
    const std::string pristine = server.lab.dir().file("pristine.sqb");
    fs::copy_file(file, pristine);

    const std::string notADatabase = "This is the instrument log, not a database.\n" + std::string(4096, 'x');
    const Fault faults[] = {
        { "deleted", [](const std::string& path) { fs::remove(path); },
            "Can't find the database file! The request was not passed on.", "", false },
        { "not a database", [&notADatabase](const std::string& path) { testsupport::writeFile(path, notADatabase); },
            "The database file is damaged; the request was not passed on.\nUNKNOWN_ERROR[26]: ", "UNKNOWN_ERROR[26]: ",
            false },
        { "read-only",
            [](const std::string& path) {
                fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
            },
            "The database may not be written; the request was not passed on.\n"
            "SQLITE_READONLY[8]: attempt to write a readonly database",
            "", true },
    };
    for (const Fault& fault : faults) {
        SCOPED_TRACE(fault.what);
        // Sessions opened while the file is sound: a device list, and observers of two slots.
        ServedPage list(server.port);
        ServedPage watching = openObserver(server.port, 1);
        ServedPage stopping = openObserver(server.port, 2);
        ASSERT_FALSE(stopping.disabled("btnStop"));

        fault.apply(file);
        const std::string before = fs::exists(file) ? testsupport::readFile(file) : "<none>";

        // Showing a page that exists renders it without reading.
        EXPECT_EQ(list.load().result(), http::status::ok);
        // The device list's Refresh: a missing file leaves the list as it was, a damaged one
        // is told.
        EXPECT_EQ(list.submit("IWbtnRefresh").result(), http::status::see_other);
        EXPECT_EQ(list.alert(), fault.readAlert);
        EXPECT_EQ(list.options("IWDevicebox1").size(), 8u);
        // A refresh by the observer's timer absorbs every failure.
        EXPECT_EQ(watching.submit("IWTimer1", "timer").result(), http::status::see_other);
        EXPECT_EQ(watching.alert(), "");
        // Stop: the failure is told, also when there is no file to write into.
        EXPECT_EQ(stopping.submit("btnStop").result(), http::status::see_other);
        EXPECT_EQ(stopping.alert(), fault.writeAlert);
        // A new session.
        ServedPage fresh(server.port);
        ASSERT_FALSE(fresh.url().empty());
        if (fault.readAlert.empty()) {
            EXPECT_EQ(fresh.alert(), "");
            EXPECT_EQ(fresh.options("IWDevicebox1").size(), fault.readable ? 8u : 0u);
        } else {
            // The device list cannot be built: the session's page is the error page.
            EXPECT_EQ(fresh.alert(), fault.readAlert);
        }
        // Open from the list that was built before: without a file the observer page shows
        // its design texts with its buttons off; a damaged file is told on the list.
        list.submit("IWbtnOpen", "click", { { "IWDevicebox1", "3" } });
        if (!fault.readAlert.empty()) {
            EXPECT_EQ(list.alert(), fault.readAlert);
            EXPECT_TRUE(list.exists("IWDevicebox1"));
        } else {
            EXPECT_EQ(list.alert(), "");
            EXPECT_EQ(list.text("ExperimentLabel1"), fault.readable ? "K4-0001" : "[not defined]");
            EXPECT_EQ(list.disabled("btnStop"), !fault.readable);
        }

        // The server neither wrote into the file nor made a new one in its place.
        EXPECT_EQ(fs::exists(file) ? testsupport::readFile(file) : "<none>", before);

        // The file comes back: every session works again, and a stop is written.
        fs::remove(file);
        fs::copy_file(pristine, file);
        fs::permissions(file, kEveryoneReadWrite);
        EXPECT_EQ(watching.submit("IWTimer1", "timer").result(), http::status::see_other);
        EXPECT_EQ(watching.text("ExperimentLabel1"), "K1-0001");
        ServedPage recovered = openObserver(server.port, 3);
        ASSERT_FALSE(recovered.disabled("btnStop"));
        recovered.submit("btnStop");
        EXPECT_EQ(recovered.alert(), "");
        EXPECT_EQ(statusOfSlot(server.databaseDir(), 3), "stopped");
        EXPECT_EQ(integrityCheck(server.databaseDir()), "ok");
        fs::remove(file);
        fs::copy_file(pristine, file);
        fs::permissions(file, kEveryoneReadWrite);
    }
}

} // namespace
