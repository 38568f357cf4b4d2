#pragma once

#include "platform/CpuTimes.h"
#include "platform/EssentialProcesses.h"
#include "platform/MonotonicClock.h"
#include "platform/RunningApps.h"
#include "platform/ThreadPriority.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

class SerialQueue;

// Finds the user's processes that load the CPU the most and, on request, holds one back at background
// priority so the machine runs cooler without quitting anything. Lets the held ones go once the CPU has
// stayed below 75 °C for a minute, on request, and at quit. Main thread, but for the listing, which runs
// on the "tidelark.heat" queue.
class HeatGuard {
public:
    // One candidate. `startTime` names the process together with `pid`: a number the kernel hands to a
    // new process is another candidate.
    struct HotApp {
        int32_t pid = 0;
        std::string name;
        double cpu = 0;  // percent, 100 = one core fully busy
        uint64_t startTime = 0;

        bool operator==(const HotApp&) const = default;
    };

    // One process as listed: by the /proc reader, or a line of `ps -Ao pcpu,pid,user,comm -r`.
    struct ProcessRow {
        double cpu = 0;
        int32_t pid = 0;
        uint64_t startTime = 0;
        std::string user;     // effective user's name
        std::string command;  // the executable's path
        bool kernelThread = false;
        bool readable = true;  // false when the process's user or executable could not be read
        bool essential = false;     // one the desktop session stands on
        bool systemDaemon = false;  // root's, outside any login session, seen by root from inside one
    };

    // Who is asking: the own user's name and process.
    struct Self {
        std::string user;
        int32_t pid = 0;
    };

    static constexpr double releaseThreshold = 75;  // °C
    static constexpr double releaseDuration = 60;   // seconds
    static constexpr double minimumCPU = 8;         // percent
    static constexpr double scanInterval = 4;       // seconds
    static constexpr size_t maximumCandidates = 3;

    static const std::set<std::string, std::less<>>& neverHold();
    // The name shown for a command: the outermost bundle's name for anything inside an application,
    // else the executable's name or its friendly label (translated).
    static std::string friendlyName(std::string_view command);

    // The candidates among the rows, busiest first: at least `minimumCPU`, the own user's, not the own
    // process, not PID 1, a kernel thread, the fan service, one of the session's essential processes, a
    // system daemon or an unreadable process, not named in `neverHold`, one per name, three at most.
    static std::vector<HotApp> select(const std::vector<ProcessRow>& rows, const Self& self);

    // The rows of `ps -Ao pcpu,pid,user,comm -r` output: the first line holds the column titles; lines
    // with fewer than four fields, a CPU value that is not a number or a pid that is not a positive
    // 32-bit decimal are skipped. The command is the fourth field and the rest, joined by single spaces.
    static std::vector<ProcessRow> parsePs(std::string_view text);

    static Self self();

    // CPU shares from /proc: the change in a process's CPU time between two scans of the same
    // (pid, start time), over the time between the scans. A process seen for the first time has no
    // share yet. Only rows of at least `minimumCPU` are filled in and returned. A scan reads each
    // process's stat file alone; who a busy process belongs to, its executable and its place in the
    // session are read once for each (pid, start time) and kept while it runs. When the machine as a
    // whole (/proc/stat) ran less than half of `minimumCPU` since the last scan, no process is read and
    // the next scan starts the shares afresh.
    // Whether the whole machine ran less than half the floor since the last look at its own count in
    // /proc/stat: then no process can have reached it. (Half: the machine's count is taken at clock
    // ticks, a process's own time is measured, and the two may differ a little.)
    class QuietCheck {
    public:
        explicit QuietCheck(const std::string& procRoot = "/proc") : m_cpu(procRoot) {}
        bool quietSinceLastLook(double now);

    private:
        CpuTimes::Reader m_cpu;
        std::optional<uint64_t> m_busy;  // the machine's busy ticks at the last look
        std::optional<double> m_time;
    };

    class CpuSampler {
    public:
        explicit CpuSampler(std::string procRoot = "/proc")
            : m_procRoot(std::move(procRoot)), m_quiet(m_procRoot), m_listing(m_procRoot),
              m_stats(m_procRoot, ProcFs::keptFileBudget())
        {
        }
        // A walk over every process, left out when the machine was quiet since the last scan.
        std::vector<ProcessRow> scan(double now);
        // The walk alone, for a caller that looked at the machine's count itself; `afresh` after a pause,
        // when the shares are measured again from this walk on.
        std::vector<ProcessRow> walk(double now, bool afresh);

    private:
        using Key = std::pair<int32_t, uint64_t>;
        std::string userName(uid_t uid);
        ProcessRow describe(pid_t pid, const Key& key);

