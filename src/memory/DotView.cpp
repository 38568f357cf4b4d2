/*
 * Paints a filled circle across a fixed 10 by 10 widget, resolving the system colour at each paint
 * instead of storing it.
 */
#include "memory/DotView.h"

#include <QPainter>

DotView::DotView(SystemColor color, QWidget* parent) : QWidget(parent), m_color(color) { setFixedSize(10, 10); }

void DotView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    Appearance::performAsCurrentDrawingAppearanceCompat(this, [&] { painter.setBrush(Appearance::color(m_color)); });
    painter.drawEllipse(QRectF(rect()));
}
