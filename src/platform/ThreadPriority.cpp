#include "platform/ThreadPriority.h"

#include "platform/ProcFs.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace ThreadPriority {

namespace {

// The I/O priority interface has no C library wrapper.
constexpr int kIoprioWhoProcess = 1;  // a single thread, by its tid
constexpr int kIoprioClassShift = 13;
constexpr int kIoprioClassRealTime = 1;
constexpr int kIoprioClassIdle = 3;
constexpr int kIoprioIdle = kIoprioClassIdle << kIoprioClassShift;

int ioprioGet(pid_t tid) { return static_cast<int>(syscall(SYS_ioprio_get, kIoprioWhoProcess, tid)); }
int ioprioSet(pid_t tid, int value) { return static_cast<int>(syscall(SYS_ioprio_set, kIoprioWhoProcess, tid, value)); }

int ioprioClass(int value) { return (value >> kIoprioClassShift) & 0x7; }

int basePolicy(int policy) { return policy & ~SCHED_RESET_ON_FORK; }

bool setScheduling(pid_t tid, int policy, int rtPriority)
{
    sched_param param {};
    param.sched_priority = rtPriority;
    return sched_setscheduler(tid, policy, &param) == 0;
}

// The thread's scheduling and I/O priority, or nothing once it has ended.
std::optional<ThreadState> readState(pid_t tid, uint64_t startTime)
{
    ThreadState s;
    s.tid = tid;
    s.startTime = startTime;
    s.policy = sched_getscheduler(tid);
    if (s.policy < 0)
        return std::nullopt;
    sched_param param {};
    if (sched_getparam(tid, &param) != 0)
        return std::nullopt;
    s.rtPriority = param.sched_priority;
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
    if (nice == -1 && errno != 0)
        return std::nullopt;
    s.nice = nice;
    s.ioprio = ioprioGet(tid);
    if (s.ioprio < 0)
        return std::nullopt;
    return s;
}

// Whether the thread is still the one first seen: its tid lies in the process's task folder with the
// same start time.
bool sameThread(const ProcFs::ProcessDir& dir, pid_t tid, uint64_t startTime)
{
    const auto st = dir.threadStat(tid);
    return st && st->startTime == startTime;
}

// The process's folder, once it is known to hold the process named; nothing when it is gone.
std::optional<ProcFs::ProcessDir> openProcess(const RunningApps::ProcessID& process, std::optional<ProcFs::Stat>& stat)
{
    auto dir = ProcFs::ProcessDir::open(process.pid);
    if (!dir)
        return std::nullopt;
    stat = dir->stat();
    if (!stat || stat->startTime != process.startTime || stat->state == 'Z' || stat->state == 'X')
        return std::nullopt;
    return dir;
}

// Sets one thread's scheduling and I/O priority; true when the thread took both or has ended.
bool apply(pid_t tid, int policy, int rtPriority, int ioprio)
{
    if (!setScheduling(tid, policy, rtPriority))
        return errno == ESRCH;
    if (ioprioSet(tid, ioprio) != 0)
        return errno == ESRCH;
    return true;
}

void putBack(const ThreadState& s) { apply(s.tid, s.policy, s.rtPriority, s.ioprio); }

// Both the real and the effective user are `owner`'s.
bool ownedBy(const ProcFs::ProcessDir& dir, uid_t owner)
{
    const auto status = dir.status();
    return status && status->realUid == owner && status->effectiveUid == owner;
}

bool hasCapability(const __user_cap_data_struct (&data)[2], int cap)
{
    return (data[cap / 32].effective & (1u << (cap % 32))) != 0;
}

}  // namespace

Privileges current()
{
    __user_cap_header_struct header {};
    header.version = _LINUX_CAPABILITY_VERSION_3;
    header.pid = 0;
    __user_cap_data_struct data[2] {};
    if (syscall(SYS_capget, &header, data) != 0)
        return {};
    return Privileges {hasCapability(data, CAP_SYS_NICE), hasCapability(data, CAP_SYS_ADMIN)};
}

