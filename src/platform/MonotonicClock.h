#pragma once

#include <atomic>
#include <memory>

// Seconds on a clock that never goes back and ignores changes of the wall clock. Every duration the
// program measures (cool-downs, intervals, "last talked to") is read from one of these, so tests give
// the code a FakeClock and move time by hand.
class MonotonicClock {
public:
    virtual ~MonotonicClock() = default;
    virtual double now() const = 0;

    // The system's monotonic clock (CLOCK_MONOTONIC), shared.
    static std::shared_ptr<MonotonicClock> system();
};

// A clock that moves only when told to. Safe to read from any thread.
class FakeClock : public MonotonicClock {
public:
    explicit FakeClock(double start = 1000.0) : m_now(start) {}
    double now() const override { return m_now.load(); }
    void set(double seconds) { m_now.store(seconds); }
    void advance(double seconds) { m_now.store(m_now.load() + seconds); }

private:
    std::atomic<double> m_now;
};
