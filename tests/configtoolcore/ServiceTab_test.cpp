// The Server tab's buttons against a stand-in service manager: which requests reach it in
// each state of the web server service, and which box a failed request shows.
#include "configtool/core/ServiceControl.h"
#include "tests/configtoolcore/RecordingMessageBoxes.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// Fails and AccessDenied both make a request return false; they differ only in what
// lastErrorIsAccessDenied answers, which is what chooses between the two error boxes.
enum class Outcome { Succeeds, Fails, AccessDenied };

// Answers with a fixed state and outcome, and records the calls with the service they name.
class FakeServiceControl final : public ServiceControl {
public:
    FakeServiceControl(int state, Outcome outcome)
        : state_(state)
        , outcome_(outcome)
    {
    }

    // The state is fixed for the life of the object: a start that succeeds still leaves it
    // Stopped. Code that asked again after a request would get the old state, and the extra query
    // would show in calls.
    int queryServiceState(const std::string& service) override
    {
        calls.push_back("query " + service);
        return state_;
    }
    bool startServiceAndWait(const std::string& service) override
    {
        // Recorded before the outcome is looked at, so a request that fails is in calls as well.
        calls.push_back("start " + service);
        return outcome_ == Outcome::Succeeds;
    }
    bool requestServiceStop(const std::string& service) override
    {
        calls.push_back("stop " + service);
        return outcome_ == Outcome::Succeeds;
    }
    bool lastErrorIsAccessDenied() const override { return outcome_ == Outcome::AccessDenied; }

    std::vector<std::string> calls;

private:
    int state_;
    Outcome outcome_;
};

enum class Button { Start, Stop };

// Both buttons share this text, which names no service. It is in the form boxLine gives and is
// compared character for character, so it must match the tab's wording exactly.
const char* const kDenied
    = "Error|error|You don't have enough privilidges to execute this command. You need to have local Admin rights.";

const char* name(Button button)
{
    return button == Button::Start ? "Start" : "Stop";
}

} // namespace

TEST(ServiceTab, ButtonsInEachStateAndOutcome)
{
    struct Case {
        Button button;
        int state;
        Outcome outcome;
        std::vector<std::string> calls;
        std::optional<std::string> box; // "caption|icon|text"
    };
    // These six are the only cases in which a request follows the query. An empty last member
    // means that no box may be shown.
    std::vector<Case> cases = {
        { Button::Start, ServiceControl::Stopped, Outcome::Succeeds, { "query Caldorin", "start Caldorin" }, {} },
        { Button::Start, ServiceControl::Stopped, Outcome::Fails, { "query Caldorin", "start Caldorin" },
            "Error|error|Error starting service: Caldorin" },
        { Button::Start, ServiceControl::Stopped, Outcome::AccessDenied, { "query Caldorin", "start Caldorin" },
            kDenied },
        { Button::Stop, ServiceControl::Running, Outcome::Succeeds, { "query Caldorin", "stop Caldorin" }, {} },
        { Button::Stop, ServiceControl::Running, Outcome::Fails, { "query Caldorin", "stop Caldorin" },
            "Error|error|Error stopping service: Caldorin" },
        { Button::Stop, ServiceControl::Running, Outcome::AccessDenied, { "query Caldorin", "stop Caldorin" },
            kDenied },
    };
    // In any other state a button asks nothing of the service, whatever a request would do.
    for (const Outcome outcome : { Outcome::Succeeds, Outcome::Fails, Outcome::AccessDenied }) {
        // The casts give the list the single type int, as the loop needs. With four states for
        // each button and three outcomes, the two loops add 24 cases to the six above.
        for (const int state : { int(ServiceControl::Running), int(ServiceControl::StartPending),
                 int(ServiceControl::StopPending), int(ServiceControl::NoState) })
            cases.push_back({ Button::Start, state, outcome, { "query Caldorin" }, {} });
        for (const int state : { int(ServiceControl::Stopped), int(ServiceControl::StartPending),
                 int(ServiceControl::StopPending), int(ServiceControl::NoState) })
            cases.push_back({ Button::Stop, state, outcome, { "query Caldorin" }, {} });
    }

    for (const Case& c : cases) {
        // The outcome shows in a failure as its number: 0 for Succeeds, 1 for Fails, 2 for
        // AccessDenied.
        SCOPED_TRACE(std::string(name(c.button)) + " in state " + std::to_string(c.state) + ", outcome "
            + std::to_string(int(c.outcome)));
        // A new control for each case, so calls holds the requests of that case alone.
        FakeServiceControl control(c.state, c.outcome);
        const std::optional<MessageRequest> box
            = c.button == Button::Start ? servicetab::start(control) : servicetab::stop(control);
        // The whole list is compared: a missing query, another order, a second request or another
        // service name fails the case.
        EXPECT_EQ(control.calls, c.calls);
        // Comparing optionals catches both a box that should not be there and one that is missing.
        EXPECT_EQ(box ? std::optional(boxLine(*box)) : std::nullopt, c.box);
    }
}

TEST(ServiceTab, StateText)
{
    struct Case {
        int state;
        const char* text;
    };
    const Case cases[] = {
        { ServiceControl::Running, "running" }, { ServiceControl::Stopped, "stopped" },
        { ServiceControl::StartPending, "unknown" }, { ServiceControl::StopPending, "unknown" },
        { ServiceControl::NoState, "unknown" }, { 0, "unknown" },
        { 7, "unknown" }, // a state the tab does not know, such as paused
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        EXPECT_EQ(servicetab::stateText(c.state), c.text);
    }
}