bool canUndo(const std::vector<ThreadState>& threads, std::optional<uint64_t> niceLimit, const Privileges& privileges)
{
    const uint64_t limit = niceLimit.value_or(0);
    for (const ThreadState& t : threads) {
        const int policy = basePolicy(t.policy);
        if (policy == SCHED_DEADLINE)
            return false;
        if (privileges.sysNice)
            continue;
        if (policy == SCHED_FIFO || policy == SCHED_RR)
            return false;
        if (ioprioClass(t.ioprio) == kIoprioClassRealTime && !privileges.sysAdmin)
            return false;
        // The kernel lets a thread leave SCHED_IDLE for a normal class only while 20 - nice fits in
        // the target's RLIMIT_NICE. A thread already idle goes back to idle, which needs nothing.
        if (policy != SCHED_IDLE && static_cast<uint64_t>(20 - std::clamp(t.nice, -20, 19)) > limit)
            return false;
    }
    return true;
}

bool canHoldOwnProcesses(const Privileges& privileges, std::optional<uint64_t> niceLimit)
{
    ThreadState usual;
    usual.policy = SCHED_OTHER;
    return canUndo({usual}, niceLimit, privileges);
}

bool canHoldOwnProcesses()
{
    rlimit limit {};
    std::optional<uint64_t> nice;
    if (getrlimit(RLIMIT_NICE, &limit) == 0)
        nice = limit.rlim_cur == RLIM_INFINITY ? UINT64_MAX : static_cast<uint64_t>(limit.rlim_cur);
    return canHoldOwnProcesses(current(), nice);
}

HoldResult background(const RunningApps::ProcessID& process) { return background(process, current()); }

HoldResult background(const RunningApps::ProcessID& process, const Privileges& privileges)
{
    return background(process, privileges, geteuid(), {});
}

HoldResult background(const RunningApps::ProcessID& process, const Privileges& privileges, uid_t owner,
                      const std::function<bool(const Hold&)>& beforeChange)
{
    HoldResult result;
    if (process.pid <= 1) {
        result.outcome = Outcome::refused;
        return result;
    }
    std::optional<ProcFs::Stat> stat;
    const auto dir = openProcess(process, stat);
    if (!dir) {
        result.outcome = Outcome::gone;
        return result;
    }
    if (stat->isKernelThread() || stat->ppid == 2 || !ownedBy(*dir, owner)) {
        result.outcome = Outcome::refused;
        return result;
    }

    std::vector<ThreadState> earlier;
    for (const pid_t tid : dir->threads()) {
        const auto st = dir->threadStat(tid);
        if (!st)
            continue;  // ended while listing
        if (auto s = readState(tid, st->startTime); s && sameThread(*dir, tid, st->startTime))
            earlier.push_back(*s);
    }
    if (earlier.empty()) {
        result.outcome = Outcome::gone;
        return result;
    }
    // Nothing is changed that this user could not change back: on Linux an ordinary user cannot take a
    // thread out of SCHED_IDLE unless RLIMIT_NICE allows it.
    if (!canUndo(earlier, dir->softLimit("Max nice priority"), privileges)) {
        result.outcome = Outcome::refused;
        return result;
    }

    Hold hold {process, std::move(earlier)};
    if (beforeChange && !beforeChange(hold)) {
        result.outcome = Outcome::failed;
        return result;
    }

    std::vector<ThreadState> changed;
    for (const ThreadState& s : hold.earlier) {
        // Checked again right before the change: a thread that ended in between keeps its number only
        // until the kernel hands it out again, and that one must not be touched.
        if (!sameThread(*dir, s.tid, s.startTime))
            continue;
        const int idle = SCHED_IDLE | (s.policy & SCHED_RESET_ON_FORK);
        if (!apply(s.tid, idle, 0, kIoprioIdle)) {
            putBack(s);
            for (const ThreadState& c : changed)
                putBack(c);
            result.outcome = Outcome::failed;
            return result;
        }
        changed.push_back(s);
    }
    if (!dir->stat()) {
        // Ended during the change: nothing is left to hold.
        result.outcome = Outcome::gone;
        return result;
    }
    // A process that became another user's while it was changed could not be let go by that user.
    if (!ownedBy(*dir, owner)) {
        for (const ThreadState& c : changed)
            putBack(c);
        result.outcome = Outcome::refused;
        return result;
    }
    result.outcome = Outcome::done;
    result.hold = std::move(hold);
    return result;
}

