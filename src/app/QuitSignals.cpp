/*
 * Turns an asynchronous signal into an ordinary callback through a non-blocking pipe: the handler
 * writes one byte, the notifier wakes the event loop, and the loop drains the pipe. A process-wide
 * descriptor links the two sides, because a signal handler receives no object pointer.
 */
#include "app/QuitSignals.h"

#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

std::atomic<int> g_writeFd {-1};

// Only async-signal-safe calls here. A full pipe already holds a byte that will quit.
void onSignalArrived(int signo)
{
    // write() may change errno while the interrupted code is about to read it.
    const int saved = errno;
    const int fd = g_writeFd.load();
    if (fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(signo);
        (void)!write(fd, &byte, 1);
    }
    errno = saved;
}

}  // namespace

QuitSignals::QuitSignals(std::function<void(int signo)> onSignal, QObject* parent)
    : QObject(parent), m_onSignal(std::move(onSignal))
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    m_read = UniqueFd(fds[0]);
    m_write = UniqueFd(fds[1]);
    // Published before the handlers are installed, so the first signal already finds the pipe.
    g_writeFd.store(m_write.get());

    m_notifier = new QSocketNotifier(m_read.get(), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &QuitSignals::readPending);

    struct sigaction action {};
    action.sa_handler = onSignalArrived;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    m_installed = true;
    for (size_t i = 0; i < handled.size(); ++i)
        if (sigaction(handled[i], &action, &m_previous[i]) != 0)
            m_installed = false;
}

QuitSignals::~QuitSignals()
{
    if (!m_read)
        return;
    delete m_notifier;
    m_notifier = nullptr;
    for (size_t i = 0; i < handled.size(); ++i)
        sigaction(handled[i], &m_previous[i], nullptr);
    g_writeFd.store(-1);
}

void QuitSignals::readPending()
{
    unsigned char bytes[64];
    while (true) {
        const ssize_t n = read(m_read.get(), bytes, sizeof bytes);
        if (n < 0 && errno == EINTR)
            continue;
        // An empty pipe gives EAGAIN, not a wait that would freeze the event loop.
        if (n <= 0)
            return;
        for (ssize_t i = 0; i < n; ++i)
            if (m_onSignal)
                m_onSignal(bytes[i]);
    }
}
