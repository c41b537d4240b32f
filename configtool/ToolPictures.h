// The pictures of the About, versions, agreement and port scan windows, compiled into the
// program from resources/config/.
#pragma once

#include <QPixmap>
#include <QString>

// The picture of that file name; a null pixmap when there is none.
QPixmap toolPicture(const QString& fileName);
