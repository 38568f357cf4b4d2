#include "cleaning/AdviceCell.h"

#include "ui/Appearance.h"
#include "ui/Label.h"
#include "ui/UI.h"

#include <QPainter>
#include <QResizeEvent>
#include <QTextLayout>
#include <algorithm>

namespace {

constexpr int kMaxLines = 2;

}  // namespace

DetailLabel::DetailLabel(QWidget* parent) : QWidget(parent)
{
    setFont(UI::font(10.5));
}

void DetailLabel::setText(const QString& text)
{
    if (text == m_text)
        return;
    m_text = text;
    setToolTip(text);
    updateGeometry();
    update();
}

void DetailLabel::setPreferredMaxLayoutWidth(int width)
{
    if (width == m_wrapWidth)
        return;
    m_wrapWidth = width;
    updateGeometry();
    update();
}

QStringList DetailLabel::shownLines() const
{
    QStringList lines;
    if (m_text.isEmpty())
        return lines;
    const QFontMetrics metrics(font());
    QTextLayout layout(m_text, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    while (lines.size() < kMaxLines) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(m_wrapWidth);
        const int start = line.textStart();
        if (lines.size() == kMaxLines - 1 && start + line.textLength() < m_text.size()) {
            // The last line that fits takes the rest of the text, cut at the tail.
            lines << metrics.elidedText(m_text.mid(start).simplified(), Qt::ElideRight, m_wrapWidth);
            break;
        }
        lines << m_text.mid(start, line.textLength()).trimmed();
    }
    layout.endLayout();
    return lines;
}

QSize DetailLabel::sizeHint() const
{
    const QFontMetrics metrics(font());
    const int lines = std::max<int>(1, static_cast<int>(shownLines().size()));
    return {m_wrapWidth, lines * metrics.lineSpacing()};
}

void DetailLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setFont(font());
    Appearance::performAsCurrentDrawingAppearanceCompat(
        this, [&] { painter.setPen(Appearance::color(SystemColor::secondaryLabel)); });
    const QFontMetrics metrics(font());
    int y = 0;
    for (const QString& line : shownLines()) {
        painter.drawText(QRect(0, y, width(), metrics.lineSpacing()), Qt::AlignLeft | Qt::AlignVCenter, line);
        y += metrics.lineSpacing();
    }
}

AdviceCell::AdviceCell(QWidget* parent) : QWidget(parent), title(new Label({}, this)), detail(new DetailLabel(this))
{
    title->setFont(UI::font(12, UI::Weight::semibold));
}

void AdviceCell::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const int w = width();
    // The detail sits 13 pt in from the title's leading edge and 4 pt from the trailing edge, and wraps at
    // that width, never narrower than 40.
    detail->setPreferredMaxLayoutWidth(std::max(40, w - 21));
    // The title takes the whole width (it is cut at the tail), so a reused cell needs no new layout.
    const int titleHeight = title->sizeHint().height();
    title->setGeometry(4, 4, std::max(0, w - 8), titleHeight);
    const int detailTop = 4 + titleHeight + 1;
    detail->setGeometry(17, detailTop, std::max(0, w - 21), std::max(0, height() - detailTop));
}
