#pragma once

#include "ui/Appearance.h"

#include <QLabel>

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

    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Qt::TextElideMode m_elide = Qt::ElideRight;
    SystemColor m_color = SystemColor::label;
};
