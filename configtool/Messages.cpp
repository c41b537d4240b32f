/*
 * Builds message requests from text and forwards a notifier's warnings and plain messages,
 * converted from UTF-8 std::string, to the message boxes it holds.
 */
#include "configtool/Messages.h"

MessageRequest plainMessage(const QString& text)
{
    return { text, QString::fromLatin1(kApplicationTitle), MessageIcon::None };
}

void MessageBoxNotifier::showWarning(const std::string& text, const std::string& caption)
{
    boxes_.show({ QString::fromStdString(text), QString::fromStdString(caption), MessageIcon::Warning });
}

void MessageBoxNotifier::showMessage(const std::string& text)
{
    boxes_.show(plainMessage(QString::fromStdString(text)));
}
