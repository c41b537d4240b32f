#include "configtool/PortEdit.h"

#include <QRegularExpressionValidator>

#include <algorithm>

PortEdit::PortEdit(QWidget* parent)
    : QLineEdit(parent)
{
    setMaxLength(5);
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Typing, pasting and dropping all pass the validator: only digits get in.
    setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,5}")), this));
    QLineEdit::setText(QString::number(kMinimum));
}

QString PortEdit::boundedText(const QString& text)
{
    QString digits;
    for (const QChar c : text) {
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            digits += c;
    }
    while (digits.size() > 1 && digits.startsWith(QLatin1Char('0')))
        digits.remove(0, 1);
    // Past five digits every number is above the range; this also keeps toInt from overflowing.
    if (digits.size() > 5)
        return QString::number(kMaximum);
    const int value = digits.toInt();
    return QString::number(std::clamp(value, kMinimum, kMaximum));
}

void PortEdit::setText(const QString& text)
{
    QLineEdit::setText(boundedText(text));
}

void PortEdit::applyBounds()
{
    const QString bounded = boundedText(text());
    if (bounded != text())
        QLineEdit::setText(bounded);
}

void PortEdit::focusOutEvent(QFocusEvent* event)
{
    applyBounds();
    QLineEdit::focusOutEvent(event);
}
