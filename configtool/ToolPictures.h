// The pictures of the About, versions, agreement and port scan windows, compiled into the
// program from resources/config/.
#pragma once

#include <QPixmap>
#include <QString>

class QDialog;
class QLabel;

// The picture of that file name; a null pixmap when there is none.
QPixmap toolPicture(const QString& fileName);

// A fixed form of the tool as it was designed: its size, the main window's font (MS Sans Serif
// 8 pt) as the form's own, and the picture of that file name under everything at the form's
// full size (the label "Image1", returned).
QLabel* fixedPictureForm(QDialog& form, int width, int height, const QString& fileName);
