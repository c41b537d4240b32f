/*
 * Routes every message box call to one MessageBoxes object: an installed replacement if there is
 * one, otherwise a modal QMessageBox. The free functions pack their arguments into a
 * MessageRequest, and the answer comes back through show().
 */
#include "configtool/MessageBoxes.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

namespace {

class WidgetMessageBoxes final : public MessageBoxes {
public:
    MessageAnswer show(const MessageRequest& request) override
    {
        QMessageBox box(QApplication::activeWindow());
        box.setWindowTitle(QString::fromStdString(request.caption));
        box.setText(QString::fromStdString(request.text));
        switch (request.icon) {
        case MessageIcon::None:
            box.setIcon(QMessageBox::NoIcon);
            break;
        case MessageIcon::Information:
            box.setIcon(QMessageBox::Information);
            break;
        case MessageIcon::Warning:
            box.setIcon(QMessageBox::Warning);
            break;
        case MessageIcon::Error:
            box.setIcon(QMessageBox::Critical);
            break;
        }
        QPushButton* ok = box.addButton(QMessageBox::Ok);
        QPushButton* cancel = nullptr;
        if (request.buttons == MessageButtons::OkCancel) {
            cancel = box.addButton(QMessageBox::Cancel);
            box.setEscapeButton(cancel);
        } else {
            // With OK alone, Escape and the title bar's close button count as OK, so such a box
            // never answers Cancel.
            box.setEscapeButton(ok);
        }
        // A default of Cancel falls back to OK when the box has no Cancel button.
        box.setDefaultButton(request.defaultAnswer == MessageAnswer::Cancel && cancel ? cancel : ok);
        box.exec();
        return box.clickedButton() == ok ? MessageAnswer::Ok : MessageAnswer::Cancel;
    }
};

MessageBoxes* g_installed = nullptr; // a test's recorder; null for the widget boxes

} // namespace

MessageBoxes& messageBoxes()
{
    static WidgetMessageBoxes widgetBoxes;
    return g_installed ? *g_installed : widgetBoxes;
}

void setMessageBoxes(MessageBoxes* boxes)
{
    // Only the pointer is kept, so the object must outlive its installation; pass null before
    // destroying it.
    g_installed = boxes;
}

MessageAnswer showMessageBox(
    const QString& text, const QString& caption, MessageIcon icon, MessageButtons buttons, MessageAnswer defaultAnswer)
{
    return messageBoxes().show({ text.toStdString(), caption.toStdString(), icon, buttons, defaultAnswer });
}

void showPlainMessage(const QString& text)
{
    messageBoxes().show(plainMessage(text.toStdString()));
}
