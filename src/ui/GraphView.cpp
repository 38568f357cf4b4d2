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

// The font of the axis labels and of the note shown before there is a line.
QFont labelFont()
{
    QFont font = UI::font(10);
    font.setStyleHint(QFont::SansSerif);
    return font;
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
        // 44 on the left for labels, 14 on the right, 12 at top and bottom.
        const QRectF plot(rect().x() + 44, rect().y() + 12, rect().width() - 58, rect().height() - 24);
        const bool plotFits = plot.width() > 20 && plot.height() > 20;
        const std::vector<double> values = GraphAxis::finite(m_values);
        const GraphAxis axis = GraphAxis::make(values, m_fixedRange);
        // Qt's y grows downwards: the minimum lies on the plot's bottom edge.
        const auto yOf = [&](double v) { return plot.bottom() - axis.fraction(v) * plot.height(); };

        // The background, the grid and its labels change with the size, the colours and the grid's
        // values, not with every new value: they are drawn once into a picture kept for the next paints.
        Frame frame;
        frame.size = size();
        frame.devicePixelRatio = devicePixelRatioF();
        frame.background = Appearance::color(SystemColor::controlBackground);
        frame.border = Appearance::color(SystemColor::separator);
        frame.grid = Appearance::color(SystemColor::separator, 0.5);
        frame.label = Appearance::color(SystemColor::secondaryLabel);
        if (plotFits)
            for (double v : axis.gridValues())
                frame.lines.emplace_back(yOf(v), QString::asprintf("%.0f", v) + m_unit);
        if (!(frame == m_frame) || m_framePicture.isNull()) {
            m_frame = std::move(frame);
            m_framePicture = drawFrame(m_frame, plot);
        }
        painter.drawPixmap(0, 0, m_framePicture);
        if (!plotFits)
            return;

        if (values.size() < 2) {
            painter.setFont(labelFont());
            painter.setPen(m_frame.label);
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

QPixmap GraphView::drawFrame(const Frame& frame, const QRectF& plot) const
{
    QPixmap picture(frame.size * frame.devicePixelRatio);
    picture.setDevicePixelRatio(frame.devicePixelRatio);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = QRectF(QPointF(0, 0), QSizeF(frame.size)).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath background;
    background.addRoundedRect(bounds, 8, 8);
    painter.fillPath(background, frame.background);
    painter.setPen(QPen(frame.border, 1));
    painter.drawPath(background);

    const QFont font = labelFont();
    painter.setFont(font);
    const QFontMetricsF metrics(font);
    for (const auto& [y, text] : frame.lines) {
        painter.setPen(QPen(frame.grid, 0.5));
        painter.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
        painter.setPen(frame.label);
        drawWithEqualDigits(painter, metrics, plot.left() - 8, y, text);
    }
    return picture;
}
