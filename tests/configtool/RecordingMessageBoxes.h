// Message boxes for tests: each box is recorded as "caption|icon|text" and answered from a
// queue of answers (OK when the queue is empty), so no modal box ever waits for a user.
#pragma once

#include "configtool/MessageBoxes.h"

#include <QList>
#include <QStringList>

class RecordingMessageBoxes final : public MessageBoxes {
public:
    RecordingMessageBoxes() { setMessageBoxes(this); }
    ~RecordingMessageBoxes() override { setMessageBoxes(nullptr); }
    RecordingMessageBoxes(const RecordingMessageBoxes&) = delete;
    RecordingMessageBoxes& operator=(const RecordingMessageBoxes&) = delete;

    MessageAnswer show(const MessageRequest& request) override
    {
        static const char* const icons[] = { "none", "information", "warning", "error" };
        shown << request.caption + QLatin1Char('|') + QLatin1String(icons[static_cast<int>(request.icon)])
                + QLatin1Char('|') + request.text;
        return answers.isEmpty() ? MessageAnswer::Ok : answers.takeFirst();
    }

    QStringList shown;
    QList<MessageAnswer> answers;
};
