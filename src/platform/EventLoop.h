#pragma once

#include "platform/UniqueFd.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

// A single-threaded event loop: descriptors watched for reading or writing, timers on the monotonic
// clock, and signals taken as events rather than interruptions. Handlers run one at a time on the
// thread that called run().
class EventLoop {
public:
    using Handler = std::function<void()>;

    EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    // False when the loop could not be created.
    bool valid() const { return m_epoll.valid(); }

    // Seconds on the monotonic clock (never set back, unaffected by changes of the wall clock).
    static double now();
    // Waits that long without running the loop (signals the loop takes stay pending meanwhile).
    static void pauseFor(double seconds);

    // What a watched descriptor is waited for; combined with `|`.
    static constexpr uint32_t readable = 0x001;
    static constexpr uint32_t writable = 0x004;

    // Watches a descriptor (level-triggered) for `events` (readable, writable, both, or 0 to keep it
    // registered but quiet). The loop does not own the descriptor: unwatch it before closing it.
    bool watch(int fd, uint32_t events, Handler handler);
    bool modify(int fd, uint32_t events);
    void unwatch(int fd);

    // A timer first firing after `first` seconds, then every `interval` seconds (0: once). Returns its
    // id, or -1.
    int addTimer(double first, double interval, Handler handler);
    // Sets a timer again (first firing `first` seconds from now; `first` <= 0 disarms it).
    bool rearmTimer(int id, double first, double interval);
    void removeTimer(int id);

    // Blocks the signals for the process and delivers them here instead.
    bool addSignals(const std::vector<int>& signals, std::function<void(int)> handler);

    // Runs until stop(); returns the status given to stop().
    int run();
    void stop(int status);
    bool stopping() const { return m_stopping; }

private:
    struct Watch {
        Handler handler;
    };

    UniqueFd m_epoll;
    bool m_stopping = false;
    int m_status = 0;
    std::map<int, std::shared_ptr<Watch>> m_watches;   // by descriptor
    std::map<int, UniqueFd> m_timers;                  // timer id -> timerfd
    UniqueFd m_signalFd;
    int m_nextTimer = 1;
};
