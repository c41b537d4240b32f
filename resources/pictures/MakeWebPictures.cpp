// Draws the pictures of the web pages into resources/web: the light background that the
// device selection, observer and summary pages share (a 969 x 701 JPEG of quality 90), the
// 16 x 16 padlock of a secure experiment (a PNG with a transparent background) and the pages'
// 32 x 32 icon, a growth curve on the title bars' blue. Run by make-web-pictures.sh; the
// pictures are committed, so a build needs neither.
#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QString>

#include <cmath>
#include <cstdio>

namespace {

QImage background()
{
    QImage image(969, 701, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);

    QLinearGradient sky(0, 0, 969, 701);
    sky.setColorAt(0, QColor(246, 250, 254));
    sky.setColorAt(0.55, QColor(226, 238, 250));
    sky.setColorAt(1, QColor(206, 226, 246));
    painter.fillRect(image.rect(), sky);

    // A soft glow in the upper left, where the panels sit.
    QRadialGradient glow(QPointF(260, 180), 420);
    glow.setColorAt(0, QColor(255, 255, 255, 150));
    glow.setColorAt(1, QColor(255, 255, 255, 0));
    painter.fillRect(image.rect(), glow);

    // Rings like the wells of a plate, faint, towards the lower right.
    painter.setBrush(Qt::NoBrush);
    for (int row = 0; row < 4; ++row) {
        for (int column = 0; column < 6; ++column) {
            const QPointF centre(640 + column * 54 + (row % 2) * 27, 470 + row * 50);
            painter.setPen(QPen(QColor(255, 255, 255, 110), 2));
            painter.drawEllipse(centre, 19, 19);
            painter.setPen(QPen(QColor(150, 190, 230, 60), 1));
            painter.drawEllipse(centre, 22, 22);
        }
    }

    // A growth curve across the page.
    QPainterPath curve;
    for (int x = -10; x <= 980; x += 5) {
        const double y = 640 - 520 / (1 + std::exp(-(x - 480) / 90.0));
        if (x == -10)
            curve.moveTo(x, y);
        else
            curve.lineTo(x, y);
    }
    painter.setPen(QPen(QColor(255, 255, 255, 200), 3));
    painter.drawPath(curve);
    painter.translate(0, 26);
    painter.setPen(QPen(QColor(140, 185, 228, 90), 2));
    painter.drawPath(curve);
    return image;
}

QImage padlock()
{
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);

    // The shackle, then the body over its ends.
    painter.setPen(QPen(QColor(120, 120, 120), 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(4.5, 1.5, 7, 9), 3.5, 3.5);

    QLinearGradient brass(0, 7, 0, 15);
    brass.setColorAt(0, QColor(255, 230, 90));
    brass.setColorAt(1, QColor(225, 170, 20));
    painter.setPen(QPen(QColor(150, 105, 0), 1));
    painter.setBrush(brass);
    painter.drawRoundedRect(QRectF(2.5, 7.5, 11, 7.5), 1.5, 1.5);

    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(110, 70, 0));
    painter.drawEllipse(QPointF(8, 10.5), 1.3, 1.3);
    painter.drawRect(QRectF(7.5, 11, 1, 2.5));
    return image;
}

QImage favicon()
{
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 191, 255)); // deep sky blue
    painter.drawRoundedRect(QRectF(0, 0, 32, 32), 6, 6);

    QPainterPath curve;
    for (int x = 3; x <= 29; ++x) {
        const double y = 26 - 20 / (1 + std::exp(-(x - 16) / 3.0));
        if (x == 3)
            curve.moveTo(x, y);
        else
            curve.lineTo(x, y);
    }
    painter.setPen(QPen(Qt::white, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(curve);
    return image;
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: MakeWebPictures OUTPUT_DIR\n");
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]);
    const bool written = background().save(dir + "/background.jpg", "JPEG", 90)
        && padlock().save(dir + "/padlock.png", "PNG") && favicon().save(dir + "/favicon.png", "PNG");
    if (!written)
        std::fprintf(stderr, "MakeWebPictures: cannot write into %s\n", argv[1]);
    return written ? 0 : 1;
}
