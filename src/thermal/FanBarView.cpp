/*
 * Draws a thin rounded bar in two layers: a faint track over the whole width, then a filled part
 * sized by the stored fraction and coloured by the tone TemperatureTabModel picks for it. Setting
 * the fraction schedules a repaint, which reads it back.
 */
#include "thermal/FanBarView.h"

#include "thermal/TemperatureTabModel.h"
#include "ui/Appearance.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>

FanBarView::FanBarView(QWidget* parent) : QWidget(parent) { setFixedHeight(6); }

void FanBarView::setFraction(double fraction)
{
    m_fraction = std::clamp(fraction, 0.0, 1.0);
    update();
}

void FanBarView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = rect();
    const double r = bounds.height() / 2;
    Appearance::performAsCurrentDrawingAppearanceCompat(this, [&] {
        QPainterPath track;
        track.addRoundedRect(bounds, r, r);
        painter.fillPath(track, Appearance::color(SystemColor::tertiaryLabel, 0.35));
        if (m_fraction <= 0)
            return;
        // The fill is never narrower than the bar is high, so its rounded ends keep their shape:
        // 0.01 of 200 px would be 2 px, drawn as 6.
        const double width = std::max(bounds.height(), bounds.width() * m_fraction);
        QPainterPath filled;
        filled.addRoundedRect(QRectF(bounds.left(), bounds.top(), width, bounds.height()), r, r);
        SystemColor color = SystemColor::blue;
        switch (TemperatureTabModel::barTone(m_fraction)) {
        case TemperatureTabModel::BarTone::blue: color = SystemColor::blue; break;
        case TemperatureTabModel::BarTone::orange: color = SystemColor::orange; break;
        case TemperatureTabModel::BarTone::red: color = SystemColor::red; break;
        }
        painter.fillPath(filled, Appearance::color(color));
    });
}
