#pragma once

#include "ui/Appearance.h"

#include <QFont>
#include <QLabel>
#include <QMargins>

// A one-line text label that truncates (at the tail or in the middle) instead of growing its window,
// drawn in a named colour resolved under its own appearance.
class Label : public QLabel {
    Q_OBJECT
public:
    explicit Label(const QString& text = {}, QWidget* parent = nullptr);

    void setElideMode(Qt::TextElideMode mode);
    Qt::TextElideMode elideMode() const { return m_elide; }

    void setTextColor(SystemColor color);
    SystemColor textColor() const { return m_color; }

    // The text as drawn at the current width.
    QString shownText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // A plain one-line label's sizes, measured once per text: QLabel lays the text out three times
    // for the same answer, and a label showing a reading gets a new text every few seconds.
    struct Measure {
        QString text;
        QFont font;
        int alignment = 0;
        int direction = 0;
        QMargins margins;
        int margin = 0;
        int indent = 0;
        int frame = 0;
        QSize minimum;
        QRect textBounds;
        QSize hint;
        int narrowest = 0;  // three ellipses: as narrow as the label gets
    };
    // Nothing for what QLabel measures otherwise (no text, wrapping, rich text, pictures, mnemonics).
    const Measure* measure() const;

    Qt::TextElideMode m_elide = Qt::ElideRight;
    SystemColor m_color = SystemColor::label;
    mutable Measure m_measure;
    mutable bool m_measured = false;
};
