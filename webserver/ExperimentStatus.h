// The experiment status model's side of the observer page: the controls it writes, and how
// the stored values of xpstatus_tbl read on the page. The model's operations themselves are
// members of TIWUserSession, whose fields they fill.
#pragma once

#include "Controls.h"

#include <string>

// The observer page's controls that the status model writes.
struct ObserverControls {
    webframework::Label& ExperimentLabel1;
    webframework::Label& NameEdit1; // its hint carries the name too
    webframework::Label& ActivityLabel1; // the status word
    webframework::Rectangle& MachineLabel1; // status bar: the instrument's activity
    webframework::Label& StartedLabel1;
    webframework::Label& EndLabel1;
    webframework::Label& ActiveLabel1;
    webframework::Label& TimeLeftLabel1;
    webframework::Label& IntervalLabel1;
    webframework::Label& NextIntervalLabel1;
    webframework::Label& ShakeLabel1;
    webframework::Label& ShakeDurationLabel1;
    webframework::Label& VariationYesNoLabel1;
    webframework::Label& VariationAtLabel1;
    webframework::Rectangle& CassetteLED1;
    webframework::Rectangle& CoverLED1;
    webframework::ProgressBar& OverallBar1;
    webframework::Label& CompletedLabel1;
    webframework::Image& KeyImage1; // the padlock of a secure experiment
    webframework::Button& btnPause;
    webframework::Button& btnStop;
    webframework::Timer& IWTimer1;
};

// A day-number text (days since 30 December 1899, "," as decimal point when there is no ".")
// as the pages show it: the short date, a blank and the long time of the process's regional
// settings (LC_TIME), or the date alone at exactly midnight. A text that denotes no date
// between the years 1 and 9999 is shown as it stands.
std::string dayNumberDisplay(const std::string& text);

// The percentage of a progress text: a whole decimal number with an optional sign and nothing
// else. Throws std::invalid_argument for any other text, the empty text and "(NULL)" included.
int progressPercent(const std::string& text);
