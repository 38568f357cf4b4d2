/*
 * Draws a busy sign of fading spokes that a timer moves on. Each tick advances m_step and asks for
 * a repaint, and paintEvent works out every spoke's opacity from m_step. Starting and stopping
 * switch the timer and the visibility together.
 */
#include "ui/Spinner.h"

#include "ui/Appearance.h"

#include <QPainter>
#include <cmath>

namespace {

constexpr int kSpokes = 12;

}  // namespace

Spinner::Spinner(QWidget* parent) : QWidget(parent)
{
    setFixedSize(16, 16);
    m_timer.setInterval(80);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        m_step = (m_step + 1) % kSpokes;
        update();
    });
    // Hidden while stopped, and it keeps its place in a row only while it turns.
    QSizePolicy policy = sizePolicy();
    policy.setRetainSizeWhenHidden(false);
    setSizePolicy(policy);
    hide();
}

void Spinner::startAnimation()
{
    // Starting an active QTimer again would restart its interval, so repeated calls could hold
    // back the next step.
    if (!m_timer.isActive())
        m_timer.start();
    show();
}

void Spinner::stopAnimation()
{
    m_timer.stop();
    hide();
}

void Spinner::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF centre = QRectF(rect()).center();
    const double outer = std::min(width(), height()) / 2.0 - 1;
    const double inner = outer * 0.45;
    Appearance::performAsCurrentDrawingAppearanceCompat(this, [&] {
        for (int i = 0; i < kSpokes; ++i) {
            // The newest spoke is the darkest; the others fade behind it.
            const int age = (m_step - i + kSpokes) % kSpokes;
            // With m_step at 2, spoke 2 has age 0 and full opacity, spoke 1 has 11/12 and spoke 3,
            // age 11, has 1/12.
            QPen pen(Appearance::color(SystemColor::gray, 1.0 - age / double(kSpokes)), 1.6, Qt::SolidLine, Qt::RoundCap);
            painter.setPen(pen);
            const double angle = 2 * M_PI * i / kSpokes;
            painter.drawLine(centre + QPointF(std::cos(angle) * inner, std::sin(angle) * inner),
                             centre + QPointF(std::cos(angle) * outer, std::sin(angle) * outer));
        }
    });
}
