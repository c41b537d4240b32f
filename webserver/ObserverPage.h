// The experiment observer page: the experiment of one device slot, refreshed every 10 seconds
// while it runs, with Pause, Stop, the set-up summary and Close. The session's experiment
// status model reads and writes everything; the page hands it what it shows (an ObserverView)
// and shows what comes back. Its controls are named for what they show; beside each stands its
// HTML id, the name the browser and scripts post the page's events with, which never changes.
#pragma once

#include "labmodel/LabCommands.h"
#include "labpages/ExperimentStatusModel.h"
#include "webframework/Page.h"

#include <cstdint>
#include <map>
#include <string>

namespace webserver {

class ObserverPage : public webframework::Page {
public:
    // Builds the page and reads the slot's experiment (1 to 8). A database failure passes out,
    // and the page is then not shown.
    ObserverPage(webframework::Session& owner, int16_t deviceNumber);

    webframework::Image background { *this, "IWImage1" };
    webframework::Region panel { *this, "IWRegion1" };
    webframework::Rectangle titleBar { panel, "IWRectangle1" };
    // The identity block.
    webframework::Rectangle identityBox { panel, "IWRectangle2" };
    webframework::Label experimentCaption { panel, "IWLabel1" };
    webframework::Label experimentId { panel, "ExperimentLabel1" };
    webframework::Label nameCaption { panel, "IWLabel2" };
    webframework::Label experimentName { panel, "NameEdit1" };
    webframework::Button pauseButton { panel, "btnPause" };
    webframework::Button stopButton { panel, "btnStop" };
    webframework::Button summaryButton { panel, "btnSummary" };
    webframework::Label statusCaption { panel, "IWLabel3" };
    webframework::Label statusWord { panel, "ActivityLabel1" };
    webframework::Image padlock { panel, "KeyImage1" };
    // The values block.
    webframework::Rectangle valuesBox { panel, "IWRectangle3" };
    webframework::Label intervalCaption { panel, "IWLabel9" };
    webframework::Label interval { panel, "IntervalLabel1" };
    webframework::Label nextMeasurementCaption { panel, "IWLabel10" };
    webframework::Label nextMeasurement { panel, "NextIntervalLabel1" };
    webframework::Label shakingCaption { panel, "IWLabel11" };
    webframework::Label shaking { panel, "ShakeLabel1" };
    webframework::Label shakeDurationCaption { panel, "IWLabel12" };
    webframework::Label shakeDuration { panel, "ShakeDurationLabel1" };
    webframework::Label variationCaption { panel, "IWLabel13" };
    webframework::Label variation { panel, "VariationYesNoLabel1" };
    webframework::Label variationAt { panel, "VariationAtLabel1" };
    webframework::Label startedCaption { panel, "IWLabel5" };
    webframework::Label started { panel, "StartedLabel1" };
    webframework::Label endsCaption { panel, "IWLabel6" };
    webframework::Label ends { panel, "EndLabel1" };
    webframework::Label timeActiveCaption { panel, "IWLabel7" };
    webframework::Label timeActive { panel, "ActiveLabel1" };
    webframework::Label timeLeftCaption { panel, "IWLabel8" };
    webframework::Label timeLeft { panel, "TimeLeftLabel1" };
    webframework::Rectangle rule { panel, "IWRectangle4" };
    webframework::Label coverCaption { panel, "IWLabel14" };
    webframework::Rectangle cover { panel, "CoverLED1" };
    webframework::Label cassetteCaption { panel, "IWLabel15" };
    webframework::Rectangle cassette { panel, "CassetteLED1" };
    webframework::Label completed { panel, "CompletedLabel1" };
    webframework::ProgressBar progressBar { panel, "OverallBar1" };
    webframework::Rectangle activity { panel, "MachineLabel1" };
    // Beside the designed controls, in the free room above Close: the error of a failed
    // experiment, and the way to the overview.
    webframework::Label errorText { panel, "ErrorTextLabel" };
    webframework::Link overviewLink { panel, "OverviewLink" }; // left of Close
    webframework::Button closeButton { panel, "IWbtnClose" };
    webframework::Timer refreshTimer { panel, "IWTimer1" };

    void refreshTimerFired();
    void pauseClicked();
    void stopClicked();
    void summaryClicked();
    void closeClicked();

    // What the page shows of the experiment, and how it shows a view the model has changed.
    labpages::ObserverView view() const;
    void show(const labpages::ObserverView& view);

private:
    // Pause or Stop through the session's command service; the page shows what came back.
    void request(labmodel::Command command, labpages::ObserverView& shown,
        const std::map<std::string, std::string>& answers);
    void askBeforeStop(const labpages::ObserverView& shown);
    // Pause and Stop are disabled for more than the page's rules: the person's role, or the
    // slot's availability.
    bool refusedBeyondRules() const;

    int deviceNumber_; // the slot the page was opened on
    // The buttons as the status model leaves them, before the slot's availability and the
    // person's role are applied.
    bool pauseAllowed_ = false;
    bool stopAllowed_ = false;
    bool slotAvailable_ = true; // as the model read it last
};

} // namespace webserver
