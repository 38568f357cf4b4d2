// Two measures of the memory monitor, each against a peer in the same run:
//  1. Listing the consumers over every process of this machine, against one run of `ps -eo pid,rss,comm`
//     (median wall time of alternating rounds).
//  2. The memory tab left open on screen (offscreen platform) with the monitor sampling: the process's
//     CPU time over the window, as a share of one core, against `top -b -d 3` running alongside for the
//     same time (the same refresh as the tab's list); how often threads other than the main one woke
//     (their context switches, from /proc/self/task), and how many widgets were painted.
//
//   bench_memory [SECONDS] [ROUNDS]      (default 60 s, 21 rounds)

#include "memory/MemoryMonitor.h"
#include "memory/MemoryViewController.h"
#include "memory/ProcessMemory.h"
#include "platform/ProcFs.h"
#include "platform/Process.h"
#include "platform/SerialQueue.h"
#include "ui/QtTimers.h"

#include <QApplication>
#include <QEvent>
#include <QMainWindow>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double cpuSeconds()
{
    rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec)
        + static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// CPU seconds a running process has used, from its stat file.
double cpuSecondsOf(pid_t pid)
{
    const auto stat = ProcFs::stat(pid);
    return stat ? static_cast<double>(stat->utime + stat->stime) / static_cast<double>(sysconf(_SC_CLK_TCK)) : 0;
}

// Context switches of every thread of this process but the calling (main) one, also of threads that
// have ended since: how often the others woke.
uint64_t otherThreadsSwitches()
{
    rusage all {}, main {};
    getrusage(RUSAGE_SELF, &all);
    getrusage(RUSAGE_THREAD, &main);
    return static_cast<uint64_t>(all.ru_nvcsw + all.ru_nivcsw - main.ru_nvcsw - main.ru_nivcsw);
}

// Counts the paint events of every widget it watches.
struct PaintCounter : QObject {
    uint64_t paints = 0;
    std::map<std::string, uint64_t> byClass;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            ++paints;
            ++byClass[watched->metaObject()->className()];
        }
        return false;
    }
};

void listing(int rounds)
{
    std::vector<double> ours, ps;
    size_t processes = 0;
    size_t psLines = 0;
    for (int r = 0; r < rounds; ++r) {
        auto t0 = Clock::now();
        const auto rows = ProcessMemory::consumers(true);
        ours.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        processes = 0;
        for (const auto& row : rows)
            processes += row.pids.size();

        t0 = Clock::now();
        const Process::Result out = Process::run({"/bin/ps", "-eo", "pid,rss,comm"});
        ps.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        psLines = static_cast<size_t>(std::count(out.out.begin(), out.out.end(), '\n'));
    }
    const double a = median(ours), b = median(ps);
    std::printf("consumers (by application), %zu processes measured: median %.2f ms\n", processes, a);
    std::printf("ps -eo pid,rss,comm, %zu lines: median %.2f ms\n", psLines, b);
    std::printf("ratio consumers / ps: %.2f\n\n", b > 0 ? a / b : 0);
}

pid_t startTop()
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    char* const argv[] = {const_cast<char*>("top"), const_cast<char*>("-b"), const_cast<char*>("-d"),
                          const_cast<char*>("3"), nullptr};
    pid_t pid = -1;
    if (posix_spawnp(&pid, "top", &actions, nullptr, argv, environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

}  // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 60;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 21;

    listing(rounds);

    setenv("QT_QPA_PLATFORM", getenv("QT_QPA_PLATFORM") ? getenv("QT_QPA_PLATFORM") : "offscreen", 1);
    QApplication app(argc, argv);
    MainQueue::markMainThread();
    MainQueue::install([](std::function<void()> block) {
        QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(block), Qt::QueuedConnection);
    });
    QtTimers::install();

    MemoryViewController tab;
    QMainWindow window;
    window.setCentralWidget(tab.view());
    window.resize(1120, 720);
    window.show();
    MemoryMonitor::shared().start();

    // A few seconds to settle (first layout, icons), then the measured window.
    PaintCounter counter;
    uint64_t switchesStart = 0, paintsStart = 0;
    double ourStart = 0, topStart = 0;
    pid_t top = -1;
    Clock::time_point wallStart;
    QTimer::singleShot(3000, [&] {
        for (QWidget* w : window.findChildren<QWidget*>())
            w->installEventFilter(&counter);
        top = startTop();
        switchesStart = otherThreadsSwitches();
        paintsStart = counter.paints;
        ourStart = cpuSeconds();
        topStart = top > 0 ? cpuSecondsOf(top) : 0;
        wallStart = Clock::now();
        QTimer::singleShot(seconds * 1000, [&] { QApplication::quit(); });
    });
    QApplication::exec();
    const double wall = std::chrono::duration<double>(Clock::now() - wallStart).count();
    const double ours = cpuSeconds() - ourStart;
    const uint64_t switches = otherThreadsSwitches() - switchesStart;
    const uint64_t paints = counter.paints - paintsStart;
    const double topCpu = top > 0 ? cpuSecondsOf(top) - topStart : 0;
    if (top > 0) {
        kill(top, SIGTERM);
        waitpid(top, nullptr, 0);
    }
    std::printf("memory tab open for %.1f s: %.3f s CPU = %.2f %% of one core\n", wall, ours, ours / wall * 100);
    std::printf("other threads woke %.1f times a second; %.1f widget paints a second\n",
                static_cast<double>(switches) / wall, static_cast<double>(paints) / wall);
    for (const auto& [name, count] : counter.byClass)
        std::printf("  %s: %.1f paints a second\n", name.c_str(), static_cast<double>(count) / wall);
    if (top > 0) {
        std::printf("top -b -d 3 over the same time: %.3f s CPU = %.2f %% of one core\n", topCpu, topCpu / wall * 100);
        std::printf("ratio tab / top: %.2f\n", topCpu > 0 ? ours / topCpu : 0);
    }
    MainQueue::install({});
    Timers::install({});
    return 0;
}
