// The port field: digits only, five at most, right-aligned, and held to 80..65535 whenever
// its text is set and whenever it loses the focus (a value above the range becomes 65535,
// one below it, the empty field included, becomes 80).
#pragma once

#include <QLineEdit>

class PortEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit PortEdit(QWidget* parent = nullptr);

    // Sets the text held to the bounds. It hides QLineEdit::setText so that code holding a
    // PortEdit cannot put an out-of-range port into the field.
    void setText(const QString& text);
    // Holds the current text to the bounds.
    void applyBounds();

    // A text held to the bounds (portrange::boundedPort).
    static QString boundedText(const QString& text);

protected:
    void focusOutEvent(QFocusEvent* event) override;
};
