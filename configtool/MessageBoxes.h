// The configuration tool's message boxes. Every box goes through messageBoxes(): the tool
// shows modal boxes, and tests install a recorder that reads what a user would have seen
// and answers for the user, so no modal box ever blocks a test.
#pragma once

#include "configtool/core/Messages.h"

#include <QString>

// The boxes in use: the modal widget boxes unless a test installed others.
MessageBoxes& messageBoxes();
// Installs boxes (not owned); null restores the widget boxes.
void setMessageBoxes(MessageBoxes* boxes);

MessageAnswer showMessageBox(const QString& text, const QString& caption, MessageIcon icon,
    MessageButtons buttons = MessageButtons::Ok, MessageAnswer defaultAnswer = MessageAnswer::Ok);
// A plain message: no icon, OK only, captioned with the application title.
void showPlainMessage(const QString& text);
