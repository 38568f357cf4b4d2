#pragma once

#include <vector>

// A last step for a program that ends other than through its own quit path: killed by a catchable
// signal (SIGUSR1, SIGQUIT, SIGALRM, SIGPIPE, ...), crashed (SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL), or
// ended by exit() from inside a library (a display connection that broke). The action runs in a signal
// handler or an exit handler, so it may only make async-signal-safe calls; afterwards the signal takes
// its default course (the process ends as it would have, with its core dump). Signals whose action is
// not the default when this is installed (ignored, or handled by someone else) are left alone.
namespace EndingSignals {

using Action = void (*)();

// Installs the action once per process; a second call changes nothing. The handlers run on an
// alternate stack on the calling thread, so an overflowed stack still gets to run it there.
void install(Action action);

// The signals it catches: every one whose default action ends the process and that can be caught, but
// for the quit signals (SIGTERM, SIGINT, SIGHUP), which the application takes through its quit path.
const std::vector<int>& endingSignals();

}  // namespace EndingSignals
