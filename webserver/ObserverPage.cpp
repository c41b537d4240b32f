#include "webserver/ObserverPage.h"

#include "store/ActionConnection.h"
#include "webframework/Session.h"
#include "webserver/PageFrame.h"
#include "webserver/SessionData.h"
#include "webserver/SummaryPage.h"

namespace webserver {

namespace {

namespace colors = webframework::colors;
using pageframe::place;

constexpr const char* kInactive = "[inactive]"; // design text of the value labels
constexpr const char* kNotDefined = "[not defined]";

void caption(webframework::Label& label, int left, int top, const char* text)
{
    label.left = left;
    label.top = top;
    label.caption = text;
}

// A label that shows an experiment value: blue, with its design text until the first read.
void value(webframework::Label& label, int left, int top, const char* designText = kInactive)
{
    caption(label, left, top, designText);
    label.font.color = colors::blue;
}

void frame(webframework::Rectangle& box, int left, int top, int width, int height)
{
    place(box, left, top, width, height);
    box.color = colors::whiteSmoke;
    box.borderWidth = 1;
    box.borderColor = colors::black;
}

// The seven-segment look of the temperature boxes.
void temperatureBox(webframework::Rectangle& box, int left)
{
    place(box, left, 438, 33, 25);
    box.text = "00.0";
    box.textAlign = webframework::TextAlign::center;
    box.color = colors::black;
    box.font.bold = true;
    box.font.color = colors::lawnGreen;
}

void button(webframework::Button& control, int left, int top, int width, const char* text)
{
    place(control, left, top, width, 25);
    control.caption = text;
}

} // namespace

ObserverPage::ObserverPage(webframework::Session& owner, int16_t deviceNumber)
    : Page(owner)
{
    pageframe::framePage(
        *this, 754, 727, IWImage1, IWRegion1, 48, 40, 442, 593, IWRectangle1, "Web Experiment Observer");

    frame(IWRectangle2, 16, 40, 409, 161);
    caption(IWLabel1, 32, 56, "Experiment:");
    value(ExperimentLabel1, 112, 56, kNotDefined);
    caption(IWLabel2, 32, 80, "Name:");
    value(NameEdit1, 112, 80, kNotDefined);
    NameEdit1.hint = kNotDefined;
    for (webframework::Label* fixed : { &ExperimentLabel1, &NameEdit1 }) {
        fixed->autoSize = false;
        fixed->width = 305;
        fixed->height = 16;
    }
    button(btnPause, 32, 120, 75, "Pause");
    btnPause.onClick = [this] { btnPauseClick(); };
    button(btnStop, 150, 120, 75, "Stop");
    btnStop.onClick = [this] { btnStopClick(); };
    button(btnSummary, 32, 158, 193, "View Experiment Summary");
    btnSummary.hint = "Shows the Experiment configuration in textual form";
    btnSummary.onClick = [this] { btnSummaryClick(); };
    caption(IWLabel3, 248, 162, "Activity:");
    value(ActivityLabel1, 300, 162);
    place(KeyImage1, 400, 176, 16, 16);
    KeyImage1.picture = "padlock.png";
    KeyImage1.hint = "Secure Experiment";
    KeyImage1.visible = false; // until a secure experiment is read

    frame(IWRectangle3, 16, 216, 409, 265);
    caption(IWLabel9, 32, 232, "Measurement Interval:");
    value(IntervalLabel1, 32, 250);
    caption(IWLabel10, 32, 272, "Next Measurement At:");
    value(NextIntervalLabel1, 32, 290);
    caption(IWLabel11, 32, 312, "Shaking:");
    value(ShakeLabel1, 88, 312);
    caption(IWLabel12, 32, 330, "Duration:");
    value(ShakeDurationLabel1, 88, 330);
    caption(IWLabel13, 32, 352, "Temperatue Variation:");
    value(VariationYesNoLabel1, 166, 352);
    value(VariationAtLabel1, 32, 370);
    caption(IWLabel5, 248, 232, "Starting Date & Time:");
    value(StartedLabel1, 248, 250);
    caption(IWLabel6, 248, 272, "Ending Date & Time:");
    value(EndLabel1, 248, 290);
    caption(IWLabel7, 248, 312, "Time Active:");
    value(ActiveLabel1, 248, 330);
    caption(IWLabel8, 248, 352, "Time Remaining:");
    value(TimeLeftLabel1, 248, 370);

    place(IWRectangle4, 24, 406, 393, 1);
    IWRectangle4.color = colors::black;
    // The page is sent in Windows-1252, where 0xB0 is the degree sign.
    caption(IWLabel14, 32, 418,
        "Cover \xB0"
        "C");
    temperatureBox(CoverLED1, 40);
    caption(IWLabel15, 104, 418,
        "Cassette \xB0"
        "C");
    temperatureBox(CassetteLED1, 112);
    caption(CompletedLabel1, 288, 418, "0% Completed");
    place(OverallBar1, 248, 440, 169, 17);
    OverallBar1.color = colors::black;
    OverallBar1.barColor = colors::lawnGreen;
    OverallBar1.percent = 0;
    OverallBar1.showText = false;

    place(MachineLabel1, 16, 494, 409, 19);
    MachineLabel1.text = "Waiting for Service";
    MachineLabel1.color = colors::black;
    MachineLabel1.font.size = 8;
    MachineLabel1.font.color = colors::lawnGreen;

    button(IWbtnClose, 352, 552, 75, "Close");
    IWbtnClose.hint = "Return to Device selection";
    IWbtnClose.onClick = [this] { IWbtnCloseClick(); };

    IWTimer1.enabled = true;
    IWTimer1.interval = 15000;
    IWTimer1.onTimer = [this] { IWTimer1Timer(); };

    // Construction proper.
    IWTimer1.interval = 10000;
    SessionData& data = sessionDataOf(*this);
    labmodel::ObserverView shown = view();
    const store::ActionConnection action; // the open and its first refresh

    if (data.statusModel.openExperimentStatus(deviceNumber, shown)) {
        shown.timerOn = data.experiment.status != "stopped";
        btnSummary.enabled = !data.experiment.isSecure;
        data.statusModel.refreshExperimentStatus(data.experiment.deviceNumber, shown);
    } else {
        shown.timerOn = false;
        shown.pauseEnabled = false;
        shown.stopEnabled = false;
        btnSummary.enabled = false;
    }
    show(shown);
}

labmodel::ObserverView ObserverPage::view() const
{
    return {
        .experimentId = ExperimentLabel1.caption,
        .experimentName = NameEdit1.caption,
        .statusWord = ActivityLabel1.caption,
        .activity = MachineLabel1.text,
        .started = StartedLabel1.caption,
        .ends = EndLabel1.caption,
        .timeActive = ActiveLabel1.caption,
        .timeLeft = TimeLeftLabel1.caption,
        .interval = IntervalLabel1.caption,
        .nextMeasurement = NextIntervalLabel1.caption,
        .shaking = ShakeLabel1.caption,
        .shakeDuration = ShakeDurationLabel1.caption,
        .variation = VariationYesNoLabel1.caption,
        .variationAt = VariationAtLabel1.caption,
        .cassette = CassetteLED1.text,
        .cover = CoverLED1.text,
        .percent = OverallBar1.percent,
        .completed = CompletedLabel1.caption,
        .padlock = KeyImage1.visible,
        .pauseEnabled = btnPause.enabled,
        .stopEnabled = btnStop.enabled,
        .timerOn = IWTimer1.enabled,
    };
}

void ObserverPage::show(const labmodel::ObserverView& shown)
{
    ExperimentLabel1.caption = shown.experimentId;
    NameEdit1.caption = shown.experimentName;
    NameEdit1.hint = shown.experimentName; // the name in full, where the label cuts it short
    ActivityLabel1.caption = shown.statusWord;
    MachineLabel1.text = shown.activity;
    StartedLabel1.caption = shown.started;
    EndLabel1.caption = shown.ends;
    ActiveLabel1.caption = shown.timeActive;
    TimeLeftLabel1.caption = shown.timeLeft;
    IntervalLabel1.caption = shown.interval;
    NextIntervalLabel1.caption = shown.nextMeasurement;
    ShakeLabel1.caption = shown.shaking;
    ShakeDurationLabel1.caption = shown.shakeDuration;
    VariationYesNoLabel1.caption = shown.variation;
    VariationAtLabel1.caption = shown.variationAt;
    CassetteLED1.text = shown.cassette;
    CoverLED1.text = shown.cover;
    OverallBar1.percent = shown.percent;
    CompletedLabel1.caption = shown.completed;
    KeyImage1.visible = shown.padlock;
    btnPause.enabled = shown.pauseEnabled;
    btnStop.enabled = shown.stopEnabled;
    IWTimer1.enabled = shown.timerOn;
}

void ObserverPage::IWTimer1Timer()
{
    SessionData& data = sessionDataOf(*this);
    labmodel::ObserverView shown = view();
    // A refresh that switches the timer off (stopped, failed, unreadable) does not end the
    // refreshing: the page keeps looking every 10 seconds.
    labmodel::withTimerOff(
        shown.timerOn, [&] { data.statusModel.refreshExperimentStatus(data.experiment.deviceNumber, shown); });
    show(shown);
    btnSummary.enabled = !data.experiment.isSecure;
}

void ObserverPage::btnPauseClick()
{
    labmodel::ObserverView shown = view();
    showOutcome("paused", sessionDataOf(*this).statusModel.requestPause(shown), shown);
}

void ObserverPage::btnStopClick()
{
    SessionData& data = sessionDataOf(*this);
    labmodel::ObserverView shown = view();
    shown.timerOn = false;
    showOutcome("stopped", data.statusModel.requestStop(data.experiment.deviceNumber, shown), shown);
}

void ObserverPage::showOutcome(
    const char* word, const labmodel::RequestOutcome& outcome, const labmodel::ObserverView& shown)
{
    const SessionData& data = sessionDataOf(*this);
    if (data.requested)
        data.requested({ data.experiment.deviceNumber, data.experiment.experimentId, word, outcome });
    // A request that was not passed on changes nothing on the page: showing "paused" or
    // "stopped" with the refresh off would tell the user the experiment had stopped while
    // it runs on.
    if (!outcome.passedOn) {
        session().pendingAlert = outcome.alert;
        return;
    }
    show(shown);
}

void ObserverPage::btnSummaryClick()
{
    const SessionData& data = sessionDataOf(*this);
    if (data.experiment.isSecure)
        return;
    session().show<SummaryPage>(data.experiment.summary);
}

void ObserverPage::IWbtnCloseClick()
{
    try {
        release();
    } catch (...) {
        // Close ignores its own failures.
    }
}

} // namespace webserver
