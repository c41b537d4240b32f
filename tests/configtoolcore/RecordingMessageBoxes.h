// Message boxes for tests of the tool's logic: each box is recorded as "caption|icon|text" and
// answered from a queue of answers (OK when the queue is empty), so no box ever waits for a
// user.
#pragma once

#include "configtool/core/Messages.h"

#include <deque>
#include <string>
#include <vector>

// A box as the tests compare it: "caption|icon|text".
inline std::string boxLine(const MessageRequest& request)
{
    static const char* const icons[] = { "none", "information", "warning", "error" };
    return request.caption + "|" + icons[static_cast<int>(request.icon)] + "|" + request.text;
}

class RecordingMessageBoxes final : public MessageBoxes {
public:
    MessageAnswer show(const MessageRequest& request) override
    {
        shown.push_back(boxLine(request));
        if (answers.empty())
            return MessageAnswer::Ok;
        const MessageAnswer answer = answers.front();
        answers.pop_front();
        return answer;
    }

    std::vector<std::string> shown;
    std::deque<MessageAnswer> answers;
};
