// Message boxes for tests: each box is recorded as "caption|icon|text" and answered from a
// queue of answers (OK when the queue is empty), so no modal box ever waits for a user.
// A MessageRecorder is handed to the tool's logic; a RecordingMessageBoxes also stands in
// for the tool's own boxes while it lives.
#pragma once

#include "configtool/MessageBoxes.h"

#include <QList>
#include <QStringList>

class MessageRecorder : public MessageBoxes {
public:
    MessageAnswer show(const MessageRequest& request) override
    {
        static const char* const icons[] = { "none", "information", "warning", "error" };
        shown << QString::fromStdString(request.caption) + QLatin1Char('|')
                + QLatin1String(icons[static_cast<int>(request.icon)]) + QLatin1Char('|')
                + QString::fromStdString(request.text);
        return answers.isEmpty() ? MessageAnswer::Ok : answers.takeFirst();
    }

    QStringList shown;
    QList<MessageAnswer> answers;
};

// Recorder stands in for the tool's own boxes while it lives.
template <typename Recorder> class Installed final : public Recorder {
public:
    Installed() { setMessageBoxes(this); }
    ~Installed() override { setMessageBoxes(nullptr); }
    Installed(const Installed&) = delete;
    Installed& operator=(const Installed&) = delete;
};

using RecordingMessageBoxes = Installed<MessageRecorder>;
