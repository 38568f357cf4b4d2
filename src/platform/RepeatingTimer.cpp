/*
 * Starts repeating timers through the installed factory or, without one, registers them in a
 * shared list that is fired by hand. One mutex guards the factory, the list and each entry's
 * `live` flag. Factories and ticks run with it unlocked, so they may call back into these
 * functions.
 */
#include "platform/RepeatingTimer.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace {

struct ManualState {
    double interval = 0;
    Timers::Tick tick;
    // Still readable after the entry has left the list, because a round in progress holds its own
    // reference.
    bool live = true;
};

std::mutex g_mutex;
Timers::Factory g_factory;
std::vector<std::shared_ptr<ManualState>> g_manual;

class ManualTimer : public RepeatingTimer {
public:
    explicit ManualTimer(std::shared_ptr<ManualState> state) : m_state(std::move(state)) {}
    ~ManualTimer() override
    {
        // `m_state` keeps the entry past the erase, so the tick and its captures are not destroyed
        // while the non-recursive mutex is held.
        std::lock_guard lock(g_mutex);
        m_state->live = false;
        g_manual.erase(std::remove(g_manual.begin(), g_manual.end(), m_state), g_manual.end());
    }

private:
    std::shared_ptr<ManualState> m_state;
};

}  // namespace

namespace Timers {

void install(Factory factory)
{
    std::lock_guard lock(g_mutex);
    g_factory = std::move(factory);
}

std::unique_ptr<RepeatingTimer> start(double interval, double tolerance, Tick tick)
{
    Factory factory;
    {
        std::lock_guard lock(g_mutex);
        factory = g_factory;
    }
    if (factory)
        return factory(interval, tolerance, std::move(tick));
    auto state = std::make_shared<ManualState>();
    state->interval = interval;
    state->tick = std::move(tick);
    std::lock_guard lock(g_mutex);
    g_manual.push_back(state);
    return std::make_unique<ManualTimer>(state);
}

int fireManual()
{
    // A snapshot, so ticks may start or stop timers during the loop; one started by a tick waits
    // for the next round.
    std::vector<std::shared_ptr<ManualState>> round;
    {
        std::lock_guard lock(g_mutex);
        round = g_manual;
    }
    int fired = 0;
    for (const auto& state : round) {
        {
            std::lock_guard lock(g_mutex);
            if (!state->live)
                continue;
        }
        // The tick is copied: it may destroy its own timer.
        const Tick tick = state->tick;
        tick();
        ++fired;
    }
    return fired;
}

int manualCount()
{
    std::lock_guard lock(g_mutex);
    return static_cast<int>(g_manual.size());
}

double newestManualInterval()
{
    std::lock_guard lock(g_mutex);
    return g_manual.empty() ? 0.0 : g_manual.back()->interval;
}

}  // namespace Timers
