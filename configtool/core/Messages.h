// What the tool tells its user, without a toolkit: a message box as a request (text, caption,
// icon, buttons), the interface that shows requests and returns the user's answer, and the
// store's notices as requests. The tool's logic speaks to a MessageBoxes it is given; each face
// passes the boxes it shows, tests a recorder. Texts are UTF-8.
#pragma once

#include "store/StoreNotifier.h"

#include <string>

// The application title: the caption of plain message boxes, of the exception box and of the
// help window, and the title by which a second copy finds the first.
inline constexpr const char* kApplicationTitle = "Quorvel Lab Web Config";

enum class MessageIcon { None, Information, Warning, Error };
enum class MessageButtons { Ok, OkCancel };
enum class MessageAnswer { Ok, Cancel };

struct MessageRequest {
    std::string text;
    std::string caption;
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

// A plain message: no icon, OK only, captioned with the application title.
MessageRequest plainMessage(const std::string& text);

// The store's notices as boxes: warnings with their caption and a warning icon, other
// messages (a database error's text) as plain messages.
class MessageBoxNotifier final : public store::StoreNotifier {
public:
    explicit MessageBoxNotifier(MessageBoxes& boxes)
        : boxes_(boxes)
    {
    }
    void showWarning(const std::string& text, const std::string& caption) override;
    void showMessage(const std::string& text) override;

private:
    MessageBoxes& boxes_;
};
