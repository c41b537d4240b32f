// Browser sessions for the robustness tests, on the shared page fixture, and what their
// Pause and Stop clicks came to.
#pragma once

#include "tests/support/ServedPage.h"

#include <regex>
#include <string>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace robustness {

#ifndef _WIN32
// Read-only means nothing to root: the server then runs as nobody, for whom the mode counts.
inline std::vector<std::string> unprivilegedLauncher()
{
    if (::geteuid() != 0)
        return {};
    return { "/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--" };
}
#endif

// A new session showing the observer page of the slot (1 to 8), opened from the device list.
inline pagetest::ServedPage openObserver(unsigned short port, int slot)
{
    pagetest::ServedPage page(port);
    if (!page.url().empty())
        page.submit("IWbtnOpen", "click", { { "IWDevicebox1", std::to_string(slot - 1) } });
    return page;
}

// The form body that the page's script sends for an event of one of its controls.
inline std::string eventBody(const pagetest::ServedPage& page, const std::string& control, const std::string& event)
{
    std::smatch serial;
    const std::string& html = page.html();
    if (!std::regex_search(html, serial, std::regex("name=\"__page\" value=\"([0-9]+)\"")))
        return {};
    return "__page=" + serial[1].str() + "&__control=" + control + "&__event=" + event;
}

struct Click {
    enum class Outcome {
        succeeded, // the page came back without an alert
        alerted, // the page came back with the failure's alert
        unknown, // no page came back: the browser never learnt
    };
    std::string experimentId; // the experiment the page showed
    std::string word; // "paused" or "stopped"
    Outcome outcome = Outcome::unknown;
    std::string alert;
};

// Clicks Pause while the observer page offers it, then Stop while it offers that, as a user
// would, and says what each click came to. Ends early when a request gets no answer.
inline std::vector<Click> pauseThenStop(pagetest::ServedPage& page)
{
    std::vector<Click> clicks;
    for (;;) {
        const bool pause = page.exists("btnPause") && !page.disabled("btnPause");
        if (!pause && !(page.exists("btnStop") && !page.disabled("btnStop")))
            return clicks;
        Click click;
        click.experimentId = page.text("ExperimentLabel1");
        click.word = pause ? "paused" : "stopped";
        try {
            const auto answer = page.submit(pause ? "btnPause" : "btnStop");
            if (answer.result() == servertest::http::status::see_other && page.exists("IWbtnClose")) {
                click.alert = page.alert();
                click.outcome = click.alert.empty() ? Click::Outcome::succeeded : Click::Outcome::alerted;
            }
        } catch (const std::exception&) {
            clicks.push_back(click);
            return clicks; // the server is gone
        }
        clicks.push_back(click);
        if (click.outcome == Click::Outcome::unknown)
            return clicks;
    }
}

} // namespace robustness
