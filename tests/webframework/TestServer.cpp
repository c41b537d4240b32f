// A server of test pages for the browser tests of the framework's page script: timers,
// alerts and the lock during a submit. Usage: webframework_test_server PORT (127.0.0.1 only;
// credentials "user" / "secret"); stops on SIGTERM or SIGINT.
#include "webframework/HttpServer.h"
#include "webframework/Page.h"
#include "webframework/RequestHandler.h"
#include "webframework/ServerControllerBase.h"
#include "webframework/ServiceHost.h"
#include "webframework/Session.h"

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

// Serves a single page whose handlers show their results in lblTicks, except btnFail, whose
// handler throws. main fills in the configuration first, then builds the server state from the
// controller and the server from that state, so destruction runs in the opposite order. It then
// stays in serveUntilSignalled, whose result becomes the exit code.
class ScriptPage : public webframework::Page {
public:
    explicit ScriptPage(webframework::Session& owner)
        : Page(owner)
    {
        title = "Script test";
        width = 400;
        height = 300;
        place(lblTicks, 10, 10);
        lblTicks.caption = "0";
        // Fires twice, then switches itself off.
        tmrTick.interval = 200;
        tmrTick.onTimer = [this] {
            // The count goes up before the test below: the first tick shows 1 and 1 < 2 keeps the
            // timer on, the second shows 2 and turns it off.
            lblTicks.caption = std::to_string(++ticks_);
            tmrTick.enabled = ticks_ < 2;
        };
        place(btnFail, 10, 40);
        btnFail.caption = "Fail";
        btnFail.onClick = [] { throw std::runtime_error("It broke: <b>\"quoted\"</b>"); };
        place(btnSlow, 10, 80);
        btnSlow.caption = "Slow";
        btnSlow.onClick = [this] {
            // Holds the thread that runs the handler, so the caption changes only after 1.5
            // seconds.
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            lblTicks.caption = "slow done";
        };
        place(lstPick, 10, 120);
        lstPick.items = { "a", "b", "c" };
        lstPick.onChange = [this] { lblTicks.caption = "picked " + lstPick.selectedText(); };
    }

    webframework::Label lblTicks { *this, "lblTicks" };
    webframework::Timer tmrTick { *this, "tmrTick" };
    webframework::Button btnFail { *this, "btnFail" };
    webframework::Button btnSlow { *this, "btnSlow" };
    webframework::ListBox lstPick { *this, "lstPick" };

private:
    // Each control gets a height of 30, so tops in one column must lie at least 30 apart, as 10,
    // 40, 80 and 120 do.
    static void place(webframework::Control& control, int left, int top)
    {
        control.left = left;
        control.top = top;
        control.width = 120;
        control.height = 30;
    }
    // Belongs to the page object, so a newly built page counts from zero again.
    int ticks_ = 0;
};

class TestController : public webframework::ServerControllerBase {
public:
    TestController() { setMainPage<ScriptPage>(); }
    bool authenticate(const std::string& userName, const std::string& password) override
    {
        return userName == "user" && password == "secret";
    }
    void newSession(webframework::Session&) override { }
};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: webframework_test_server PORT\n";
        return 2;
    }
    TestController controller;
    // Address and port have to be set before the server is constructed from this configuration.
    controller.config().listenAddress = "127.0.0.1";
    controller.config().port = static_cast<unsigned>(std::atoi(argv[1]));
    webframework::ServerState state(controller);
    webframework::HttpServer server(state, controller.config());
    return webframework::serveUntilSignalled(server, std::chrono::seconds(4));
}
