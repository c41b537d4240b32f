// PellidorConfig.exe under Wine, through its real windows: the lab folder of the outside
// application (database "Tamsel.sqb" and "Tessaran.exe", found through the registry), the
// tool started on it, its controls worked with window messages, and the outcome read where
// the user or the web server would find it: the settings row, the boxes, the listed ports,
// the service's state.
#include "configtool/win32/ControlIds.h"
#include "store/DatabaseLocation.h"
#include "store/ProgramSettings.h"
#include "store/ServerSettings.h"
#include "store/StoreNotifier.h"
#include "tests/configtool_win32/ToolProcess.h"
#include "tests/support/TestSupport.h"
#include "tools/labsim/LabDatabase.h"
#include "tools/labsim/PeImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <commctrl.h>
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <optional>

using namespace configids;
using tooltest::click;
using tooltest::item;
using tooltest::text;
using tooltest::ToolProcess;

namespace {

const char* const kInformation = "Information|information|";
const char* const kPrompt = "Information|information|Please make sure the Kinetra Web Server is not active!  You can "
                            "control the server by going to the Server tab.";

// The outside application's folder, as the tool finds it through the registry, with a box
// log for the tool.
class ToolLab {
public:
    explicit ToolLab(const std::string& extraRegistry = "")
        : registry_(testsupport::registryWithPath(dir_.path() + "\\") + extraRegistry)
    {
        labsim::createDatabase(dir_.path());
        writeProgram("1.0.0.5");
        store::setDatabasePath(database());
    }

    std::string database() const { return dir_.file("Tamsel.sqb"); }
    std::string boxLog() const { return dir_.file("boxes.log"); }
    void writeProgram(const std::string& version) const
    {
        testsupport::writeFile(dir_.file("Tessaran.exe"), labsim::makeVersionedPe(version));
    }

    void seed(const std::string& port, const std::string& password, const std::string& debug, const std::string& user)
    {
        const store::ServerSettings settings { port, store::storedPassword(store::cipherPassPhrase(), password), debug,
            user, false };
        ASSERT_TRUE(store::storeServerSettings(settings, store::silentNotifier()));
    }

    store::ServerSettings stored() const
    {
        store::ServerSettings settings;
        EXPECT_TRUE(store::loadServerSettings(settings, store::silentNotifier()));
        return settings;
    }

    std::vector<std::string> boxes() const { return tooltest::boxLines(boxLog()); }
    // Waits until the log holds the line.
    bool boxShown(const std::string& line) const
    {
        return testsupport::eventually([&] {
            const auto lines = boxes();
            return std::find(lines.begin(), lines.end(), line) != lines.end();
        });
    }
    // Waits until the log holds count lines.
    bool boxesShown(size_t count) const
    {
        return testsupport::eventually([&] { return boxes().size() >= count; });
    }

private:
    testsupport::TempDir dir_;
    testsupport::ScopedRegistry registry_;
};

bool eventuallyText(HWND control, const std::string& expected)
{
    return testsupport::eventually([&] { return text(control) == expected; });
}

// A listening socket on 127.0.0.1; on the given port, or one the system picks.
class HeldPort {
public:
    explicit HeldPort(int wanted = 0)
    {
        WSADATA data {};
        ::WSAStartup(MAKEWORD(2, 2), &data);
        socket_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<u_short>(wanted));
        ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
        if (::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(socket_, 4) != 0) {
            close();
            return;
        }
        int length = sizeof address;
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;
    ~HeldPort() { close(); }

    int port() const { return port_; }
    void close()
    {
        if (socket_ != INVALID_SOCKET)
            ::closesocket(socket_);
        socket_ = INVALID_SOCKET;
    }

private:
    SOCKET socket_ = INVALID_SOCKET;
    int port_ = 0;
};

void selectTab(HWND main, int index)
{
    ::SendMessageW(item(main, PageControl1), TCM_SETCURFOCUS, static_cast<WPARAM>(index), 0);
}

} // namespace

