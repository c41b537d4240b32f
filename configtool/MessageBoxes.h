// The configuration tool's message boxes. Every box goes through messageBoxes(): the tool
// shows modal boxes, and tests install a recorder that reads what a user would have seen
// and answers for the user, so no modal box ever blocks a test.
#pragma once

#include "store/StoreNotifier.h"

#include <QString>

enum class MessageIcon { None, Information, Warning, Error };
enum class MessageButtons { Ok, OkCancel };
enum class MessageAnswer { Ok, Cancel };

struct MessageRequest {
    QString text;
    QString caption;
    MessageIcon icon = MessageIcon::None;
    MessageButtons buttons = MessageButtons::Ok;
    MessageAnswer defaultAnswer = MessageAnswer::Ok; // the button that Enter presses
};

class MessageBoxes {
public:
    virtual ~MessageBoxes() = default;
    // Shows the box and returns the user's answer; closing the box answers Cancel when the
    // box has a Cancel button, else Ok.
    virtual MessageAnswer show(const MessageRequest& request) = 0;
};

// The boxes in use: the modal widget boxes unless a test installed others.
MessageBoxes& messageBoxes();
// Installs boxes (not owned); null restores the widget boxes.
void setMessageBoxes(MessageBoxes* boxes);

MessageAnswer showMessageBox(const QString& text, const QString& caption, MessageIcon icon,
    MessageButtons buttons = MessageButtons::Ok, MessageAnswer defaultAnswer = MessageAnswer::Ok);
// A plain message: no icon, OK only, captioned with the application title.
void showPlainMessage(const QString& text);

// The store's notices as boxes: warnings with their caption and a warning icon, other
// messages (a database error's text) as plain messages.
class MessageBoxNotifier final : public store::StoreNotifier {
public:
    void showWarning(const std::string& text, const std::string& caption) override;
    void showMessage(const std::string& text) override;
};