        std::string m_procRoot;
        QuietCheck m_quiet;
        ProcFs::PidListing m_listing;
        ProcFs::StatScanner m_stats;  // each process's stat file, kept open between scans
        std::map<Key, uint64_t> m_ticks;
        std::map<Key, ProcessRow> m_known;  // the busy processes' descriptions, cpu left out
        std::optional<double> m_time;
        std::map<uid_t, std::string> m_users;
        std::optional<EssentialProcesses::Login> m_selfLogin;  // read once
    };

    // What the guard asks of the system; tests give their own.
    struct Backend {
        // Runs on the queue.
        std::function<std::vector<ProcessRow>()> listProcesses;
        // Runs on the main thread before each scan: true when no process can have been busy enough since
        // the last call. A scan with nothing listed nor held is then left out, queue and all. Unset: never.
        std::function<bool()> quiet;
        std::function<bool(const RunningApps::ProcessID&)> isAlive;  // on the queue
        // Holds a process of this user's; `beforeChange` gets the hold before anything is changed.
        std::function<ThreadPriority::HoldResult(const RunningApps::ProcessID&,
                                                 const std::function<bool(const ThreadPriority::Hold&)>& beforeChange)>
            background;
        std::function<ThreadPriority::Outcome(const ThreadPriority::Hold&)> restore;
        std::function<Self()> self;
        // Writes down every hold there is, before a process is changed and after one is let go, so that
        // they can be let go should the program die; false when that failed (the hold is not made).
        std::function<bool(const std::vector<ThreadPriority::Hold>&)> record;
        // Whether a held process is still this user's (on the queue); unset: yes. One that became
        // another user's is let go at the next scan, as that user could not undo the hold.
        std::function<bool(const RunningApps::ProcessID&)> isOurs;
        // Whether a hold of this user's processes could be undone by this user at all; unset: yes.
        std::function<bool()> canHold;
    };
    // The real system: the /proc sampler, the scheduler, and the record of holds in the user's runtime
    // folder together with the copy a dying program releases from.
    static Backend systemBackend(std::shared_ptr<MonotonicClock> clock);

    // Lets go of what earlier runs left held when they died, by their records. At start.
    static int releaseLeftovers();

    HeatGuard(std::shared_ptr<MonotonicClock> clock, Backend backend, std::shared_ptr<SerialQueue> queue = {});
    ~HeatGuard();
    HeatGuard(const HeatGuard&) = delete;
    HeatGuard& operator=(const HeatGuard&) = delete;

    // The program's guard. Created with it, a program that ends by a signal, a crash or exit() lets its
    // held processes go on the way out.
    static HeatGuard& shared();

    // After every temperature sample, with the CPU temperature or none.
    void temperatureUpdated(std::optional<double> cpu);
    // Whether temperatureUpdated has work at every sample, changed or not: something is listed, whose
    // list is kept up to date every few seconds, or held, to be let go after a cool minute.
    bool wantsEverySample() const { return !m_top.empty() || isHolding(); }
    // Holds one process back; false when it is gone, could not be changed, or the change could not be
    // undone by this user (nothing is changed then).
    bool hold(const HotApp& app);
    // Lets every held process go and tells the listener (also when nothing was held).
    void releaseAll();
    // The same at quit, without telling the listener.
    void releaseAllSync();

    const std::vector<HotApp>& top() const { return m_top; }
    // Whether holding is offered: only where this user could undo a hold.
    bool canHold() const { return !m_backend.canHold || m_backend.canHold(); }
    bool isHolding() const { return !m_held.empty(); }
    // The distinct held names, sorted.
    std::vector<std::string> heldNames() const;

    // Called on the main thread when `top` or the held processes changed.
    std::function<void()> onChange;

private:
    struct Held {
        std::string name;
        ThreadPriority::Hold hold;
    };
    using Key = std::pair<int32_t, uint64_t>;

    void scan();
    void applyScan(std::vector<HotApp> list, const std::vector<Key>& gone, const std::vector<Key>& strayed);
    void releaseEverything();
    std::vector<ThreadPriority::Hold> holds(const ThreadPriority::Hold* extra = nullptr) const;
    bool record(const ThreadPriority::Hold* extra = nullptr);
    void changed();

    std::shared_ptr<MonotonicClock> m_clock;
    Backend m_backend;
    std::shared_ptr<SerialQueue> m_queue;
    std::shared_ptr<bool> m_alive;
    // Used on the queue only: the last scan handed the main thread nothing, so another such scan need not
    // wake it. Shared with the queued scans, which may outlive this object.
    std::shared_ptr<bool> m_quietSent = std::make_shared<bool>(false);
    std::vector<HotApp> m_top;
    std::map<Key, Held> m_held;
    std::optional<double> m_coolSince;
    std::optional<double> m_lastScan;
};
