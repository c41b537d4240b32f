/*
 * Keeps the band's texts, symbol and colours, and draws them afresh in paintEvent. The setters
 * store their value and call update(), which queues a repaint, so several changes in a row
 * normally cost one painting.
 */
#include "configtool/WizardHeader.h"

#include <QLinearGradient>
#include <QPainter>

WizardHeader::WizardHeader(QWidget* parent)
    : QWidget(parent)
{
}

void WizardHeader::setCaption(const QString& caption)
{
    caption_ = caption;
    update();
}

void WizardHeader::setComment(const QString& comment)
{
    comment_ = comment;
    update();
}

void WizardHeader::setGlyph(const QPixmap& glyph)
{
    glyph_ = glyph;
    update();
}

void WizardHeader::setGradient(const QColor& top, const QColor& bottom)
{
    top_ = top;
    bottom_ = bottom;
    update();
}

void WizardHeader::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QLinearGradient gradient(0, 0, 0, height());
    gradient.setColorAt(0, top_);
    gradient.setColorAt(1, bottom_);
    painter.fillRect(rect(), gradient);

    // The 16 pixels are the gap between text and symbol. With a 32-pixel symbol glyphSpace is 48:
    // both texts end at width() - 60 and the symbol starts at width() - 44.
    const int glyphSpace = glyph_.isNull() ? 0 : glyph_.width() + 16;
    if (!glyph_.isNull())
        painter.drawPixmap(width() - glyph_.width() - 12, (height() - glyph_.height()) / 2, glyph_);

    QFont bold = font();
    bold.setBold(true);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.setFont(bold);
    painter.drawText(QRect(12, 10, width() - 24 - glyphSpace, 18), Qt::AlignLeft | Qt::AlignVCenter, caption_);
    painter.setFont(font());
    painter.drawText(QRect(24, 30, width() - 36 - glyphSpace, 18), Qt::AlignLeft | Qt::AlignVCenter, comment_);

    painter.setPen(palette().color(QPalette::Mid));
    // Drawn last and on the lowest pixel row, so the gradient cannot cover it.
    painter.drawLine(0, height() - 1, width(), height() - 1);
}
