/*
 * Reads CLOCK_MONOTONIC and joins its seconds and nanoseconds into one double; callers of system()
 * share a single stateless clock made on the first call.
 */
#include "platform/MonotonicClock.h"

#include <time.h>

namespace {

class SystemClock : public MonotonicClock {
public:
    double now() const override
    {
        timespec ts {};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
    }
};

}  // namespace

std::shared_ptr<MonotonicClock> MonotonicClock::system()
{
    static const std::shared_ptr<MonotonicClock> clock = std::make_shared<SystemClock>();
    return clock;
}
