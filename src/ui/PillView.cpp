#include "ui/PillView.h"

#include "text/Localization.h"
#include "ui/UI.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

PillView::PillView(std::string_view text, SystemColor color, QWidget* parent)
    : QWidget(parent), m_label(new QLabel), m_color(color)
{
    m_label->setFont(UI::font(11, UI::Weight::semibold));
    m_label->setTextFormat(Qt::PlainText);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(9, 3, 9, 3);
    row->addWidget(m_label);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_label->setText(QString::fromStdString(L(text)));
    applyColors();
}

void PillView::set(std::string_view text, SystemColor color)
{
    const QString shown = QString::fromStdString(L(text));
    if (shown != m_label->text()) {
        m_label->setText(shown);
        // The label only tells the pill; the row holding the pill must learn of the new size in the same
        // pass, or the pill keeps its old width (and clips its text) until something else lays it out.
        updateGeometry();
    }
    // The monitors set the pills every few seconds, mostly to what they already show.
    if (color == m_color)
        return;
    m_color = color;
    applyColors();
}

QString PillView::text() const { return m_label->text(); }

void PillView::applyColors()
{
    QColor foreground;
    Appearance::performAsCurrentDrawingAppearanceCompat(this, [&] {
        foreground = Appearance::color(m_color);
        m_background = Appearance::color(m_color, 0.18);
    });
    QPalette p = m_label->palette();
    p.setColor(QPalette::WindowText, foreground);
    m_label->setPalette(p);
    update();
}

void PillView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // A desktop switching between light and dark changes the palette: resolve the colours again.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        applyColors();
}

void PillView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 10, 10);
    painter.fillPath(path, m_background);
}
