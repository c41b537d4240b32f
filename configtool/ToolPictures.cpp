#include "configtool/ToolPictures.h"

#include <QDialog>
#include <QLabel>

// Outside any namespace, as Q_INIT_RESOURCE requires.
static void initToolPictures()
{
    // The pictures live in this static library; referring to them here keeps the linker from
    // dropping them from the program.
    Q_INIT_RESOURCE(ToolPictures);
}

QPixmap toolPicture(const QString& fileName)
{
    static const bool initialised = (initToolPictures(), true);
    (void)initialised;
    return QPixmap(QStringLiteral(":/config/") + fileName);
}

QLabel* fixedPictureForm(QDialog& form, int width, int height, const QString& fileName)
{
    form.setFixedSize(width, height);
    form.setFont(QFont(QStringLiteral("MS Sans Serif"), 8));
    auto* picture = new QLabel(&form);
    picture->setObjectName(QStringLiteral("Image1"));
    picture->setGeometry(0, 0, width, height);
    picture->setPixmap(toolPicture(fileName));
    picture->setScaledContents(true);
    return picture;
}
