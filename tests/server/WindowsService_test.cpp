// The web server as a Windows service, through the Service Control Manager (under Wine in the
// tests): INSTALL and UNINSTALL with the texts the user reads, and the real service installed,
// started, queried, stopped within the service stop time and removed.
#include "platform/Registry.h"
#include "platform/UserNotifier.h"
#include "platform/windows/ServiceHandle.h"
#include "store/ProgramSettings.h"
#include "tests/support/ServerFixture.h"
#include "webserver/ServerController.h"
#include "webserver/StartRoutine.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <thread>
#include <type_traits>
#include <vector>
#include <windows.h>

#include <sddl.h>

using namespace servertest;

namespace {

const wchar_t* const kService = L"Caldorin";

// What the message boxes would have shown.
class RecordingNotifier : public platform::UserNotifier {
public:
    void showInformation(const std::string& text) override { shown.push_back("information: " + text); }
    void showError(const std::string& text) override { shown.push_back("error: " + text); }
    std::vector<std::string> shown;
};

using platform::ServiceHandle;

ServiceHandle openManager()
{
    return ServiceHandle(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
}

ServiceHandle openService(const ServiceHandle& manager)
{
    return ServiceHandle(::OpenServiceW(manager.get(), kService, SERVICE_ALL_ACCESS));
}

// The system's text for an error, as the program reports it (it differs between Windows and
// Wine, and between languages).
std::string systemText(DWORD error)
{
    wchar_t text[512] = {};
    DWORD length = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text,
        static_cast<DWORD>(std::size(text)), nullptr);
    while (length > 0 && (text[length - 1] == L'\n' || text[length - 1] == L'\r' || text[length - 1] == L' '))
        --length;
    std::string narrow(
        static_cast<std::size_t>(::WideCharToMultiByte(CP_UTF8, 0, text, int(length), nullptr, 0, nullptr, nullptr)),
        '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, int(length), narrow.data(), int(narrow.size()), nullptr, nullptr);
    return narrow;
}

DWORD stateOf(SC_HANDLE service)
{
    SERVICE_STATUS status {};
    return ::QueryServiceStatus(service, &status) ? status.dwCurrentState : 0;
}

// Waits until the service reports the state; false at the deadline.
bool waitForState(SC_HANDLE service, DWORD state, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (stateOf(service) != state) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

class WindowsServiceTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // A test that failed half-way leaves no service behind for the next one.
        const ServiceHandle manager = openManager();
        const ServiceHandle service = openService(manager);
        if (service) {
            SERVICE_STATUS status {};
            ::ControlService(service.get(), SERVICE_CONTROL_STOP, &status);
            waitForState(service.get(), SERVICE_STOPPED, std::chrono::seconds(10));
            ::DeleteService(service.get());
        }
    }

    int startRoutine(std::vector<std::string> switches, RecordingNotifier& notifier)
    {
        switches.insert(switches.begin(), "server_tests");
        std::vector<char*> argv;
        for (auto& word : switches)
            argv.push_back(word.data());
        return webserver::runStartRoutine(static_cast<int>(argv.size()), argv.data(), notifier);
    }
};

TEST_F(WindowsServiceTest, InstallAndUninstallTellTheUser)
{
    LabFolder lab;
    struct Step {
        std::vector<std::string> switches;
        int exitCode;
        std::vector<std::string> shown;
    };
    const Step steps[] = {
        { { "/INSTALL" }, 0, { "information: Service installed successfully" } },
        // SILENT keeps the success back, never the error.
        { { "-install", "-silent" }, 1,
            { "error: Service \"Caldorin\" failed to install with error: \"" + systemText(ERROR_SERVICE_EXISTS)
                + "\"" } },
        { { "-UNINSTALL", "/Silent" }, 0, {} },
        { { "-uninstall" }, 1,
            { "error: Service \"Caldorin\" failed to uninstall with error: \""
                + systemText(ERROR_SERVICE_DOES_NOT_EXIST) + "\"" } },
        { { "/install", "/SILENT" }, 0, {} },
        { { "-Uninstall" }, 0, { "information: Service uninstalled successfully" } },
    };
    for (const Step& step : steps) {
        RecordingNotifier notifier;
        EXPECT_EQ(startRoutine(step.switches, notifier), step.exitCode) << step.switches[0];
        EXPECT_EQ(notifier.shown, step.shown) << step.switches[0];
    }
}

// The notification settings hold the mail server's password and the webhook's secret, and every
// user may read HKEY_LOCAL_MACHINE\SOFTWARE: INSTALL leaves their key to the system and the
// administrators, also a key that was there before, with its values.
TEST_F(WindowsServiceTest, InstallKeepsTheNotificationKeyToTheAdministrators)
{
    LabFolder lab;
    lab.setSetting("SmtpPassword", "secret", "Notifications");
    RecordingNotifier notifier;
    ASSERT_EQ(startRoutine({ "-INSTALL", "-SILENT" }, notifier), 0);

    HKEY key = nullptr;
    ASSERT_EQ(::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Quorvel\\Lab Web\\Notifications", 0, READ_CONTROL, &key),
        ERROR_SUCCESS);
    DWORD size = 0;
    ::RegGetKeySecurity(key, DACL_SECURITY_INFORMATION, nullptr, &size);
    std::vector<BYTE> descriptor(size);
    const LSTATUS read = ::RegGetKeySecurity(key, DACL_SECURITY_INFORMATION, descriptor.data(), &size);
    ::RegCloseKey(key);
    ASSERT_EQ(read, ERROR_SUCCESS);
    LPWSTR text = nullptr;
    ASSERT_TRUE(::ConvertSecurityDescriptorToStringSecurityDescriptorW(
        descriptor.data(), SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr));
    const std::wstring dacl = text;
    ::LocalFree(text);
    EXPECT_EQ(dacl, L"D:P(A;CI;KA;;;SY)(A;CI;KA;;;BA)");
    EXPECT_EQ(platform::readRegistryText(webserver::notificationsKey(), "SmtpPassword"), "secret");
}

TEST_F(WindowsServiceTest, TheServiceStartsServesAndStopsInTime)
{
    LabFolder lab;
    const unsigned short port = freePort();
    lab.init({ "--port", std::to_string(port), "--user", "ann", "--password", "pw1" });
    const RunResult installed = run({ servertest::pellidorPath(), "-INSTALL", "-SILENT" });
    ASSERT_EQ(installed.exitCode, 0) << installed.err;

    const ServiceHandle manager = openManager();
    const ServiceHandle service = openService(manager);
    ASSERT_NE(service, nullptr) << ::GetLastError();

    // Registered as the program's own service: started with the system, its path quoted.
    std::vector<BYTE> buffer(8192);
    DWORD needed = 0;
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    ASSERT_TRUE(::QueryServiceConfigW(service.get(), config, static_cast<DWORD>(buffer.size()), &needed));
    EXPECT_EQ(config->dwServiceType, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
    EXPECT_EQ(config->dwStartType, static_cast<DWORD>(SERVICE_AUTO_START));
    EXPECT_EQ(std::wstring(config->lpDisplayName), L"Caldorin");
    const std::wstring command = config->lpBinaryPathName;
    ASSERT_GE(command.size(), 2u);
    EXPECT_EQ(command.front(), L'"');
    EXPECT_TRUE(std::filesystem::equivalent(
        std::filesystem::path(command.substr(1, command.size() - 2)), std::filesystem::path(servertest::pellidorPath())));
    auto* description = reinterpret_cast<SERVICE_DESCRIPTIONW*>(buffer.data());
    ASSERT_TRUE(::QueryServiceConfig2W(
        service.get(), SERVICE_CONFIG_DESCRIPTION, buffer.data(), static_cast<DWORD>(buffer.size()), &needed));
    EXPECT_EQ(std::wstring(description->lpDescription), L"Quorvel Lab Web - Kinetra Edition:  Web server");

    ASSERT_TRUE(::StartServiceW(service.get(), 0, nullptr)) << ::GetLastError();
    ASSERT_TRUE(waitForState(service.get(), SERVICE_RUNNING, std::chrono::seconds(60)));
    std::string url;
    for (int attempt = 0; attempt < 100 && url.empty(); ++attempt) {
        try {
            url = login(port, "ann:pw1");
        } catch (const std::exception&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    ASSERT_FALSE(url.empty()) << "the service does not serve on port " << port;
    EXPECT_EQ(request(port, http::verb::get, url, std::string("ann:pw1")).result(), http::status::ok);

    SERVICE_STATUS status {};
    // The service promises the service manager a stop within the service stop time (its wait
    // hint while it stops), and keeps it; the clock is not raced here, as a loaded machine may
    // be slow to run any program.
    ASSERT_TRUE(::ControlService(service.get(), SERVICE_CONTROL_STOP, &status)) << ::GetLastError();
    if (status.dwCurrentState == SERVICE_STOP_PENDING) {
        EXPECT_LE(status.dwWaitHint, 5000u);
    }
    EXPECT_TRUE(waitForState(service.get(), SERVICE_STOPPED, std::chrono::seconds(60)));
    SERVICE_STATUS_PROCESS ended {};
    ASSERT_TRUE(::QueryServiceStatusEx(
        service.get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&ended), sizeof ended, &needed));
    EXPECT_EQ(ended.dwWin32ExitCode, static_cast<DWORD>(NO_ERROR));

    const RunResult removed = run({ servertest::pellidorPath(), "-UNINSTALL", "-SILENT" });
    EXPECT_EQ(removed.exitCode, 0) << removed.err;
}

} // namespace