// The fields show the stored row, a save writes back what they show: the port within its
// bounds once the field has lost the focus, the password enciphered, the hidden debug flag as
// loaded; every save reminds the user to restart the server.
TEST(ConfigToolWindow, SaveWritesTheFieldsBackWithThePortInItsRange)
{
    ToolLab lab;
    lab.seed("8080", "secret", "1", "ann");
    ToolProcess tool(lab.boxLog());
    HWND main = tool.mainWindow();
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(text(main), "Quorvel Lab Web - Server Configuration");
    ASSERT_TRUE(eventuallyText(item(main, edtPort), "8080"));
    EXPECT_EQ(text(item(main, UserEdit1)), "ann");
    EXPECT_EQ(text(item(main, CountLabel1)), "6");
    // The first showing refreshed the Server tab: no service is registered.
    EXPECT_TRUE(eventuallyText(item(main, lblStatus), "unknown"));

    // Letters do not get into the port field.
    ::SendMessageW(item(main, edtPort), WM_CHAR, 'x', 0);
    EXPECT_EQ(text(item(main, edtPort)), "8080");

    tooltest::setText(item(main, UserEdit1), "bob");
    tooltest::setText(item(main, PWEdit1), "pass-word");
    EXPECT_TRUE(eventuallyText(item(main, CountLabel1), "9"));

    struct Case {
        const char* typed;
        const char* saved;
    };
    const Case cases[] = { { "70", "80" }, { "99999", "65535" }, { "", "80" }, { "8081", "8081" } };
    size_t saves = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        tooltest::setText(item(main, edtPort), c.typed);
        click(item(main, btnSave));
        ASSERT_TRUE(lab.boxesShown(++saves));
        EXPECT_EQ(lab.boxes().back(),
            std::string(kInformation) + "You need to restart the Web Server for the new settings to take effect!");
        EXPECT_EQ(text(item(main, edtPort)), c.saved);
        const store::ServerSettings stored = lab.stored();
        EXPECT_EQ(stored.webPort, c.saved);
        EXPECT_EQ(stored.webUser, "bob");
        EXPECT_EQ(stored.webDebug, "1");
        EXPECT_NE(stored.webPassword, "pass-word");
        EXPECT_EQ(store::plainPassword(store::cipherPassPhrase(), stored.webPassword), "pass-word");
    }

    // "Default" puts 80 back.
    click(item(main, Button1));
    EXPECT_TRUE(eventuallyText(item(main, edtPort), "80"));

    // "Show Password" unmasks the field, unchecking it masks it again; left checked, the box
    // unchecks itself after 20 s and the field is masked again.
    HWND password = item(main, PWEdit1);
    HWND show = item(main, ShowPPBox1);
    const auto masked = [&] { return ::SendMessageW(password, EM_GETPASSWORDCHAR, 0, 0) == '*'; };
    const auto checked = [&] { return ::SendMessageW(show, BM_GETCHECK, 0, 0) == BST_CHECKED; };
    selectTab(main, 1);
    click(show);
    EXPECT_TRUE(testsupport::eventually([&] { return !masked() && checked(); }));
    click(show);
    EXPECT_TRUE(testsupport::eventually([&] { return masked() && !checked(); }));
    click(show);
    ASSERT_TRUE(testsupport::eventually([&] { return !masked(); }));
    EXPECT_TRUE(testsupport::eventually([&] { return masked() && !checked(); }, std::chrono::seconds(60)));

    // "Close" ends the program.
    click(item(main, btnClose));
    EXPECT_EQ(tool.waitForExit(), 0);
}

// Verify Port asks first, then probes 127.0.0.1 on the field's port: a port the test holds
// is allocated, the same port free once let go; Cancel at the prompt probes nothing.
TEST(ConfigToolWindow, VerifyPortTellsAllocatedFromFree)
{
    ToolLab lab;
    HeldPort held;
    ASSERT_NE(held.port(), 0);
    const std::string port = std::to_string(held.port());
    ToolProcess tool(lab.boxLog(), "ok,ok,cancel,ok,ok");
    HWND main = tool.mainWindow();
    ASSERT_NE(main, nullptr);
    ASSERT_TRUE(eventuallyText(item(main, lblStatus), "unknown")); // the first showing is over
    tooltest::setText(item(main, edtPort), port);

    click(item(main, btnVerify));
    ASSERT_TRUE(lab.boxesShown(2));
    held.close();
    click(item(main, btnVerify)); // cancelled at the prompt
    ASSERT_TRUE(lab.boxesShown(3));
    click(item(main, btnVerify));
    ASSERT_TRUE(lab.boxesShown(5));
    const std::vector<std::string> expected { kPrompt,
        kInformation + ("Port:  " + port + "  is already allocated.  Please select another port!"), kPrompt, kPrompt,
        kInformation + ("Port:  " + port + "  is free.") };
    EXPECT_EQ(lab.boxes(), expected);
}

