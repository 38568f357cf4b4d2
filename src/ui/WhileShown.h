#pragma once

#include "platform/RepeatingTimer.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

class QWidget;

// Work a view does only while it is on screen: `tick` runs once just after each show (when the view
// already counts as visible), then every `interval` seconds until the view is hidden. A hidden view
// has no timer at all, so a tab in the background wakes nobody. Owned by the view it follows.
class WhileShown : public QObject {
public:
    WhileShown(QWidget* view, double interval, double tolerance, std::function<void()> tick);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void start();
    void tick();

    std::function<void()> m_tick;
    double m_interval;
    double m_tolerance;
    std::unique_ptr<RepeatingTimer> m_timer;
};
