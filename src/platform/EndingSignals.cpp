#include "platform/EndingSignals.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>

namespace EndingSignals {

namespace {

std::atomic<Action> g_action {nullptr};

void runAction()
{
    if (const Action action = g_action.load())
        action();
}

void onEndingSignal(int signo)
{
    const int saved = errno;
    runAction();
    // SA_RESETHAND has put the default back; raised again, the signal is delivered once the handler
    // returns, and ends the process as it would have without us.
    raise(signo);
    errno = saved;
}

}  // namespace

const std::vector<int>& endingSignals()
{
    static const std::vector<int> signals = [] {
        std::vector<int> s {SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,  SIGUSR1, SIGSEGV,
                            SIGUSR2, SIGPIPE, SIGALRM, SIGSTKFLT, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF,
                            SIGIO,   SIGPWR,  SIGSYS};
        for (int rt = SIGRTMIN; rt <= SIGRTMAX; ++rt)
            s.push_back(rt);
        return s;
    }();
    return signals;
}

void install(Action action)
{
    Action none = nullptr;
    if (!g_action.compare_exchange_strong(none, action))
        return;
    // A stack of its own for the handlers of this thread: a crash from an overflowed stack has no room
    // left on the old one.
    static char alternate[64 * 1024];
    stack_t stack {};
    stack.ss_sp = alternate;
    stack.ss_size = sizeof alternate;
    sigaltstack(&stack, nullptr);

    struct sigaction handler {};
    handler.sa_handler = onEndingSignal;
    sigfillset(&handler.sa_mask);
    handler.sa_flags = SA_RESETHAND | SA_ONSTACK;
    for (const int signo : endingSignals()) {
        struct sigaction current {};
        if (sigaction(signo, nullptr, &current) == 0 && !(current.sa_flags & SA_SIGINFO)
            && current.sa_handler == SIG_DFL)
            sigaction(signo, &handler, nullptr);
    }
    std::atexit(runAction);
}

}  // namespace EndingSignals