// Scan All Ports opens the scan window after the prompt; its scan lists a port the test holds,
// and Cancel ends the scan and closes the window.
TEST(ConfigToolWindow, PortScanListsAHeldPortAndCancels)
{
    ToolLab lab;
    // A low port keeps the scan short: the first free one from 1500 on.
    std::optional<HeldPort> held;
    for (int port = 1500; port < 1600 && (!held || held->port() == 0); ++port)
        held.emplace(port);
    ASSERT_NE(held->port(), 0);
    ToolProcess tool(lab.boxLog(), "ok");
    HWND main = tool.mainWindow();
    ASSERT_NE(main, nullptr);
    click(item(main, btnPorts));
    HWND scan = tool.waitForWindow(L"QuorvelLabWebPortScan");
    ASSERT_NE(scan, nullptr);
    EXPECT_EQ(text(scan), "IP Port Scan");
    EXPECT_EQ(lab.boxes(), std::vector<std::string> { kPrompt });

    click(item(scan, btnScanPorts));
    const std::string line = "Port:  " + std::to_string(held->port()) + "  is already allocated";
    ASSERT_TRUE(testsupport::eventually(
        [&] {
            const auto lines = tooltest::listLines(item(scan, lbPorts));
            return std::find(lines.begin(), lines.end(), line) != lines.end();
        },
        std::chrono::seconds(120)));
    const auto lines = tooltest::listLines(item(scan, lbPorts));
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Scanning Range:  00001-65535");
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(text(item(scan, btnScanClose)), "Cancel");
    EXPECT_FALSE(::IsWindowEnabled(item(scan, btnScanPorts)));

    click(item(scan, btnScanClose));
    EXPECT_TRUE(testsupport::eventually([&] { return !::IsWindow(scan); }));
    EXPECT_NE(tool.findWindow(L"QuorvelLabWebSrvCfg"), nullptr);
}

// The Server tab starts and stops the web server's service "Caldorin" through the service
// manager, and shows its state.
TEST(ConfigToolWindow, ServerTabStartsAndStopsTheService)
{
    ToolLab lab("\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorvel\\Lab Web]\r\n\"ListenAddress\"=\"127.0.0.1\"\r\n");
    HeldPort free;
    const int port = free.port();
    free.close();
    lab.seed(std::to_string(port), "pw", "0", "ann");

    // The web server registers itself as the service, as its installer has it do.
    struct Service {
        Service() { run("-INSTALL -SILENT"); }
        ~Service()
        {
            SC_HANDLE manager = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
            if (SC_HANDLE service = ::OpenServiceW(manager, L"Caldorin", SERVICE_ALL_ACCESS)) {
                SERVICE_STATUS status {};
                ::ControlService(service, SERVICE_CONTROL_STOP, &status);
                testsupport::eventually([&] {
                    return ::QueryServiceStatus(service, &status) && status.dwCurrentState == SERVICE_STOPPED;
                });
                ::DeleteService(service);
                ::CloseServiceHandle(service);
            }
            ::CloseServiceHandle(manager);
        }
        static void run(const std::string& arguments)
        {
            std::wstring commandLine = L"\"" + std::wstring(PELLIDOR_PATH, PELLIDOR_PATH + sizeof(PELLIDOR_PATH) - 1)
                + L"\" " + std::wstring(arguments.begin(), arguments.end());
            STARTUPINFOW startup {};
            startup.cb = sizeof startup;
            PROCESS_INFORMATION info {};
            ASSERT_TRUE(::CreateProcessW(
                nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info));
            ::WaitForSingleObject(info.hProcess, 60000);
            DWORD code = 1;
            ::GetExitCodeProcess(info.hProcess, &code);
            ::CloseHandle(info.hThread);
            ::CloseHandle(info.hProcess);
            ASSERT_EQ(code, 0u);
        }
    } service;

    ToolProcess tool(lab.boxLog());
    HWND main = tool.mainWindow();
    ASSERT_NE(main, nullptr);
    selectTab(main, 2);
    EXPECT_EQ(text(item(main, Label6)), "Caldorin");
    ASSERT_TRUE(eventuallyText(item(main, lblStatus), "stopped"));

    click(item(main, btnStartSingle));
    EXPECT_TRUE(eventuallyText(item(main, lblStatus), "running"));
    click(item(main, btnStopSingle));
    // Stop does not wait for the stopped state: a later Refresh shows it.
    EXPECT_TRUE(testsupport::eventually([&] {
        click(item(main, btnRefresh));
        ::Sleep(200);
        return text(item(main, lblStatus)) == "stopped";
    }));
    EXPECT_TRUE(lab.boxes().empty());
}

