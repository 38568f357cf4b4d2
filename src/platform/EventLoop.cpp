/*
 * Waits on one epoll instance and calls the handler stored for a descriptor once it is ready.
 * Timers and signals are turned into descriptors too (timerfd and signalfd) and registered through
 * watch(), so run() treats them like any other. m_watches decides what is dispatched, while
 * m_timers and m_signalFd own the descriptors the loop makes itself. Handlers run inside run(),
 * and one of them can end it by calling stop().
 */
#include "platform/EventLoop.h"

#include <cerrno>
#include <cmath>
#include <csignal>
#include <ctime>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

// The loop's own bits are epoll's, so they pass through unchanged.
static_assert(EventLoop::readable == EPOLLIN && EventLoop::writable == EPOLLOUT);

namespace {

timespec toTimespec(double seconds)
{
    // Written as a negation so that NaN becomes zero too, along with negative values.
    if (!(seconds > 0))
        return {0, 0};
    // The cap keeps the conversion to time_t in range, even for infinity.
    if (seconds > 1e9)
        seconds = 1e9;
    const double whole = std::floor(seconds);
    // 2.25 becomes 2 s and 250000000 ns; 1e-10 is cut to 0 and 0, which the next step raises to 1
    // ns.
    timespec ts {static_cast<time_t>(whole), static_cast<long>((seconds - whole) * 1e9)};
    if (ts.tv_sec == 0 && ts.tv_nsec == 0)
        ts.tv_nsec = 1;  // a zero value would disarm the timer
    return ts;
}

}  // namespace

EventLoop::EventLoop() : m_epoll(epoll_create1(EPOLL_CLOEXEC)) {}

double EventLoop::now()
{
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void EventLoop::pauseFor(double seconds)
{
    timespec t = toTimespec(seconds);
    // An interrupted nanosleep writes the time left back into t, so the next round sleeps just the
    // remainder.
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

bool EventLoop::watch(int fd, uint32_t events, Handler handler)
{
    epoll_event ev {};
    ev.events = events;
    ev.data.fd = fd;
    // A descriptor that is already registered fails here, and its earlier handler stays in place.
    if (epoll_ctl(m_epoll.get(), EPOLL_CTL_ADD, fd, &ev) != 0)
        return false;
    m_watches[fd] = std::make_shared<Watch>(Watch {std::move(handler)});
    return true;
}

bool EventLoop::modify(int fd, uint32_t events)
{
    epoll_event ev {};
    ev.events = events;
    ev.data.fd = fd;
    return epoll_ctl(m_epoll.get(), EPOLL_CTL_MOD, fd, &ev) == 0;
}

void EventLoop::unwatch(int fd)
{
    if (m_watches.erase(fd))
        epoll_ctl(m_epoll.get(), EPOLL_CTL_DEL, fd, nullptr);
}

int EventLoop::addTimer(double first, double interval, Handler handler)
{
    UniqueFd timer(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
    if (!timer)
        return -1;
    const int fd = timer.get();
    const int id = m_nextTimer++;
    m_timers[id] = std::move(timer);
    // The count has to be read: the watch is level-triggered, so an unread timerfd would wake the
    // loop again at once. If another handler rearmed the timer meanwhile, the read finds nothing
    // and h is not called.
    auto callback = [fd, h = std::move(handler)] {
        uint64_t expirations = 0;
        if (read(fd, &expirations, sizeof expirations) == sizeof expirations)
            h();
    };
    if (!watch(fd, readable, std::move(callback)) || !rearmTimer(id, first, interval)) {
        removeTimer(id);
        return -1;
    }
    return id;
}

bool EventLoop::rearmTimer(int id, double first, double interval)
{
    auto it = m_timers.find(id);
    if (it == m_timers.end())
        return false;
    itimerspec spec {};
    spec.it_value = toTimespec(first);
    spec.it_interval = toTimespec(interval);
    if (!(interval > 0))
        spec.it_interval = {0, 0};
    return timerfd_settime(it->second.get(), 0, &spec, nullptr) == 0;
}

void EventLoop::removeTimer(int id)
{
    auto it = m_timers.find(id);
    if (it == m_timers.end())
        return;
    unwatch(it->second.get());
    m_timers.erase(it);
}

bool EventLoop::addSignals(const std::vector<int>& signals, std::function<void(int)> handler)
{
    if (m_signalFd)
        return false;
    sigset_t set;
    sigemptyset(&set);
    for (int s : signals)
        sigaddset(&set, s);
    // Blocked before the signalfd exists, since an unblocked signal would take its usual action
    // instead of waiting to be read.
    if (sigprocmask(SIG_BLOCK, &set, nullptr) != 0)
        return false;
    m_signalFd.reset(signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC));
    if (!m_signalFd)
        return false;
    const int fd = m_signalFd.get();
    return watch(fd, readable, [fd, h = std::move(handler)] {
        signalfd_siginfo info {};
        while (read(fd, &info, sizeof info) == sizeof info)
            h(static_cast<int>(info.ssi_signo));
    });
}

int EventLoop::run()
{
    // A stop() made before run() is cancelled here, though its status is kept.
    m_stopping = false;
    epoll_event events[32];
    while (!m_stopping) {
        const int n = epoll_wait(m_epoll.get(), events, 32, -1);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return 1;
        }
        for (int i = 0; i < n && !m_stopping; ++i) {
            // Held by a copy: a handler may unwatch its own descriptor.
            auto it = m_watches.find(events[i].data.fd);
            // An earlier handler of the same batch may have unwatched this descriptor.
            if (it == m_watches.end())
                continue;
            std::shared_ptr<Watch> w = it->second;
            w->handler();
        }
    }
    return m_status;
}

void EventLoop::stop(int status)
{
    m_status = status;
    m_stopping = true;
}
