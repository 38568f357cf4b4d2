/*
 * Registers with Timers a factory that gives each repeating timer a QTimer of its own, started in
 * the constructor and stopped when the owner destroys the object.
 */
#include "ui/QtTimers.h"

#include "platform/RepeatingTimer.h"

#include <QTimer>
#include <algorithm>
#include <cmath>

namespace {

class QtRepeatingTimer : public RepeatingTimer {
public:
    QtRepeatingTimer(double interval, double tolerance, Timers::Tick tick)
    {
        // Clamped before the cast, since converting a double beyond int's range is undefined;
        // 0.0004 s becomes 1 ms.
        const int ms = static_cast<int>(std::clamp(interval * 1000.0, 1.0, 2147483647.0));
        // A tolerance of a tenth of the interval or more lets Qt group the wake-ups.
        m_timer.setTimerType(tolerance >= interval / 10 ? Qt::CoarseTimer : Qt::PreciseTimer);
        m_timer.setInterval(ms);
        QObject::connect(&m_timer, &QTimer::timeout, [tick = std::move(tick)] { tick(); });
        m_timer.start();
    }

private:
    QTimer m_timer;
};

}  // namespace

void QtTimers::install()
{
    Timers::install([](double interval, double tolerance, Timers::Tick tick) -> std::unique_ptr<RepeatingTimer> {
        return std::make_unique<QtRepeatingTimer>(interval, tolerance, std::move(tick));
    });
}