// A second copy of the tool shows nothing: it brings the first copy's minimized window back and
// ends with 0.
TEST(ConfigToolWindow, SecondCopyRestoresTheFirstAndEnds)
{
    ToolLab lab;
    ToolProcess tool(lab.boxLog());
    HWND main = tool.mainWindow();
    ASSERT_NE(main, nullptr);
    ::ShowWindow(main, SW_MINIMIZE);
    ASSERT_TRUE(testsupport::eventually([&] { return ::IsIconic(main) != FALSE; }));

    EXPECT_EQ(tooltest::runSecondCopy(), 0);
    EXPECT_TRUE(testsupport::eventually([&] { return !::IsIconic(main); }));
    EXPECT_TRUE(lab.boxes().empty());
}

// The outside application in a version the server cannot work with: the tool says so when
// first shown and ends.
TEST(ConfigToolWindow, OldOutsideApplicationEndsTheTool)
{
    ToolLab lab;
    lab.writeProgram("1.0.0.2");
    ToolProcess tool(lab.boxLog());
    EXPECT_EQ(tool.waitForExit(), 0);
    EXPECT_EQ(lab.boxes(),
        std::vector<std::string> { "Alert|warning|Please install Quorvel Lab Professional 1.0 Service Pack 2 or higher!" });
}

// The system menu's "&About..." opens the About window; its Versions... lists the two programs
// and the SQLite library.
TEST(ConfigToolWindow, AboutFromTheSystemMenuOpensTheVersions)
{
    ToolLab lab;
    ToolProcess tool(lab.boxLog());
    HWND main = tool.mainWindow();
    ASSERT_NE(main, nullptr);
    ::PostMessageW(main, WM_SYSCOMMAND, kSysAbout, 0);
    HWND about = tool.waitForWindow(L"QuorvelLabWebAbout");
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(text(item(about, btnLegal)), "Legal...");
    click(item(about, btnMore));
    HWND versions = tool.waitForWindow(L"QuorvelLabWebVersions");
    ASSERT_NE(versions, nullptr);
    EXPECT_EQ(text(versions), "Version");
    EXPECT_EQ(::SendMessageW(item(versions, VersionView1), LVM_GETITEMCOUNT, 0, 0), 3);
    click(item(versions, btnVersionsOk));
    EXPECT_TRUE(testsupport::eventually([&] { return !::IsWindow(versions); }));
    click(item(about, btnAboutOk));
    EXPECT_TRUE(testsupport::eventually([&] { return !::IsWindow(about); }));
    EXPECT_TRUE(lab.boxes().empty());
}

// The main window (each tab) and the About window in turn, for screenshots.sh, which takes a
// picture of the screen at each step. Each step writes "<name>.ready" into the folder
// PELLIDOR_SCREENSHOTS names, holding the window's place on the screen as "WxH+X+Y", and goes
// on once the script has written "<name>.done". Without the variable nobody takes pictures:
// the steps write into a scratch folder and go on at once.
TEST(ConfigToolWindow, Screenshots)
{
    const char* named = std::getenv("PELLIDOR_SCREENSHOTS");
    const bool pictured = named != nullptr;
    const testsupport::TempDir scratch;
    const std::string folder = pictured ? named : scratch.path(); // the environment changes as the tool is started
    const auto step = [&](const std::string& name, HWND window) {
        RECT place {};
        ::GetWindowRect(window, &place);
        testsupport::writeFile(folder + "\\" + name + ".ready",
            std::to_string(place.right - place.left) + "x" + std::to_string(place.bottom - place.top) + "+"
                + std::to_string(place.left) + "+" + std::to_string(place.top));
        if (pictured) {
            ASSERT_TRUE(testsupport::eventually(
                [&] { return ::GetFileAttributesA((folder + "\\" + name + ".done").c_str()) != INVALID_FILE_ATTRIBUTES; },
                std::chrono::seconds(60)));
        }
    };
    ToolLab lab;
    lab.seed("8080", "secret", "0", "ann");
    ToolProcess tool(lab.boxLog());
    HWND main = tool.mainWindow();
    ASSERT_NE(main, nullptr);
    ASSERT_TRUE(testsupport::eventually([&] { return text(item(main, lblStatus)) != "-"; }));
    ::SetForegroundWindow(main);
    ::Sleep(500); // the last paint
    step("main", main);
    selectTab(main, 1);
    ::Sleep(500);
    step("security", main);
    selectTab(main, 2);
    ::Sleep(500);
    step("server", main);
    selectTab(main, 0);
    ::PostMessageW(main, WM_SYSCOMMAND, kSysAbout, 0);
    HWND about = tool.waitForWindow(L"QuorvelLabWebAbout");
    ASSERT_NE(about, nullptr);
    ::Sleep(500);
    step("about", about);
}
