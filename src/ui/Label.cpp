#include "ui/Label.h"

#include <QPainter>

Label::Label(const QString& text, QWidget* parent) : QLabel(text, parent)
{
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

void Label::setElideMode(Qt::TextElideMode mode)
{
    m_elide = mode;
    update();
}

void Label::setTextColor(SystemColor color)
{
    // Views refresh their labels every few seconds, mostly in the colour they already have.
    if (m_color == color)
        return;
    m_color = color;
    update();
}

QString Label::shownText() const
{
    const QRect r = contentsRect();
    return fontMetrics().elidedText(text(), m_elide, r.width());
}

QSize Label::minimumSizeHint() const
{
    // Low compression resistance: the label gives up width before the window grows.
    const QSize full = QLabel::minimumSizeHint();
    return QSize(std::min(full.width(), fontMetrics().horizontalAdvance(QStringLiteral("…")) * 3), full.height());
}

void Label::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setFont(font());
    Appearance::performAsCurrentDrawingAppearanceCompat(this, [&] {
        painter.setPen(Appearance::color(m_color));
    });
    painter.drawText(contentsRect(), static_cast<int>(alignment()), shownText());
}