Outcome restore(const Hold& hold)
{
    std::optional<ProcFs::Stat> stat;
    const auto dir = openProcess(hold.process, stat);
    if (!dir)
        return Outcome::gone;
    // Threads started during the hold inherited the background class; they return to what the main
    // thread had.
    ThreadState fallback;
    fallback.policy = SCHED_OTHER;
    for (const ThreadState& s : hold.earlier)
        if (s.tid == hold.process.pid)
            fallback = s;

    bool allDone = true;
    for (const pid_t tid : dir->threads()) {
        const auto st = dir->threadStat(tid);
        if (!st)
            continue;
        const auto known = std::find_if(hold.earlier.begin(), hold.earlier.end(), [&](const ThreadState& s) {
            return s.tid == tid && s.startTime == st->startTime;
        });
        const ThreadState& target = known != hold.earlier.end() ? *known : fallback;
        if (!apply(tid, target.policy, target.rtPriority, target.ioprio))
            allDone = false;
    }
    return allDone ? Outcome::done : Outcome::failed;
}

std::optional<ThreadState> read(pid_t tid)
{
    if (tid <= 0)
        return std::nullopt;
    return readState(tid, 0);
}

bool isOwnedBy(const RunningApps::ProcessID& process, uid_t owner)
{
    std::optional<ProcFs::Stat> stat;
    const auto dir = process.pid > 0 ? openProcess(process, stat) : std::nullopt;
    return dir && ownedBy(*dir, owner);
}

bool isAlive(const RunningApps::ProcessID& process)
{
    std::optional<ProcFs::Stat> stat;
    return process.pid > 0 && openProcess(process, stat).has_value();
}

// The emergency copy. Two tables, so a handler that interrupts a publication reads the complete one.
namespace {

struct FlatThread {
    pid_t tid;
    uint64_t startTime;
    int policy;
    int rtPriority;
    int ioprio;
};

struct FlatHold {
    pid_t pid;
    uint64_t startTime;
    FlatThread main;
    size_t count;
    FlatThread threads[kEmergencyThreads];
};

struct FlatTable {
    size_t count;
    FlatHold holds[kEmergencyProcesses];
};

FlatTable g_tables[2];
std::atomic<int> g_published {-1};
std::atomic<bool> g_released {false};

FlatThread flat(const ThreadState& s) { return FlatThread {s.tid, s.startTime, s.policy, s.rtPriority, s.ioprio}; }

// Writes the decimal digits of `value` and a terminating zero at `out`; returns the end.
char* putDecimal(char* out, uint64_t value)
{
    char digits[24];
    size_t n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n > 0)
        *out++ = digits[--n];
    *out = '\0';
    return out;
}

char* putText(char* out, const char* text)
{
    while (*text)
        *out++ = *text++;
    *out = '\0';
    return out;
}

