#pragma once

#include "platform/EventLoop.h"
#include "platform/UniqueFd.h"

#include <functional>

struct sd_bus;
struct sd_bus_slot;

// Notice before the machine sleeps, from logind on the system bus: a delay inhibitor is held, so the
// handler runs before sleep; the inhibitor is then let go so sleep goes on, and taken again on wake-up.
class SleepNotices {
public:
    SleepNotices() = default;
    ~SleepNotices();
    SleepNotices(const SleepNotices&) = delete;
    SleepNotices& operator=(const SleepNotices&) = delete;

    // False without a system bus (the program then runs without power notices).
    bool start(EventLoop& loop, std::function<void()> beforeSleep, const char* who, const char* why);

private:
    friend struct SleepNoticeCallbacks;
    void takeInhibitor();
    void releaseInhibitor();
    void pump();

    EventLoop* m_loop = nullptr;
    sd_bus* m_bus = nullptr;
    sd_bus_slot* m_match = nullptr;
    int m_timer = -1;
    UniqueFd m_inhibitor;  // the delay inhibitor logind handed us
    bool m_asking = false;
    std::function<void()> m_beforeSleep;
    const char* m_who = "";
    const char* m_why = "";
};
