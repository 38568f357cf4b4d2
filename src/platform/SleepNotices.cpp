/*
 * Connects to the system bus, listens for logind's PrepareForSleep signal and holds a delay
 * inhibitor between sleeps. The event loop calls pump() when the bus descriptor is ready or the
 * bus's own deadline passes, and pump() runs the two callbacks. The signal with true runs the
 * handler and drops the inhibitor; with false it asks for a new one, whose descriptor arrives
 * later in onInhibitReply.
 */
#include "platform/SleepNotices.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

namespace {

constexpr const char* kLogin = "org.freedesktop.login1";
constexpr const char* kLoginPath = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";

}  // namespace

struct SleepNoticeCallbacks {
    static int onPrepareForSleep(sd_bus_message* m, void* self, sd_bus_error* error);
    static int onInhibitReply(sd_bus_message* m, void* self, sd_bus_error* error);
};

SleepNotices::~SleepNotices()
{
    releaseInhibitor();
    // The descriptor is asked of the bus, so this must come before the bus is closed. m_loop is
    // set only once start() has its match, so after a failed start there is nothing to undo here.
    if (m_loop && m_bus)
        m_loop->unwatch(sd_bus_get_fd(m_bus));
    if (m_loop && m_timer >= 0)
        m_loop->removeTimer(m_timer);
    sd_bus_slot_unref(m_match);
    sd_bus_flush_close_unref(m_bus);
}

bool SleepNotices::start(EventLoop& loop, std::function<void()> beforeSleep, const char* who, const char* why)
{
    // Only the pointers are kept, and they are used again at each wake-up: both strings must
    // outlive this object.
    m_who = who;
    m_why = why;
    if (sd_bus_open_system(&m_bus) < 0) {
        m_bus = nullptr;
        return false;
    }
    if (sd_bus_match_signal(m_bus, &m_match, kLogin, kLoginPath, kManager, "PrepareForSleep",
                            &SleepNoticeCallbacks::onPrepareForSleep, this) < 0) {
        m_bus = sd_bus_flush_close_unref(m_bus);
        return false;
    }
    m_loop = &loop;
    m_beforeSleep = std::move(beforeSleep);
    // The timer must exist before the first pump(), which rearms it.
    m_timer = loop.addTimer(0, 0, [this] { pump(); });
    loop.watch(sd_bus_get_fd(m_bus), EPOLLIN, [this] { pump(); });
    takeInhibitor();
    // Deals with what the match and the Inhibit call left pending, then sets the events and
    // deadline to wait for.
    pump();
    return true;
}

void SleepNotices::takeInhibitor()
{
    // One inhibitor or one open request at a time; m_asking covers the time until the reply.
    if (m_inhibitor || m_asking)
        return;
    m_asking = sd_bus_call_method_async(m_bus, nullptr, kLogin, kLoginPath, kManager, "Inhibit",
                                        &SleepNoticeCallbacks::onInhibitReply, this, "ssss", "sleep", m_who, m_why,
                                        "delay") >= 0;
}

void SleepNotices::releaseInhibitor()
{
    m_inhibitor.reset();
}

int SleepNoticeCallbacks::onInhibitReply(sd_bus_message* m, void* self, sd_bus_error*)
{
    auto* s = static_cast<SleepNotices*>(self);
    // Cleared before the checks, so after a refusal the next wake-up can ask again.
    s->m_asking = false;
    int fd = -1;
    if (sd_bus_message_is_method_error(m, nullptr) || sd_bus_message_read(m, "h", &fd) < 0 || fd < 0)
        return 0;
    // The descriptor belongs to the message: keep a copy of our own.
    s->m_inhibitor.reset(fcntl(fd, F_DUPFD_CLOEXEC, 3));
    return 0;
}

int SleepNoticeCallbacks::onPrepareForSleep(sd_bus_message* m, void* self, sd_bus_error*)
{
    auto* s = static_cast<SleepNotices*>(self);
    int sleeping = 0;
    if (sd_bus_message_read(m, "b", &sleeping) < 0)
        return 0;
    if (sleeping) {
        if (s->m_beforeSleep)
            s->m_beforeSleep();
        // Closing the descriptor is what lets sleep go on, so the handler must finish its work
        // before it returns. logind waits for a delay inhibitor only up to its own limit.
        s->releaseInhibitor();
    } else {
        s->takeInhibitor();
    }
    return 0;
}

void SleepNotices::pump()
{
    // sd_bus_process handles about one step per call and returns above 0 while there was something
    // to do.
    while (sd_bus_process(m_bus, nullptr) > 0) {
    }
    const int events = sd_bus_get_events(m_bus);
    uint32_t wanted = 0;
    if (events > 0 && (events & POLLIN))
        wanted |= EPOLLIN;
    if (events > 0 && (events & POLLOUT))
        wanted |= EPOLLOUT;
    // The wanted events change with the bus's state: write readiness is watched only while the bus
    // asks for it, or the loop would wake without end.
    m_loop->modify(sd_bus_get_fd(m_bus), wanted);
    uint64_t until = 0;
    if (sd_bus_get_timeout(m_bus, &until) >= 0 && until != UINT64_MAX) {
        timespec ts {};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        const uint64_t nowUs = static_cast<uint64_t>(ts.tv_sec) * 1000000 + static_cast<uint64_t>(ts.tv_nsec) / 1000;
        // The bus gives an absolute monotonic time in microseconds: until 5000000 at now 4750000
        // leaves 0.25 s. A deadline already past becomes 1 microsecond, since 0 is what the branch
        // below passes for no deadline.
        const double left = until > nowUs ? static_cast<double>(until - nowUs) / 1e6 : 1e-6;
        m_loop->rearmTimer(m_timer, left, 0);
    } else {
        m_loop->rearmTimer(m_timer, 0, 0);
    }
}
