#include "ui/Label.h"

#include <QMovie>
#include <QPainter>
#include <QPicture>
#include <QStyle>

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

const Label::Measure* Label::measure() const
{
    const QString shown = text();
    if (shown.isEmpty() || wordWrap() || textFormat() != Qt::PlainText || buddy() || movie() || !pixmap().isNull()
        || !picture().isNull())
        return nullptr;
    ensurePolished();
    const QFont shownFont = font();
    const int align = static_cast<int>(QStyle::visualAlignment(layoutDirection(), alignment()));
    Measure& m = m_measure;
    if (m_measured && m.text == shown && m.alignment == align && m.direction == layoutDirection()
        && m.margins == contentsMargins() && m.margin == margin() && m.indent == indent() && m.frame == frameWidth()
        && m.minimum == minimumSize() && m.font == shownFont)
        return &m;
    m = Measure {shown, shownFont, align, layoutDirection(), contentsMargins(), margin(), indent(), frameWidth(),
                 minimumSize(), {}, {}, 0};
    // As QLabel measures a text that does not wrap: its bounds, the margin on each side, and the indent
    // (a framed label without one is indented by an x) on the sides it is aligned to.
    const QFontMetrics metrics = fontMetrics();
    int across = 2 * m.margin;
    int down = across;
    int indentBy = m.indent;
    if (indentBy < 0 && m.frame)
        indentBy = metrics.horizontalAdvance(QLatin1Char('x')) - 2 * m.margin;
    if (indentBy > 0) {
        if (align & (Qt::AlignLeft | Qt::AlignRight))
            across += indentBy;
        if (align & (Qt::AlignTop | Qt::AlignBottom))
            down += indentBy;
    }
    m.textBounds = metrics.boundingRect(0, 0, 2000, 2000, align & ~(Qt::AlignVCenter | Qt::AlignHCenter), shown);
    m.hint = QSize(m.textBounds.width() + across + m.margins.left() + m.margins.right(),
                   m.textBounds.height() + down + m.margins.top() + m.margins.bottom())
                 .expandedTo(m.minimum);
    m.narrowest = metrics.horizontalAdvance(QStringLiteral("…")) * 3;
    m_measured = true;
    return &m;
}

QString Label::shownText() const
{
    const QRect r = contentsRect();
    // A text measured to fit is drawn whole without laying it out again to find out.
    if (const Measure* m = measure(); m && m->textBounds.width() <= r.width() && !text().contains(QLatin1Char('\n')))
        return text();
    return fontMetrics().elidedText(text(), m_elide, r.width());
}

QSize Label::sizeHint() const
{
    const Measure* m = measure();
    return m ? m->hint : QLabel::sizeHint();
}

QSize Label::minimumSizeHint() const
{
    // Low compression resistance: the label gives up width before the window grows.
    if (const Measure* m = measure())
        return QSize(std::min(m->hint.width(), m->narrowest), m->hint.height());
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
