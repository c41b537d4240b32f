/*
 * Turns plain texts and the store's notices into requests that keep the default OK button, shown
 * through the given boxes.
 */
#include "configtool/core/Messages.h"

MessageRequest plainMessage(const std::string& text)
{
    return { text, kApplicationTitle, MessageIcon::None };
}

void MessageBoxNotifier::showWarning(const std::string& text, const std::string& caption)
{
    boxes_.show({ text, caption, MessageIcon::Warning });
}

void MessageBoxNotifier::showMessage(const std::string& text)
{
    boxes_.show(plainMessage(text));
}
