#pragma once

#include "platform/RepeatingTimer.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

class QWidget;
class SerialQueue;

// Work a view does only while it is on screen: `tick` runs once just after each show (when the view
// already counts as visible), then every `interval` seconds until the view is hidden. A hidden view
// has no timer at all, so a tab in the background wakes nobody. Owned by the view it follows.
class WhileShown : public QObject {
public:
    WhileShown(QWidget* view, double interval, double tolerance, std::function<void()> tick);

    // Looking done off the main thread: `look` runs on `queue` (once just after each show, then every
    // `interval` seconds, timed by the queue itself unless told to use the main thread's timers) and
    // answers what the main thread is to do with what it saw, or nothing when there is nothing new, so an
    // unchanged look wakes nobody. Without a queue everything happens on the main thread, on its timers.
    using Look = std::function<std::function<void()>()>;
    enum class Timer { queue, mainThread };
    WhileShown(QWidget* view, double interval, double tolerance, SerialQueue* queue, Look look,
               Timer timer = Timer::queue);
    ~WhileShown() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void start();
    void tick();

    std::function<void()> m_tick;
    SerialQueue* m_queue = nullptr;
    Timer m_timerKind = Timer::queue;
    std::shared_ptr<Look> m_look;
    // Whether this is still there, for what a look hands the main thread; read and written there only.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    double m_interval;
    double m_tolerance;
    std::unique_ptr<RepeatingTimer> m_timer;
};
