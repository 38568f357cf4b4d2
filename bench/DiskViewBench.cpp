// The disk view's analysis against the probe's disk-scan of the same folder, in one run: wall time of each
// (medians over rounds, each round running both, warm caches), the longest stall of the main thread while
// the view analyses (a 2 ms timer that notes the longest gap between its ticks), how often the window
// painted meanwhile, and the window's peak memory against its memory before plus the probe's peak.
//
//   bench_disk_view [--rounds N] [FOLDER]      (default 7 rounds of /usr; Qt's offscreen platform unless
//                                               QT_QPA_PLATFORM names another)

#include "cleaning/CleaningViewController.h"
#include "cleaning/DiskViewController.h"
#include "platform/RepeatingTimer.h"
#include "platform/SerialQueue.h"
#include "ui/QtTimers.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMainWindow>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM").
long statusKiB(const std::string& field)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field + ":", 0) == 0)
            return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
    return -1;
}

struct ProbeRun {
    double seconds = 0;
    long peakKiB = 0;
};

// The probe's disk-scan with its output thrown away; its own peak resident size from wait4.
ProbeRun runProbe(const std::string& probe, const std::string& folder)
{
    QElapsedTimer timer;
    timer.start();
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execl(probe.c_str(), probe.c_str(), "disk-scan", folder.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage {};
    wait4(pid, &status, 0, &usage);
    ProbeRun run;
    run.seconds = timer.nsecsElapsed() / 1e9;
    run.peakKiB = usage.ru_maxrss;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "the probe failed (%d)\n", status);
        std::exit(1);
    }
    return run;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Counts the window's paints.
class PaintCounter : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

}  // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    unsetenv("TIDELARK_DISCO_PASTA");
    int rounds = 7;
    std::string folder = "/usr";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--rounds" && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else
            folder = a;
    }
    const std::string probe = std::string(TIDELARK_PROBE);

    QApplication application(argc, argv);
    MainQueue::markMainThread();
    MainQueue::install([](std::function<void()> block) {
        QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(block), Qt::QueuedConnection);
    });
    QtTimers::install();

    QMainWindow window;
    auto* cleaning = new CleaningViewController(&window);
    window.setCentralWidget(cleaning->view());
    cleaning->selectSegment(1);
    window.resize(1120, 720);
    window.show();
    PaintCounter counter;
    for (QWidget* w : window.findChildren<QWidget*>())
        w->installEventFilter(&counter);
    {
        QEventLoop settle;
        QTimer::singleShot(300, &settle, &QEventLoop::quit);
        settle.exec();
    }
    const long before = statusKiB("VmRSS");
    DiskViewController& disk = *cleaning->disk;

    // The longest gap between ticks of a 2 ms timer is the longest time the main thread was not free.
    QElapsedTimer sinceTick;
    double longestGapMs = 0;
    double gapAt = 0;
    QElapsedTimer runTimer;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(2);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const double gap = sinceTick.nsecsElapsed() / 1e6;
        if (gap > longestGapMs) {
            longestGapMs = gap;
            gapAt = runTimer.nsecsElapsed() / 1e6;
        }
        sinceTick.restart();
    });

    struct ViewRun {
        double seconds;
        double stallMs;
        double paintsPerSecond;
    };
    auto analyse = [&]() -> ViewRun {
        QEventLoop loop;
        QTimer poll;
        poll.setInterval(1);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (!disk.model().busy())
                loop.quit();
        });
        longestGapMs = 0;
        counter.paints = 0;
        QElapsedTimer timer;
        timer.start();
        runTimer.start();
        sinceTick.start();
        ticker.start();
        disk.analyze(folder, std::nullopt);
        poll.start();
        loop.exec();
        const double seconds = timer.nsecsElapsed() / 1e9;
        ticker.stop();
        // Where the stall fell tells a slow hand-over at the end from a starved main thread meanwhile.
        std::printf("  analysis %.0f ms, longest stall %.1f ms at %.0f ms\n", seconds * 1000, longestGapMs, gapAt);
        return {seconds, longestGapMs, counter.paints / std::max(seconds, 1e-3)};
    };

    // The same timer with nothing to do: on a loaded machine the main thread also waits for a processor,
    // and this says how much of a stall is the machine's rather than the view's.
    auto idle = [&](int milliseconds) -> double {
        QEventLoop loop;
        QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
        longestGapMs = 0;
        runTimer.start();
        sinceTick.start();
        ticker.start();
        loop.exec();
        ticker.stop();
        return longestGapMs;
    };

    // Warm the caches for both (and make the table's first cells), then alternate.
    std::printf("warm-up:\n");
    analyse();
    std::printf("rounds:\n");
    runProbe(probe, folder);
    std::vector<double> viewTimes, probeTimes, stalls, paintRates, probePeaks, idleStalls;
    for (int i = 0; i < rounds; ++i) {
        const bool viewFirst = i % 2 == 0;
        if (!viewFirst) {
            const ProbeRun p = runProbe(probe, folder);
            probeTimes.push_back(p.seconds);
            probePeaks.push_back(static_cast<double>(p.peakKiB));
        }
        idleStalls.push_back(idle(400));
        const ViewRun v = analyse();
        viewTimes.push_back(v.seconds);
        stalls.push_back(v.stallMs);
        paintRates.push_back(v.paintsPerSecond);
        if (viewFirst) {
            const ProbeRun p = runProbe(probe, folder);
            probeTimes.push_back(p.seconds);
            probePeaks.push_back(static_cast<double>(p.peakKiB));
        }
    }
    const long peak = statusKiB("VmHWM");
    const double view = median(viewTimes);
    const double scan = median(probeTimes);
    const double probePeak = median(probePeaks);
    const double worstStall = *std::max_element(stalls.begin(), stalls.end());
    const double budget = 1.5 * static_cast<double>(before) + probePeak;

    std::printf("folder %s, %d rounds; status: %s\n", folder.c_str(), rounds, disk.model().status().c_str());
    std::printf("view analysis  median %.3f s\n", view);
    std::printf("probe disk-scan median %.3f s\n", scan);
    std::printf("ratio view / probe: %.3f (limit 1.15)\n", view / scan);
    std::printf("main-thread stall: longest %.1f ms, median of rounds %.1f ms (limit 50 ms)\n", worstStall,
                median(stalls));
    std::printf("the same timer while idle: longest %.1f ms, median of rounds %.1f ms\n",
                *std::max_element(idleStalls.begin(), idleStalls.end()), median(idleStalls));
    std::printf("window paints during the analysis: median %.1f per second\n", median(paintRates));
    std::printf("memory: before %ld KiB, peak %ld KiB, probe peak %.0f KiB; peak / (1.5 x before + probe peak) = "
                "%.3f (limit 1)\n",
                before, peak, probePeak, static_cast<double>(peak) / budget);
    MainQueue::install({});
    Timers::install({});
    return 0;
}
