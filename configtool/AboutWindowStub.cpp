// A plain About window until the tool's own one exists; replaced, with showAboutWindow, by it.
#include "AboutWindow.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QVBoxLayout>

void showAboutWindow(QWidget* owner)
{
    QDialog about(owner);
    about.setObjectName(QStringLiteral("AboutForm"));
    about.setWindowTitle(QStringLiteral("About"));
    auto* layout = new QVBoxLayout(&about);
    layout->addWidget(new QLabel(QStringLiteral("<b>Quorvel Lab Web</b><br>Kinetra Edition<br><br>"
                                                "Release 1.00  Build 0.05"),
        &about));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, &about);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &about, &QDialog::reject);
    layout->addWidget(buttons);
    about.exec();
}
