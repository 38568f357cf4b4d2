/*
 * Turns a list of values into coloured rectangles and paints them inside a rounded capsule.
 * setParts() stores the values and schedules a repaint; paintEvent() then asks fills() for the
 * geometry, which depends only on the stored parts, the total and the given bounds. The capsule's
 * own background is painted first, so it shows wherever no part covers it.
 */
#include "memory/UsageBarView.h"

#include <QPainter>
#include <QPainterPath>

UsageBarView::UsageBarView(QWidget* parent) : QWidget(parent) {}

void UsageBarView::setParts(std::vector<Part> parts)
{
    m_parts = std::move(parts);
    update();
}

std::vector<UsageBarView::Fill> UsageBarView::fills(const QRectF& bounds) const
{
    std::vector<Fill> out;
    // Written as a negation so that NaN is refused along with zero and negative totals.
    if (!(m_total > 0))
        return out;
    double x = bounds.left();
    for (size_t i = 0; i < m_parts.size(); ++i) {
        const double width = m_parts[i].value / m_total * bounds.width();
        if (!(width > 0))
            continue;
        // Being last goes by position in the list, not by what is visible: when the last part has
        // no width, the one before it keeps full opacity. Parts 0.25 and 0.75 of 1 on a bar 100
        // wide give an opaque 0 to 25, a separator at 24 to 25, and a faint 25 to 100.
        const bool last = i + 1 == m_parts.size();
        out.push_back({QRectF(x, bounds.top(), width, bounds.height()), m_parts[i].color, last ? 0.25 : 1.0, false});
        x += width;
        // A thin gap in the window's colour between one part and the next.
        if (!last && x < bounds.right())
            out.push_back({QRectF(x - 1, bounds.top(), 1, bounds.height()), std::nullopt, 1.0, true});
    }
    return out;
}

void UsageBarView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = rect();
    QPainterPath capsule;
    capsule.addRoundedRect(bounds, bounds.height() / 2, bounds.height() / 2);
    Appearance::performAsCurrentDrawingAppearanceCompat(this, [&] {
        painter.fillPath(capsule, Appearance::color(SystemColor::quaternaryLabel));
        const std::vector<Fill> parts = fills(bounds);
        if (parts.empty())
            return;
        painter.save();
        painter.setClipPath(capsule);
        for (const Fill& f : parts) {
            QColor color;
            if (f.separator)
                color = palette().color(QPalette::Window);
            else if (f.color)
                color = Appearance::color(*f.color, f.alpha);
            else
                continue;  // clear
            painter.fillRect(f.rect, color);
        }
        painter.restore();
    });
}
