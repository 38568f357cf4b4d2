#pragma once

#include "ui/Appearance.h"

#include <QRectF>
#include <QWidget>

// A rounded bar that shows a proportion: a grey track and, over it, a fill of `fraction` of its width in
// `color`. A fill never gets narrower than the bar is high, so even a tiny share shows as a dot.
class BarView : public QWidget {
    Q_OBJECT
public:
    explicit BarView(QWidget* parent = nullptr);

    double fraction() const { return m_fraction; }
    // Values above 1 draw as full; 0 or less draw no fill.
    void setFraction(double fraction);

    SystemColor color() const { return m_color; }
    void setColor(SystemColor color);

    // The filled part for the current size; empty when nothing is filled.
    QRectF fillRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double m_fraction = 0;
    SystemColor m_color = SystemColor::blue;  // the accent colour
};
