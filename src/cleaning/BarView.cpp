/*
 * Paints a rounded bar whose filled part is worked out afresh from the current size at each
 * repaint. The setters store a value and schedule that repaint only when the value differs from
 * the stored one.
 */
#include "cleaning/BarView.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>

BarView::BarView(QWidget* parent) : QWidget(parent) {}

void BarView::setFraction(double fraction)
{
    if (fraction == m_fraction)
        return;
    m_fraction = fraction;
    update();
}

void BarView::setColor(SystemColor color)
{
    if (color == m_color)
        return;
    m_color = color;
    update();
}

QRectF BarView::fillRect() const
{
    const QRectF track(rect());
    const double f = std::min(m_fraction, 1.0);
    // Written as a negation so that NaN, for which this comparison is false, also gives an empty
    // fill.
    if (!(f > 0))
        return {};
    // On a track of 100 by 8, a fraction of 0.03 gives 3, which is raised to 8.
    const double width = std::max(track.width() * f, track.height());
    return {track.x(), track.y(), std::min(width, track.width()), track.height()};
}

void BarView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track(rect());
    const double radius = track.height() / 2;
    Appearance::performAsCurrentDrawingAppearanceCompat(this, [&] {
        // The track is the faintest label grey: a tenth of the text colour's strength.
        QColor trackColor = Appearance::color(SystemColor::label);
        trackColor.setAlphaF(0.10f);
        QPainterPath trackPath;
        trackPath.addRoundedRect(track, radius, radius);
        painter.fillPath(trackPath, trackColor);
        const QRectF fill = fillRect();
        if (fill.isEmpty())
            return;
        QPainterPath fillPath;
        fillPath.addRoundedRect(fill, radius, radius);
        painter.fillPath(fillPath, Appearance::color(m_color));
    });
}
