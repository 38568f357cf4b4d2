/*
 * Ties periodic work to a view's show and hide events: an event filter starts a timer on Show and
 * drops it on Hide. With a queue, the look runs there and posts its answer to the main thread;
 * without one, each tick runs on the main thread.
 */
#include "ui/WhileShown.h"

#include "platform/SerialQueue.h"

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

WhileShown::WhileShown(QWidget* view, double interval, double tolerance, SerialQueue* queue, Look look, Timer timer)
    : QObject(view), m_timerKind(timer), m_interval(interval), m_tolerance(tolerance)
{
    // Copies of the repeating closure share this one Look, and with it any state it keeps between
    // runs.
    auto shared = std::make_shared<Look>(std::move(look));
    if (queue) {
        m_queue = queue;
        m_look = std::move(shared);
    } else {
        m_tick = [shared] {
            if (const std::function<void()> then = (*shared)())
                then();
        };
    }
    view->installEventFilter(this);
    if (view->isVisible())
        start();
}

WhileShown::~WhileShown()
{
    *m_alive = false;
    m_timer.reset();
}

void WhileShown::start()
{
    if (m_queue) {
        // Holds the look and the flag instead of this, since a queued look can run after this is
        // destroyed.
        auto look = [look = m_look, alive = m_alive] {
            if (std::function<void()> then = (*look)())
                MainQueue::async([alive, then = std::move(then)] {
                    if (*alive)
                        then();
                });
        };
        if (m_timerKind == Timer::queue)
            m_timer = m_queue->repeat(m_interval, m_tolerance, look);
        else
            m_timer = Timers::start(m_interval, m_tolerance, [queue = m_queue, look] { queue->async(look); });
        // Gives the first look without waiting an interval; the move comes last because the timer
        // needed its own copy.
        m_queue->async(std::move(look));
        return;
    }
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
    // The constructors make the view the parent, so this compares against the followed view.
    if (watched == parent()) {
        if (event->type() == QEvent::Show)
            start();
        else if (event->type() == QEvent::Hide)
            m_timer.reset();
    }
    return QObject::eventFilter(watched, event);
}
