#include "configtool/PortEdit.h"

#include "configtool/core/PortRange.h"

#include <QRegularExpressionValidator>


PortEdit::PortEdit(QWidget* parent)
    : QLineEdit(parent)
{
    setMaxLength(5);
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Typing, pasting and dropping all pass the validator: only digits get in.
    setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,5}")), this));
    QLineEdit::setText(QString::number(portrange::kLowestPort));
}

QString PortEdit::boundedText(const QString& text)
{
    return QString::fromStdString(portrange::boundedPort(text.toStdString()));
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
