// The header band across the top of the main window: a bold caption, a comment below it,
// a symbol at the right, over a vertical gradient.
#pragma once

#include <QColor>
#include <QPixmap>
#include <QString>
#include <QWidget>

class WizardHeader : public QWidget {
    Q_OBJECT
public:
    explicit WizardHeader(QWidget* parent = nullptr);

    void setCaption(const QString& caption);
    void setComment(const QString& comment);
    void setGlyph(const QPixmap& glyph);
    void setGradient(const QColor& top, const QColor& bottom);

    const QString& caption() const { return caption_; }
    const QString& comment() const { return comment_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString caption_;
    QString comment_;
    QPixmap glyph_;
    QColor top_ { 0xBC, 0xDB, 0xFF };
    QColor bottom_ { Qt::white };
};
