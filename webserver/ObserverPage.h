// The experiment observer page: the experiment of one device slot, refreshed every 10 seconds
// while it runs, with Pause, Stop, the set-up summary and Close. The session's experiment
// status model reads and writes everything; the page hands it what it shows (an ObserverView)
// and shows what comes back.
#pragma once

#include "labmodel/ExperimentStatusModel.h"
#include "webframework/Page.h"

#include <cstdint>

namespace webserver {

class ObserverPage : public webframework::Page {
public:
    // Builds the page and reads the slot's experiment (1 to 8). A database failure passes out,
    // and the page is then not shown.
    ObserverPage(webframework::Session& owner, int16_t deviceNumber);

    webframework::Image IWImage1 { *this, "IWImage1" };
    webframework::Region IWRegion1 { *this, "IWRegion1" };
    webframework::Rectangle IWRectangle1 { IWRegion1, "IWRectangle1" };
    // The identity block.
    webframework::Rectangle IWRectangle2 { IWRegion1, "IWRectangle2" };
    webframework::Label IWLabel1 { IWRegion1, "IWLabel1" };
    webframework::Label ExperimentLabel1 { IWRegion1, "ExperimentLabel1" };
    webframework::Label IWLabel2 { IWRegion1, "IWLabel2" };
    webframework::Label NameEdit1 { IWRegion1, "NameEdit1" };
    webframework::Button btnPause { IWRegion1, "btnPause" };
    webframework::Button btnStop { IWRegion1, "btnStop" };
    webframework::Button btnSummary { IWRegion1, "btnSummary" };
    webframework::Label IWLabel3 { IWRegion1, "IWLabel3" };
    webframework::Label ActivityLabel1 { IWRegion1, "ActivityLabel1" };
    webframework::Image KeyImage1 { IWRegion1, "KeyImage1" };
    // The values block.
    webframework::Rectangle IWRectangle3 { IWRegion1, "IWRectangle3" };
    webframework::Label IWLabel9 { IWRegion1, "IWLabel9" };
    webframework::Label IntervalLabel1 { IWRegion1, "IntervalLabel1" };
    webframework::Label IWLabel10 { IWRegion1, "IWLabel10" };
    webframework::Label NextIntervalLabel1 { IWRegion1, "NextIntervalLabel1" };
    webframework::Label IWLabel11 { IWRegion1, "IWLabel11" };
    webframework::Label ShakeLabel1 { IWRegion1, "ShakeLabel1" };
    webframework::Label IWLabel12 { IWRegion1, "IWLabel12" };
    webframework::Label ShakeDurationLabel1 { IWRegion1, "ShakeDurationLabel1" };
    webframework::Label IWLabel13 { IWRegion1, "IWLabel13" };
    webframework::Label VariationYesNoLabel1 { IWRegion1, "VariationYesNoLabel1" };
    webframework::Label VariationAtLabel1 { IWRegion1, "VariationAtLabel1" };
    webframework::Label IWLabel5 { IWRegion1, "IWLabel5" };
    webframework::Label StartedLabel1 { IWRegion1, "StartedLabel1" };
    webframework::Label IWLabel6 { IWRegion1, "IWLabel6" };
    webframework::Label EndLabel1 { IWRegion1, "EndLabel1" };
    webframework::Label IWLabel7 { IWRegion1, "IWLabel7" };
    webframework::Label ActiveLabel1 { IWRegion1, "ActiveLabel1" };
    webframework::Label IWLabel8 { IWRegion1, "IWLabel8" };
    webframework::Label TimeLeftLabel1 { IWRegion1, "TimeLeftLabel1" };
    webframework::Rectangle IWRectangle4 { IWRegion1, "IWRectangle4" };
    webframework::Label IWLabel14 { IWRegion1, "IWLabel14" };
    webframework::Rectangle CoverLED1 { IWRegion1, "CoverLED1" };
    webframework::Label IWLabel15 { IWRegion1, "IWLabel15" };
    webframework::Rectangle CassetteLED1 { IWRegion1, "CassetteLED1" };
    webframework::Label CompletedLabel1 { IWRegion1, "CompletedLabel1" };
    webframework::ProgressBar OverallBar1 { IWRegion1, "OverallBar1" };
    webframework::Rectangle MachineLabel1 { IWRegion1, "MachineLabel1" };
    webframework::Button IWbtnClose { IWRegion1, "IWbtnClose" };
    webframework::Timer IWTimer1 { IWRegion1, "IWTimer1" };

    void IWTimer1Timer();
    void btnPauseClick();
    void btnStopClick();
    void btnSummaryClick();
    void IWbtnCloseClick();

    // What the page shows of the experiment, and how it shows a view the model has changed.
    labmodel::ObserverView view() const;
    void show(const labmodel::ObserverView& view);

private:
    void showOutcome(const char* word, const labmodel::RequestOutcome& outcome, const labmodel::ObserverView& shown);
};

} // namespace webserver
