// Helpers for the tests of the tool's windows: message boxes that record every request in
// full (buttons and default answer included) and answer from a queue, and a way to act on
// the modal window that a handler opens.
#pragma once

#include "configtool/MessageBoxes.h"
#include "tests/configtool/RecordingMessageBoxes.h"

#include <QApplication>
#include <QList>
#include <QTimer>
#include <QWidget>

#include <functional>

class RequestLog : public MessageBoxes {
public:
    MessageAnswer show(const MessageRequest& request) override
    {
        requests << request;
        return answers.isEmpty() ? MessageAnswer::Ok : answers.takeFirst();
    }

    QStringList texts() const
    {
        QStringList list;
        for (const MessageRequest& request : requests)
            list << QString::fromStdString(request.text);
        return list;
    }

    QList<MessageRequest> requests;
    QList<MessageAnswer> answers;
};

using RequestRecorder = Installed<RequestLog>;

// Runs action on the modal window once the code under test has opened it (then typically
// closes it); records the window's object name, or "none" when no modal window came up
// before the call returned.
class ModalWatcher {
public:
    explicit ModalWatcher(std::function<void(QWidget*)> action)
        : action_(std::move(action))
    {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (QWidget* modal = QApplication::activeModalWidget()) {
                timer_.stop();
                seen_ = modal->objectName();
                action_(modal);
            }
        });
        timer_.start();
    }
    QString seen() const { return seen_; }

private:
    std::function<void(QWidget*)> action_;
    QTimer timer_;
    QString seen_ = QStringLiteral("none");
};
