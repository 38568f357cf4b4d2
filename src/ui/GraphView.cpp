#include "ui/GraphView.h"

#include "text/Localization.h"
#include "ui/GraphAxis.h"
#include "ui/UI.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>

namespace {

// Draws the text ending at `right`, centred on `y`, with every digit in a cell as wide as the widest
// digit, so the axis labels line up as a monospaced-digit font keeps them (Qt 6.4 cannot ask a font
// for its tabular figures).
void drawWithEqualDigits(QPainter& painter, const QFontMetricsF& metrics, double right, double y, const QString& text)
{
    double digitWidth = 0;
    for (char d = '0'; d <= '9'; ++d)
        digitWidth = std::max(digitWidth, metrics.horizontalAdvance(QChar(d)));
    const auto widthOf = [&](QChar c) { return c.isDigit() ? digitWidth : metrics.horizontalAdvance(c); };
    double x = right;
    for (const QChar c : text)
        x -= widthOf(c);
    const double top = y - metrics.height() / 2;
    for (const QChar c : text) {
        const double cell = widthOf(c);
        painter.drawText(QRectF(x, top, cell, metrics.height()), Qt::AlignHCenter | Qt::AlignVCenter, QString(c));
        x += cell;
    }
}

}  // namespace

GraphView::GraphView(QWidget* parent) : QWidget(parent), m_colorFor(&UI::tempColor) {}

void GraphView::setValues(std::vector<double> values)
{
    m_values = std::move(values);
    update();
}

void GraphView::setCapacity(int capacity)
{
    m_capacity = capacity;
    update();
}

void GraphView::setUnit(QString unit)
{
    m_unit = std::move(unit);
    update();
}

void GraphView::setFixedRange(std::optional<std::pair<double, double>> range)
{
    m_fixedRange = range;
    update();
}

void GraphView::setColorFor(ColorFor colorFor)
{
    m_colorFor = colorFor ? std::move(colorFor) : ColorFor(&UI::tempColor);
    update();
}

void GraphView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    Appearance::performAsCurrentDrawingAppearanceCompat(this, [&] {
        const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath background;
        background.addRoundedRect(bounds, 8, 8);
        painter.fillPath(background, Appearance::color(SystemColor::controlBackground));
        painter.setPen(QPen(Appearance::color(SystemColor::separator), 1));
        painter.drawPath(background);

        // 44 on the left for labels, 14 on the right, 12 at top and bottom.
        const QRectF plot(rect().x() + 44, rect().y() + 12, rect().width() - 58, rect().height() - 24);
        if (!(plot.width() > 20) || !(plot.height() > 20))
            return;

        const std::vector<double> values = GraphAxis::finite(m_values);
        const GraphAxis axis = GraphAxis::make(values, m_fixedRange);
        // Qt's y grows downwards: the minimum lies on the plot's bottom edge.
        const auto yOf = [&](double v) { return plot.bottom() - axis.fraction(v) * plot.height(); };

        QFont labelFont = UI::font(10);
        labelFont.setStyleHint(QFont::SansSerif);
        painter.setFont(labelFont);
        const QColor labelColor = Appearance::color(SystemColor::secondaryLabel);
        const QFontMetricsF metrics(labelFont);
        for (double v : axis.gridValues()) {
            const double y = yOf(v);
            painter.setPen(QPen(Appearance::color(SystemColor::separator, 0.5), 0.5));
            painter.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
            const QString text = QString::asprintf("%.0f", v) + m_unit;
            painter.setPen(labelColor);
            drawWithEqualDigits(painter, metrics, plot.left() - 8, y, text);
        }

        if (values.size() < 2) {
            painter.setPen(labelColor);
            painter.drawText(plot, Qt::AlignCenter, QString::fromStdString(L("Coletando dados…")));
            return;
        }
        const double dx = m_capacity - 1 < 1 ? plot.width() : plot.width() / (m_capacity - 1);
        const double firstX = plot.right() - static_cast<double>(values.size() - 1) * dx;
        QPainterPath line;
        for (size_t i = 0; i < values.size(); ++i) {
            const QPointF p(firstX + static_cast<double>(i) * dx, yOf(values[i]));
            if (i == 0)
                line.moveTo(p);
            else
                line.lineTo(p);
        }
        const QColor color = Appearance::color(m_colorFor(values.back()));

        QPainterPath fill = line;
        fill.lineTo(plot.right(), plot.bottom());
        fill.lineTo(firstX, plot.bottom());
        fill.closeSubpath();
        const QRectF fillBounds = fill.boundingRect();
        QLinearGradient gradient(fillBounds.topLeft(), fillBounds.bottomLeft());
        QColor strong = color;
        strong.setAlphaF(0.35f);
        QColor faint = color;
        faint.setAlphaF(0.02f);
        gradient.setColorAt(0, strong);
        gradient.setColorAt(1, faint);
        // The line's 2-pixel stroke covers the fill's only slanted edge, so the fill needs no
        // antialiasing: it then costs one span per row instead of one per edge pixel.
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.fillPath(fill, gradient);
        painter.setRenderHint(QPainter::Antialiasing, true);

        QPen pen(color, 2);
        pen.setJoinStyle(Qt::RoundJoin);
        pen.setCapStyle(Qt::RoundCap);
        painter.strokePath(line, pen);

        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawEllipse(line.currentPosition(), 3.5, 3.5);
    });
}
