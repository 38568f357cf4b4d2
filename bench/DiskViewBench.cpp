// The disk view's analysis against the probe's disk-scan of the same folder, in one run: wall time of each
// (medians over rounds, each round running both, warm caches), the longest stall of the main thread while
// the view analyses (a 2 ms timer that notes the longest gap between its ticks), how often the window
// painted meanwhile, and the window's peak memory against its memory before plus the probe's peak. With
// --repeat N, the window first analyses the folder N times in a row and reports its resident memory
// after the first and after the last of them: what stays behind from one analysis to the next.
//
//   bench_disk_view [--rounds N] [--repeat N] [FOLDER]   (default 7 rounds of /usr, no repeats; the
//                                                         repeats come first, with --rounds 0 alone;
//                                                         Qt's offscreen platform unless
//                                                         QT_QPA_PLATFORM names another)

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
#include <cerrno>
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

// Starts the probes from a small process forked before the window exists. A child's peak resident size
// (wait4's ru_maxrss) starts from what it held when it was forked, and exec keeps it: a probe forked from
// the grown window would report the window's size, not its own.
class Launcher {
public:
    explicit Launcher(std::string probe) : m_probe(std::move(probe))
    {
        int requests[2], answers[2];
        if (pipe(requests) != 0 || pipe(answers) != 0) {
            std::perror("pipe");
            std::exit(1);
        }
        m_pid = fork();
        if (m_pid == 0) {
            close(requests[1]);
            close(answers[0]);
            serve(requests[0], answers[1]);
            _exit(0);
        }
        close(requests[0]);
        close(answers[1]);
        m_requests = requests[1];
        m_answers = answers[0];
    }

    ~Launcher()
    {
        close(m_requests);
        close(m_answers);
        int status = 0;
        waitpid(m_pid, &status, 0);
    }

    Launcher(const Launcher&) = delete;
    Launcher& operator=(const Launcher&) = delete;

    // The probe's disk-scan of `folder` with its output thrown away: wall time and its own peak.
    ProbeRun run(const std::string& folder)
    {
        const std::string line = folder + "\n";
        ProbeRun out;
        int status = 0;
        if (write(m_requests, line.data(), line.size()) != static_cast<ssize_t>(line.size())
            || read(m_answers, &out, sizeof out) != static_cast<ssize_t>(sizeof out)
            || read(m_answers, &status, sizeof status) != static_cast<ssize_t>(sizeof status)) {
            std::fprintf(stderr, "the probe launcher stopped\n");
            std::exit(1);
        }
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "the probe failed (%d)\n", status);
            std::exit(1);
        }
        return out;
    }

private:
    void serve(int requests, int answers)
    {
        std::string pending;
        char buffer[4096];
        while (true) {
            const auto eol = pending.find('\n');
            if (eol == std::string::npos) {
                const ssize_t n = read(requests, buffer, sizeof buffer);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    return;
                pending.append(buffer, static_cast<size_t>(n));
                continue;
            }
            const std::string folder = pending.substr(0, eol);
            pending.erase(0, eol + 1);
            QElapsedTimer timer;
            timer.start();
            const pid_t pid = fork();
            if (pid == 0) {
                const int null = open("/dev/null", O_WRONLY);
                dup2(null, 1);
                dup2(null, 2);
                execl(m_probe.c_str(), m_probe.c_str(), "disk-scan", folder.c_str(), static_cast<char*>(nullptr));
                _exit(127);
            }
            int status = 0;
            rusage usage {};
            wait4(pid, &status, 0, &usage);
            ProbeRun run;
            run.seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
            run.peakKiB = usage.ru_maxrss;
            if (write(answers, &run, sizeof run) != static_cast<ssize_t>(sizeof run)
                || write(answers, &status, sizeof status) != static_cast<ssize_t>(sizeof status))
                return;
        }
    }

    std::string m_probe;
    pid_t m_pid = -1;
    int m_requests = -1;
    int m_answers = -1;
};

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
    int repeat = 0;
    std::string folder = "/usr";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--rounds" && i + 1 < argc)
            rounds = std::max(0, std::atoi(argv[++i]));
        else if (a == "--repeat" && i + 1 < argc)
            repeat = std::max(0, std::atoi(argv[++i]));
        else
            folder = a;
    }
    // Before anything else grows this process.
    Launcher launcher {std::string(TIDELARK_PROBE)};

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

    if (repeat > 0) {
        // Lets the queue free the tree shown before and the window settle, then reads what it holds.
        auto settled = [&] {
            QEventLoop loop;
            QTimer::singleShot(300, &loop, &QEventLoop::quit);
            loop.exec();
            return statusKiB("VmRSS");
        };
        std::printf("repeated analyses, the window's first:\n");
        std::vector<long> held;
        for (int i = 0; i < repeat; ++i) {
            analyse();
            held.push_back(settled());
            std::printf("  after analysis %d: %ld KiB\n", i + 1, held.back());
        }
        std::printf("memory held after the first analysis %ld KiB, after analysis %d %ld KiB; ratio %.3f "
                    "(limit 1.2)\n",
                    held.front(), repeat, held.back(),
                    static_cast<double>(held.back()) / static_cast<double>(held.front()));
    }
    if (rounds == 0) {
        MainQueue::install({});
        Timers::install({});
        return 0;
    }

    // Warm the caches for both (and make the table's first cells), then alternate.
    std::printf("warm-up:\n");
    analyse();
    std::printf("rounds:\n");
    launcher.run(folder);
    std::vector<double> viewTimes, probeTimes, stalls, paintRates, probePeaks, idleStalls;
    for (int i = 0; i < rounds; ++i) {
        const bool viewFirst = i % 2 == 0;
        if (!viewFirst) {
            const ProbeRun p = launcher.run(folder);
            probeTimes.push_back(p.seconds);
            probePeaks.push_back(static_cast<double>(p.peakKiB));
        }
        idleStalls.push_back(idle(400));
        const ViewRun v = analyse();
        viewTimes.push_back(v.seconds);
        stalls.push_back(v.stallMs);
        paintRates.push_back(v.paintsPerSecond);
        if (viewFirst) {
            const ProbeRun p = launcher.run(folder);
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
