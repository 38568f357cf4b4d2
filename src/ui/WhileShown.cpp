#include "ui/WhileShown.h"

#include <QEvent>
#include <QTimer>
#include <QWidget>

WhileShown::WhileShown(QWidget* view, double interval, double tolerance, std::function<void()> tick)
    : QObject(view), m_tick(std::move(tick)), m_interval(interval), m_tolerance(tolerance)
{
    view->installEventFilter(this);
    if (view->isVisible())
        start();
}

void WhileShown::start()
{
    // The tick may delete the view, and this with it: it runs from a copy, and the timer's tick finds
    // out through the pointer whether this is still there.
    m_timer = Timers::start(m_interval, m_tolerance, [self = QPointer<WhileShown>(this)] {
        if (self)
            self->tick();
    });
    // After the show has finished, when the view counts as visible.
    QTimer::singleShot(0, this, [this] { tick(); });
}

void WhileShown::tick()
{
    const std::function<void()> tick = m_tick;
    tick();
}

bool WhileShown::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parent()) {
        if (event->type() == QEvent::Show)
            start();
        else if (event->type() == QEvent::Hide)
            m_timer.reset();
    }
    return QObject::eventFilter(watched, event);
}
