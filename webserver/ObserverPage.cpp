#include "webserver/ObserverPage.h"

#include "labmodel/LabWords.h"
#include "labmodel/Rights.h"
#include "store/ActionConnection.h"
#include "webframework/Session.h"
#include "webframework/SessionDataBase.h"
#include "webserver/PageFrame.h"
#include "webserver/SessionData.h"
#include "webserver/SummaryPage.h"
#include "json/Json.h"

namespace webserver {

namespace {

namespace colors = webframework::colors;
using pageframe::place;

constexpr const char* kInactive = "[inactive]"; // design text of the value labels
constexpr const char* kNotDefined = "[not defined]";
constexpr const char* kErrorRed = "#c0001a"; // the error text: red that reads on white smoke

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
    , deviceNumber_(deviceNumber)
{
    pageframe::framePage(*this, 754, 727, background, panel, 48, 40, 442, 593, titleBar, "Web Experiment Observer");

    frame(identityBox, 16, 40, 409, 161);
    caption(experimentCaption, 32, 56, "Experiment:");
    value(experimentId, 112, 56, kNotDefined);
    caption(nameCaption, 32, 80, "Name:");
    value(experimentName, 112, 80, kNotDefined);
    experimentName.hint = kNotDefined;
    for (webframework::Label* fixed : { &experimentId, &experimentName }) {
        fixed->autoSize = false;
        fixed->width = 305;
        fixed->height = 16;
    }
    button(pauseButton, 32, 120, 75, "Pause");
    pauseButton.onClick = [this] { pauseClicked(); };
    // A login that may only watch, or a slot no longer available, gets the buttons disabled; a
    // click sent anyway is refused by the lab's commands, which record it. A button the page's
    // own rules disabled takes no click, as ever.
    pauseButton.onRefusedClick = [this] {
        if (refusedBeyondRules())
            pauseClicked();
    };
    button(stopButton, 150, 120, 75, "Stop");
    stopButton.onClick = [this] { stopClicked(); };
    stopButton.onRefusedClick = [this] {
        if (refusedBeyondRules())
            stopClicked();
    };
    button(summaryButton, 32, 158, 193, "View Experiment Summary");
    summaryButton.hint = "Shows the Experiment configuration in textual form";
    summaryButton.onClick = [this] { summaryClicked(); };
    caption(statusCaption, 248, 162, "Activity:");
    value(statusWord, 300, 162);
    place(padlock, 400, 176, 16, 16);
    padlock.picture = "padlock.png";
    padlock.hint = "Secure Experiment";
    padlock.visible = false; // until a secure experiment is read

    frame(valuesBox, 16, 216, 409, 265);
    caption(intervalCaption, 32, 232, "Measurement Interval:");
    value(interval, 32, 250);
    caption(nextMeasurementCaption, 32, 272, "Next Measurement At:");
    value(nextMeasurement, 32, 290);
    caption(shakingCaption, 32, 312, "Shaking:");
    value(shaking, 88, 312);
    caption(shakeDurationCaption, 32, 330, "Duration:");
    value(shakeDuration, 88, 330);
    caption(variationCaption, 32, 352, "Temperatue Variation:");
    value(variation, 166, 352);
    value(variationAt, 32, 370);
    caption(startedCaption, 248, 232, "Starting Date & Time:");
    value(started, 248, 250);
    caption(endsCaption, 248, 272, "Ending Date & Time:");
    value(ends, 248, 290);
    caption(timeActiveCaption, 248, 312, "Time Active:");
    value(timeActive, 248, 330);
    caption(timeLeftCaption, 248, 352, "Time Remaining:");
    value(timeLeft, 248, 370);

    place(rule, 24, 406, 393, 1);
    rule.color = colors::black;
    // The page is sent in Windows-1252, where 0xB0 is the degree sign.
    caption(coverCaption, 32, 418,
        "Cover \xB0"
        "C");
    temperatureBox(cover, 40);
    caption(cassetteCaption, 104, 418,
        "Cassette \xB0"
        "C");
    temperatureBox(cassette, 112);
    caption(completed, 288, 418, "0% Completed");
    place(progressBar, 248, 440, 169, 17);
    progressBar.color = colors::black;
    progressBar.barColor = colors::lawnGreen;
    progressBar.percent = 0;
    progressBar.showText = false;
    progressBar.labelledBy = completed.name(); // "42% Completed"

    place(activity, 16, 494, 409, 19);
    activity.text = "Waiting for Service";
    activity.color = colors::black;
    activity.font.size = 8;
    activity.font.color = colors::lawnGreen;

    place(errorText, 16, 518, 330, 32);
    errorText.autoSize = false;
    errorText.font.color = kErrorRed;
    errorText.visible = false;

    button(closeButton, 352, 552, 75, "Close");
    closeButton.hint = "Return to Device selection";
    closeButton.onClick = [this] { closeClicked(); };

    pageframe::overviewLink(overviewLink, 16, 557);

    refreshTimer.enabled = true;
    refreshTimer.interval = 15000;
    refreshTimer.onTimer = [this] { refreshTimerFired(); };

    // Construction proper.
    refreshTimer.interval = 10000;
    SessionData& data = sessionDataOf(*this);
    labpages::ObserverView shown = view();
    const store::ActionConnection action; // the open and its first refresh

    if (data.statusModel.openExperimentStatus(deviceNumber, shown)) {
        shown.timerOn = data.experiment.status != labfile::kStopped;
        summaryButton.enabled = !data.experiment.isSecure;
        data.statusModel.refreshExperimentStatus(data.experiment.deviceNumber, shown);
    } else {
        shown.timerOn = false;
        shown.pauseEnabled = false;
        shown.stopEnabled = false;
        summaryButton.enabled = false;
    }
    show(shown);
}

labpages::ObserverView ObserverPage::view() const
{
    return {
        .experimentId = experimentId.caption,
        .experimentName = experimentName.caption,
        .statusWord = statusWord.caption,
        .activity = activity.text,
        .started = started.caption,
        .ends = ends.caption,
        .timeActive = timeActive.caption,
        .timeLeft = timeLeft.caption,
        .interval = interval.caption,
        .nextMeasurement = nextMeasurement.caption,
        .shaking = shaking.caption,
        .shakeDuration = shakeDuration.caption,
        .variation = variation.caption,
        .variationAt = variationAt.caption,
        .cassette = cassette.text,
        .cover = cover.text,
        .percent = progressBar.percent,
        .completed = completed.caption,
        .padlock = padlock.visible,
        .errorText = errorText.caption,
        .failed = progressBar.barColor == colors::red,
        .pauseEnabled = pauseAllowed_,
        .stopEnabled = stopAllowed_,
        .timerOn = refreshTimer.enabled,
        .slotAvailable = slotAvailable_,
    };
}

void ObserverPage::show(const labpages::ObserverView& shown)
{
    experimentId.caption = shown.experimentId;
    experimentName.caption = shown.experimentName;
    experimentName.hint = shown.experimentName; // the name in full, where the label cuts it short
    statusWord.caption = shown.statusWord;
    activity.text = shown.activity;
    started.caption = shown.started;
    ends.caption = shown.ends;
    timeActive.caption = shown.timeActive;
    timeLeft.caption = shown.timeLeft;
    interval.caption = shown.interval;
    nextMeasurement.caption = shown.nextMeasurement;
    shaking.caption = shown.shaking;
    shakeDuration.caption = shown.shakeDuration;
    variation.caption = shown.variation;
    variationAt.caption = shown.variationAt;
    cassette.text = shown.cassette;
    cover.text = shown.cover;
    progressBar.percent = shown.percent;
    completed.caption = shown.completed;
    padlock.visible = shown.padlock;
    errorText.caption = shown.errorText;
    errorText.visible = !shown.errorText.empty();
    progressBar.barColor = shown.failed ? colors::red : colors::lawnGreen;
    // The buttons are the requests the slot takes as the model leaves them, as the person's
    // role may ask for them: a login that may only watch, or a slot no longer available, sees
    // them disabled with the reason as their hint.
    pauseAllowed_ = shown.pauseEnabled;
    stopAllowed_ = shown.stopEnabled;
    slotAvailable_ = shown.slotAvailable;
    const labmodel::Actions actions
        = labmodel::actionsFor(labpages::observerActions(deviceNumber_, shown), requesterOfRequest("page").role);
    pauseButton.enabled = actions.pause.allowed;
    stopButton.enabled = actions.stop.allowed;
    pauseButton.hint = actions.pause.reason;
    stopButton.hint = actions.stop.reason;
    refreshTimer.enabled = shown.timerOn;
    askBeforeStop(shown);
}

bool ObserverPage::refusedBeyondRules() const
{
    return !slotAvailable_ || !labmodel::mayOperate(requesterOfRequest("page").role);
}

namespace {

// The texts the lab's rules ask of a request, as its question asks for them.
std::vector<webframework::Button::Asked> askedBy(const labmodel::CommandNeeds& needs)
{
    std::vector<webframework::Button::Asked> asked;
    if (needs.reason)
        asked.push_back({ "reason", "Reason (one line, at most 500 characters)", false, labmodel::kLongestReason });
    if (needs.signature)
        asked.push_back({ "password", "Your password, to sign the Stop", true, 0 });
    return asked;
}

} // namespace

// The Stop button asks in the browser first, naming the experiment: a Stop cannot be undone.
// Where the lab's rules ask for a reason or a signature, the question asks for them, and so
// does a question before Pause for its reason.
void ObserverPage::askBeforeStop(const labpages::ObserverView& shown)
{
    std::string experiment = "\"" + shown.experimentName + "\"";
    if (!shown.experimentId.empty() && shown.experimentId != kNotDefined)
        experiment += " (" + shown.experimentId + ")";
    const labmodel::CommandRules& rules = sessionDataOf(*this).commands->rules();
    stopButton.confirmation = webframework::Button::Confirmation {
        .title = "Stop the experiment?",
        .text = "Stop experiment " + experiment + " on " + labmodel::deviceName(deviceNumber_)
            + "? A Stop cannot be undone: the lab application ends the experiment for good.",
        .confirmCaption = "Stop experiment",
        .asked = askedBy(labmodel::needsOf(rules, labmodel::Command::stop)),
    };
    const labmodel::CommandNeeds pauseNeeds = labmodel::needsOf(rules, labmodel::Command::pause);
    if (pauseNeeds.any()) {
        pauseButton.confirmation = webframework::Button::Confirmation {
            .title = "Pause the experiment?",
            .text = "Pause experiment " + experiment + " on " + labmodel::deviceName(deviceNumber_) + "?",
            .confirmCaption = "Pause experiment",
            .asked = askedBy(pauseNeeds),
        };
    }
}

void ObserverPage::refreshTimerFired()
{
    SessionData& data = sessionDataOf(*this);
    labpages::ObserverView shown = view();
    // A refresh that switches the timer off (stopped, failed, unreadable) does not end the
    // refreshing: the page keeps looking every 10 seconds.
    labpages::withTimerOff(
        shown.timerOn, [&] { data.statusModel.refreshExperimentStatus(data.experiment.deviceNumber, shown); });
    show(shown);
    summaryButton.enabled = !data.experiment.isSecure;
}

void ObserverPage::pauseClicked()
{
    labpages::ObserverView shown = view();
    request(labmodel::Command::pause, shown, pauseButton.answers);
}

void ObserverPage::stopClicked()
{
    labpages::ObserverView shown = view();
    shown.timerOn = false;
    request(labmodel::Command::stop, shown, stopButton.answers);
}

void ObserverPage::request(
    labmodel::Command command, labpages::ObserverView& shown, const std::map<std::string, std::string>& answers)
{
    SessionData& data = sessionDataOf(*this);
    // The question's answers come in the page's code page.
    labmodel::CommandConfirmation confirmation;
    if (const auto reason = answers.find("reason"); reason != answers.end())
        confirmation.reason = json::fromWindows1252(reason->second);
    if (const auto password = answers.find("password"); password != answers.end())
        confirmation.password = json::fromWindows1252(password->second);
    // The page names the experiment it shows: a request never reaches one that has taken its
    // place in the slot since.
    labpages::ObserverRequest page(data.statusModel, shown);
    const labmodel::CommandOutcome outcome = data.commands->requestFromPage(
        page, command, data.experiment.experimentId, requesterOfRequest("page"), confirmation);
    // A request that was not passed on changes nothing on the page: showing "paused" or
    // "stopped" with the refresh off would tell the user the experiment had stopped while
    // it runs on.
    if (!outcome.passedOn()) {
        session().pendingAlert = outcome.reason;
        return;
    }
    show(shown);
}

void ObserverPage::summaryClicked()
{
    const SessionData& data = sessionDataOf(*this);
    if (data.experiment.isSecure)
        return;
    session().show<SummaryPage>(data.experiment.summary);
}

void ObserverPage::closeClicked()
{
    try {
        release();
    } catch (...) {
        // Close ignores its own failures.
    }
}

} // namespace webserver