// The start time and state of a stat file, read with nothing but open and read.
bool readStartTime(int dirFd, const char* leaf, uint64_t& startTime, char& state)
{
    const int fd = openat(dirFd, leaf, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    char buf[2048];
    size_t size = 0;
    while (size < sizeof buf) {
        const ssize_t n = ::read(fd, buf + size, sizeof buf - size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        size += static_cast<size_t>(n);
    }
    close(fd);
    // The name in parentheses may hold anything, so the fields start after the last ')'.
    size_t at = size;
    while (at > 0 && buf[at - 1] != ')')
        --at;
    if (at == 0 || at + 1 >= size)
        return false;
    // `at` is on the space after ')', which starts field 3 (the state).
    int field = 2;
    while (at < size && field < 22) {
        if (buf[at] == ' ') {
            ++field;
            if (field == 3 && at + 1 < size)
                state = buf[at + 1];
        }
        ++at;
    }
    if (field != 22)
        return false;
    uint64_t value = 0;
    bool any = false;
    while (at < size && buf[at] >= '0' && buf[at] <= '9') {
        value = value * 10 + static_cast<uint64_t>(buf[at] - '0');
        any = true;
        ++at;
    }
    startTime = value;
    return any;
}

struct LinuxDirent64 {
    uint64_t d_ino;
    int64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[1];
};

void releaseFlat(const FlatHold& hold)
{
    char path[64];
    char* end = putText(path, "/proc/");
    end = putDecimal(end, static_cast<uint64_t>(hold.pid));
    const int processFd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (processFd < 0)
        return;
    uint64_t startTime = 0;
    char state = '?';
    if (!readStartTime(processFd, "stat", startTime, state) || startTime != hold.startTime || state == 'Z'
        || state == 'X') {
        close(processFd);
        return;
    }
    const int taskFd = openat(processFd, "task", O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    close(processFd);
    if (taskFd < 0)
        return;
    alignas(8) char entries[4096];
    for (;;) {
        const long n = syscall(SYS_getdents64, taskFd, entries, sizeof entries);
        if (n <= 0)
            break;
        for (long at = 0; at < n;) {
            const auto* e = reinterpret_cast<const LinuxDirent64*>(entries + at);
            at += e->d_reclen;
            uint64_t tid = 0;
            const char* c = e->d_name;
            if (*c < '0' || *c > '9')
                continue;
            for (; *c >= '0' && *c <= '9'; ++c)
                tid = tid * 10 + static_cast<uint64_t>(*c - '0');
            char leaf[48];
            putText(putDecimal(leaf, tid), "/stat");
            uint64_t threadStart = 0;
            char threadState = '?';
            if (!readStartTime(taskFd, leaf, threadStart, threadState))
                continue;
            const FlatThread* target = &hold.main;
            for (size_t i = 0; i < hold.count; ++i)
                if (static_cast<uint64_t>(hold.threads[i].tid) == tid && hold.threads[i].startTime == threadStart)
                    target = &hold.threads[i];
            apply(static_cast<pid_t>(tid), target->policy, target->rtPriority, target->ioprio);
        }
    }
    close(taskFd);
}

}  // namespace

void publishForEmergency(const std::vector<Hold>& holds)
{
    const int next = g_published.load(std::memory_order_acquire) == 0 ? 1 : 0;
    FlatTable& table = g_tables[next];
    table.count = 0;
    for (const Hold& h : holds) {
        if (table.count == kEmergencyProcesses)
            break;
        FlatHold& f = table.holds[table.count++];
        f.pid = h.process.pid;
        f.startTime = h.process.startTime;
        f.main = FlatThread {h.process.pid, 0, SCHED_OTHER, 0, 0};
        f.count = 0;
        for (const ThreadState& s : h.earlier) {
            if (s.tid == h.process.pid)
                f.main = flat(s);
            if (f.count < kEmergencyThreads)
                f.threads[f.count++] = flat(s);
        }
    }
    g_released.store(false, std::memory_order_release);
    g_published.store(next, std::memory_order_release);
}

void releaseInEmergency()
{
    const int saved = errno;
    const int index = g_published.load(std::memory_order_acquire);
    if (index >= 0 && !g_released.exchange(true)) {
        const FlatTable& table = g_tables[index];
        for (size_t i = 0; i < table.count; ++i)
            releaseFlat(table.holds[i]);
    }
    errno = saved;
}

}  // namespace ThreadPriority
