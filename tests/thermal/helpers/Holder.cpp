// A program that holds one process through the application's heat guard and then waits to be ended,
// or ends itself as a program may: `hold PID START [exit|abort|crash]`. `release` lets go of what dead
// runs left held, prints how many, and ends. Prints "held", "refused" or the count on standard output.

#include "platform/SerialQueue.h"
#include "thermal/HeatGuard.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/resource.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    // No core files from the crashes the tests ask for.
    const rlimit none {0, 0};
    setrlimit(RLIMIT_CORE, &none);
    MainQueue::markMainThread();
    if (argc == 2 && std::strcmp(argv[1], "release") == 0) {
        std::printf("%d\n", HeatGuard::releaseLeftovers());
        return 0;
    }
    if (argc < 4 || std::strcmp(argv[1], "hold") != 0)
        return 2;
    HeatGuard& guard = HeatGuard::shared();
    HeatGuard::HotApp app;
    app.pid = std::atoi(argv[2]);
    app.startTime = std::strtoull(argv[3], nullptr, 10);
    app.name = "target";
    const bool held = guard.hold(app);
    // ThreadSanitizer sets up a thread's signal bookkeeping at the thread's first blocking call, and a
    // signal that arrives while it does so is lost: the handler never runs, and SA_RESETHAND has already
    // put the default action back, so nothing ends the program. The pause() below would be this thread's
    // first blocking call, made just as the test sends its signal on reading "held"; a sleep of no time
    // makes it before that.
    const timespec noTime {0, 0};
    nanosleep(&noTime, nullptr);
    std::printf("%s\n", held ? "held" : "refused");
    std::fflush(stdout);
    const char* then = argc > 4 ? argv[4] : "";
    if (std::strcmp(then, "exit") == 0)
        std::exit(1);  // as a display connection that broke ends the program
    if (std::strcmp(then, "abort") == 0)
        std::abort();
    if (std::strcmp(then, "crash") == 0) {
        volatile int* nothing = nullptr;
        *nothing = 1;
    }
    for (;;)
        pause();
}
