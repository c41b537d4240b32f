#include "configtool/ToolPictures.h"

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
