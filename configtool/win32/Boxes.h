// The tool's message boxes on Windows, and its handler of unexpected errors.
#pragma once

#include "configtool/core/Messages.h"

#include <string>
#include <vector>

// MessageBoxW, owned by the active window of the tool.
//
// Test hook: when the environment variable PELLIDOR_CONFIG_BOX_LOG names a file, no box is
// shown; each one is appended to that file as a line "caption|icon|text" (icon one of none,
// information, warning, error) and answered from PELLIDOR_CONFIG_BOX_ANSWERS, a comma list of
// "ok" and "cancel" taken in order (Ok once the list is used up). The tests under Wine drive
// the real program this way without a box blocking its window.
class Win32MessageBoxes final : public MessageBoxes {
public:
    Win32MessageBoxes();
    MessageAnswer show(const MessageRequest& request) override;

private:
    std::wstring logFile_;
    std::vector<MessageAnswer> answers_;
    size_t nextAnswer_ = 0;
};

// The boxes of the running program.
MessageBoxes& boxes();

// The handler of unexpected errors, once the main window's creation has made it active: the
// error is appended to "WebConfigException.txt" beside the program and shown in an error box
// captioned "Something has occured - " and the application title. Before that, only the box.
namespace exceptionlog {

void activate();
// Call from inside a catch block.
void reportCurrentException() noexcept;

} // namespace exceptionlog
