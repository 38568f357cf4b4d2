#pragma once

#include <functional>
#include <memory>

// A repeating timer on the main thread, without Qt: the application backs it with its event loop (as it
// backs the main hand-off). Destroying the returned object stops the timer.
class RepeatingTimer {
public:
    virtual ~RepeatingTimer() = default;
};

namespace Timers {

using Tick = std::function<void()>;
// Starts a timer that first fires `interval` seconds from now, then every `interval` seconds, allowed
// to be late by `tolerance` seconds.
using Factory = std::function<std::unique_ptr<RepeatingTimer>(double interval, double tolerance, Tick tick)>;

// The application installs its factory once, on the main thread; an empty one goes back to manual timers.
void install(Factory factory);

// A timer from the installed factory; without one, a manual timer that fires only through fireManual().
std::unique_ptr<RepeatingTimer> start(double interval, double tolerance, Tick tick);

// Tests: fires every live manual timer once, on the calling thread, in the order they were started.
// A timer stopped by an earlier tick of the same round does not fire. Returns how many fired.
int fireManual();

// Tests: how many manual timers are live, and the interval of the newest (0 when none).
int manualCount();
double newestManualInterval();

}  // namespace Timers
