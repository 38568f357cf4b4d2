// Holding real processes back and letting them go, read back from the kernel.

#include "TestEnv.h"
#include "platform/MonotonicClock.h"
#include "platform/ProcFs.h"
#include "platform/RunningApps.h"
#include "platform/SerialQueue.h"
#include "platform/ThreadPriority.h"
#include "thermal/HeatGuard.h"

#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using ThreadPriority::Outcome;

// Puts live forked processes into the idle CPU and I/O classes, lets them go again, and compares
// the state of every thread with what the kernel reports. Most tests fork a Child, take a map of
// its threads, call ThreadPriority or HeatGuard, and take the map again. The maps come from direct
// system calls, so a wrong answer from the tested code can't confirm itself. Tests that must put
// threads back are skipped without CAP_SYS_NICE, while the refusal for an ordinary user runs with
// privileges dropped. The last tests fork nothing and check the limit arithmetic and parsing on
// fixed values.
constexpr int kIoprioClassShift = 13;
constexpr int kClassBestEffort = 2;
constexpr int kClassIdle = 3;

// The 1 is IOPRIO_WHO_PROCESS, which addresses a single thread when given a thread id. The raw
// call is needed because glibc has no wrapper. A failure gives -1.
int ioprioOf(pid_t tid) { return static_cast<int>(syscall(SYS_ioprio_get, 1, tid)); }
// The class sits above the low 13 bits, which hold the level: (2 << 13) | 2 is 16386, and shifting
// it back gives 2. A failed read stays -1 and so matches no class.
int ioprioClassOf(pid_t tid) { return ioprioOf(tid) >> kIoprioClassShift; }

// What the kernel reports for one thread, read without the code under test.
struct Seen {
    // The raw kernel value, so SCHED_RESET_ON_FORK would show up here as an extra bit.
    int policy;
    int ioprio;
    bool operator==(const Seen&) const = default;
};

// Keyed by thread id, so comparing two maps also catches a thread that appeared or ended in
// between. The map is empty when the process can't be opened.
std::map<pid_t, Seen> seen(pid_t pid)
{
    std::map<pid_t, Seen> out;
    const auto dir = ProcFs::ProcessDir::open(pid);
    if (!dir)
        return out;
    for (const pid_t tid : dir->threads())
        out[tid] = Seen {sched_getscheduler(tid), ioprioOf(tid)};
    return out;
}

void* waitForever(void*)
{
    // pause() returns after a handled signal, so the loop keeps the thread in place.
    for (;;)
        pause();
    return nullptr;
}

// A forked child with some waiting threads. It starts another thread when asked, and ends when told.
class Child {
public:
    // Returns in the parent only once the child has reported that its threads exist, so a thread
    // list read afterwards is complete. If the pipes can't be made, m_pid stays -1 and end() has
    // nothing to do.
    explicit Child(int threads)
    {
        int cmd[2], ack[2];
        if (pipe2(cmd, O_CLOEXEC) != 0 || pipe2(ack, O_CLOEXEC) != 0)
            return;
        m_pid = fork();
        if (m_pid == 0) {
            // The child must drop its own copy of the write end. Otherwise its read below would
            // never see end-of-file when the parent closes the pipe, and end() would wait forever.
            close(cmd[1]);
            close(ack[0]);
            pthread_t t;
            for (int i = 0; i < threads; ++i)
                pthread_create(&t, nullptr, waitForever, nullptr);
            char c = 'r';
            (void)!write(ack[1], &c, 1);
            // Each 't' asks for one more thread. End-of-file or another byte ends the loop, and
            // with it the child.
            while (read(cmd[0], &c, 1) == 1 && c == 't') {
                pthread_create(&t, nullptr, waitForever, nullptr);
                (void)!write(ack[1], &c, 1);
            }
            // _exit ends the waiting threads too, and skips the exit handlers and buffered output
            // copied from the test program.
            _exit(0);
        }
        close(cmd[0]);
        // With the parent's copy closed, a child that dies before reporting gives end-of-file on
        // the read below instead of blocking it.
        close(ack[1]);
        m_cmd = cmd[1];
        m_ack = ack[0];
        char c;
        if (read(m_ack, &c, 1) != 1)
            return;
        // The start time tells this process from a later one under the same number. It becomes 0
        // when it can't be read.
        m_id = RunningApps::ProcessID {m_pid, RunningApps::startTime(m_pid).value_or(0)};
    }
    ~Child() { end(); }

    // The answer arrives after pthread_create has returned in the child, so the new thread can
    // already be found when this returns.
    void newThread()
    {
        char c = 't';
        ASSERT_EQ(write(m_cmd, &c, 1), 1);
        ASSERT_EQ(read(m_ack, &c, 1), 1);
    }

    void end()
    {
        if (m_pid <= 0)
            return;
        // Closing the command pipe is the signal to stop: the child's read returns 0. It must come
        // before waitpid, which would otherwise wait for a child that is still listening.
        close(m_cmd);
        close(m_ack);
        int status;
        // Reaping matters: an unreaped child stays in /proc as a zombie, and its number would
        // still look taken.
        waitpid(m_pid, &status, 0);
        // Makes a second call do nothing, so the destructor can follow an explicit end().
        m_pid = -1;
    }

    const RunningApps::ProcessID& id() const { return m_id; }

private:
    pid_t m_pid = -1;
    int m_cmd = -1;
    int m_ack = -1;
    RunningApps::ProcessID m_id;
};

std::vector<pid_t> tidsOf(pid_t pid)
{
    const auto dir = ProcFs::ProcessDir::open(pid);
    return dir ? dir->threads() : std::vector<pid_t> {};
}

TEST(HeatGuardHold, EveryThreadGoesToTheBackgroundAndComesBackAsItWas)
{
    if (!ThreadPriority::current().sysNice)
        GTEST_SKIP() << "needs CAP_SYS_NICE to put the threads back";
    Child child(3);
    ASSERT_GT(child.id().startTime, 0u);
    // The main thread and the three waiting ones, and whatever threads a sanitizer's runtime keeps.
    const std::vector<pid_t> tids = tidsOf(child.id().pid);
    // One main thread plus three started ones. This also makes the indexes 1 and 2 below valid.
    ASSERT_GE(tids.size(), 4u);
    // Threads that differ before the hold: one in the batch class, one with a chosen I/O priority.
    const sched_param none {};
    // SCHED_BATCH accepts only a static priority of 0, which the zeroed parameter gives.
    ASSERT_EQ(sched_setscheduler(tids[1], SCHED_BATCH, &none), 0);
    ASSERT_EQ(syscall(SYS_ioprio_set, 1, tids[2], (kClassBestEffort << kIoprioClassShift) | 2), 0);
    // Taken after the two changes, so the restore has to bring back these mixed states and not
    // just the defaults.
    const std::map<pid_t, Seen> before = seen(child.id().pid);

    const auto held = ThreadPriority::background(child.id());
    ASSERT_EQ(held.outcome, Outcome::done);
    EXPECT_EQ(held.hold.process, child.id());
    for (const auto& [tid, s] : seen(child.id().pid)) {
        EXPECT_EQ(s.policy, SCHED_IDLE) << tid;
        EXPECT_EQ(s.ioprio >> kIoprioClassShift, kClassIdle) << tid;
    }

    // A thread started during the hold inherits the background class and takes the main thread's
    // earlier state when let go.
    child.newThread();
    std::vector<pid_t> now = tidsOf(child.id().pid);
    // Removing the thread ids known before the hold leaves just the one started during it.
    std::erase_if(now, [&](pid_t tid) { return before.contains(tid); });
    ASSERT_EQ(now.size(), 1u);
    const pid_t newcomer = now.front();
    EXPECT_EQ(sched_getscheduler(newcomer), SCHED_IDLE);

    EXPECT_EQ(ThreadPriority::restore(held.hold), Outcome::done);
    std::map<pid_t, Seen> after = seen(child.id().pid);
    // The main thread's id equals the process id, so this looks up the main thread's earlier
    // state.
    EXPECT_EQ(after[newcomer], before.at(child.id().pid));
    // The newcomer has no entry in the earlier map and would make the comparison of whole maps
    // fail.
    after.erase(newcomer);
    EXPECT_EQ(after, before);
}

TEST(HeatGuardHold, AnotherProcessUnderTheSameNumberIsNeverChanged)
{
    if (!ThreadPriority::current().sysNice)
        GTEST_SKIP() << "needs CAP_SYS_NICE to put the threads back";
    Child child(1);
    const std::map<pid_t, Seen> before = seen(child.id().pid);

    // The number now names a process with another start time: neither held nor let go.
    const RunningApps::ProcessID other {child.id().pid, child.id().startTime + 1};
    EXPECT_EQ(ThreadPriority::background(other).outcome, Outcome::gone);
    EXPECT_EQ(seen(child.id().pid), before);

    const auto held = ThreadPriority::background(child.id());
    ASSERT_EQ(held.outcome, Outcome::done);
    // The process is now really held, so a restore that ignored the start time would show up as a
    // difference from this map.
    const std::map<pid_t, Seen> whileHeld = seen(child.id().pid);
    ThreadPriority::Hold stale = held.hold;
    stale.process = other;
    EXPECT_EQ(ThreadPriority::restore(stale), Outcome::gone);
    EXPECT_EQ(seen(child.id().pid), whileHeld);
    // The rejected attempt must not have used anything up: the genuine hold still restores every
    // thread.
    EXPECT_EQ(ThreadPriority::restore(held.hold), Outcome::done);
    EXPECT_EQ(seen(child.id().pid), before);

    // PID 1 and kernel threads are never held.
    EXPECT_EQ(ThreadPriority::background({1, RunningApps::startTime(1).value_or(0)}).outcome, Outcome::refused);
    // In a container, number 2 may be missing or belong to an ordinary process, so the check runs
    // only when it is a kernel thread.
    if (const auto kthreadd = ProcFs::stat(2); kthreadd && kthreadd->isKernelThread()) {
        EXPECT_EQ(ThreadPriority::background({2, kthreadd->startTime}).outcome, Outcome::refused);
    }
}

TEST(HeatGuardHold, AProcessThatEndedIsForgotten)
{
    if (!ThreadPriority::current().sysNice)
        GTEST_SKIP() << "needs CAP_SYS_NICE to put the threads back";
    Child child(2);
    const RunningApps::ProcessID id = child.id();
    const auto held = ThreadPriority::background(id);
    ASSERT_EQ(held.outcome, Outcome::done);
    EXPECT_TRUE(ThreadPriority::isAlive(id));
    // Waits until the child is reaped, so the checks below see a number that no longer names this
    // process.
    child.end();
    EXPECT_FALSE(ThreadPriority::isAlive(id));
    EXPECT_EQ(ThreadPriority::restore(held.hold), Outcome::gone);
    EXPECT_EQ(ThreadPriority::background(id).outcome, Outcome::gone);
}

TEST(HeatGuardHold, TheGuardHoldsAListedProcessAndLetsItGoAtQuit)
{
    if (!ThreadPriority::current().sysNice)
        GTEST_SKIP() << "needs CAP_SYS_NICE to put the threads back";
    Child child(2);
    const std::map<pid_t, Seen> before = seen(child.id().pid);
    auto clock = std::make_shared<FakeClock>();
    auto queue = std::make_shared<SerialQueue>("tidelark.heat");
    HeatGuard guard(clock, HeatGuard::systemBackend(clock), queue);

    // The candidate is the process id, a name, a CPU share of 50 and the start time that must
    // match the running process.
    EXPECT_TRUE(guard.hold({child.id().pid, "child", 50, child.id().startTime}));
    for (const auto& [tid, s] : seen(child.id().pid))
        EXPECT_EQ(s.policy, SCHED_IDLE) << tid;
    EXPECT_EQ(guard.heldNames(), (std::vector<std::string> {"child"}));
    // A stale candidate (its process gone, the number reused) is not held.
    EXPECT_FALSE(guard.hold({child.id().pid, "other", 50, child.id().startTime + 7}));
    EXPECT_EQ(guard.heldNames(), (std::vector<std::string> {"child"}));

    // The thread states are read right after this call, so the restore must be complete when it
    // returns.
    guard.releaseAllSync();
    EXPECT_FALSE(guard.isHolding());
    EXPECT_EQ(seen(child.id().pid), before);
}

TEST(HeatGuardHold, AnOrdinaryUserIsRefusedAHoldItCouldNotUndo)
{
    if (!TestEnv::canRunUnprivileged())
        GTEST_SKIP() << "cannot act as an ordinary user here";
    // The findings are joined into one string, which the test compares as a whole once the
    // unprivileged run is over.
    const auto result = TestEnv::runUnprivileged([] {
        std::string out;
        // The user's own process, with the usual RLIMIT_NICE of 0: it could never leave SCHED_IDLE
        // again at this user's hand.
        rlimit nice {};
        getrlimit(RLIMIT_NICE, &nice);
        // A limit of L lets a thread lower its nice value to 20 - L. From 20 on, nice 0 can be
        // reached again and a refusal would no longer be expected.
        if (nice.rlim_cur >= 20)
            return std::string("limit too high");
        const pid_t target = fork();
        if (target == 0) {
            for (;;)
                pause();
        }
        // Wait until it runs as a process of its own.
        RunningApps::ProcessID id {target, 0};
        // A bounded retry: the start time stays 0 until it can be read, and the loop gives up
        // after 1000 attempts.
        for (int i = 0; i < 1000 && id.startTime == 0; ++i)
            id.startTime = RunningApps::startTime(target).value_or(0);
        const auto privileges = ThreadPriority::current();
        out += privileges.sysNice ? "privileged " : "";
        const auto held = ThreadPriority::background(id);
        out += held.outcome == Outcome::refused ? "refused" : "not refused";
        // A refusal has to come before any change, so both the scheduling policy and the I/O class
        // are checked.
        out += sched_getscheduler(target) == SCHED_OTHER ? " other" : " changed";
        out += ioprioClassOf(target) != kClassIdle ? " io-kept" : " io-changed";

        auto clock = std::make_shared<FakeClock>();
        HeatGuard guard(clock, HeatGuard::systemBackend(clock), std::make_shared<SerialQueue>("tidelark.heat"));
        // The same refusal must come through the guard, which reports it as false.
        out += guard.hold({target, "target", 50, id.startTime}) ? " guard-held" : " guard-refused";
        out += sched_getscheduler(target) == SCHED_OTHER ? " other" : " changed";
        // The target only pauses and has no way to be told to stop, so it is killed and then
        // reaped.
        kill(target, SIGKILL);
        waitpid(target, nullptr, 0);
        return out;
    });
    ASSERT_TRUE(result.ran);
    EXPECT_EQ(result.output, "refused other io-kept guard-refused other");
}

TEST(HeatGuardHold, WhetherHoldingIsOfferedAtAll)
{
    const ThreadPriority::Privileges user {}, nice {true, false};
    EXPECT_FALSE(ThreadPriority::canHoldOwnProcesses(user, 0));
    EXPECT_FALSE(ThreadPriority::canHoldOwnProcesses(user, std::nullopt));
    // 19 reaches only nice 1, and 20 reaches nice 0, the ordinary value a held thread must return
    // to.
    EXPECT_FALSE(ThreadPriority::canHoldOwnProcesses(user, 19));
    EXPECT_TRUE(ThreadPriority::canHoldOwnProcesses(user, 20));
    EXPECT_TRUE(ThreadPriority::canHoldOwnProcesses(user, UINT64_MAX));
    EXPECT_TRUE(ThreadPriority::canHoldOwnProcesses(nice, 0));

    if (!TestEnv::canRunUnprivileged())
        GTEST_SKIP() << "cannot act as an ordinary user here";
    // An ordinary user with the usual limit of 0, as on a desktop: not offered.
    const auto result = TestEnv::runUnprivileged([] {
        // Lowering both limits needs no privilege, so this works whatever limit the user started
        // with.
        const rlimit none {0, 0};
        setrlimit(RLIMIT_NICE, &none);
        return std::string(ThreadPriority::canHoldOwnProcesses() ? "offered" : "not offered");
    });
    ASSERT_TRUE(result.ran);
    EXPECT_EQ(result.output, "not offered");
}

TEST(HeatGuardHold, TheNiceLimitOfAProcess)
{
    const std::string header = "Limit                     Soft Limit           Hard Limit           Units     \n";
    // A number or "unlimited" is accepted. A missing line, a missing value or a negative one gives
    // no limit, which differs from a limit of 0.
    const struct {
        std::string text;
        std::optional<uint64_t> limit;
    } cases[] = {
        {header + "Max nice priority         0                    0                    \n", 0},
        {header + "Max nice priority         20                   40                   \n", 20},
        {header + "Max nice priority         unlimited            unlimited            \n", UINT64_MAX},
        {header + "Max realtime priority     5                    5                    \n", std::nullopt},
        {header + "Max nice priority         -1                   0                    \n", std::nullopt},
        {header + "Max nice priority\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ProcFs::parseSoftLimit(c.text, "Max nice priority"), c.limit) << c.text;

    rlimit own {};
    ASSERT_EQ(getrlimit(RLIMIT_NICE, &own), 0);
    const auto self = ProcFs::ProcessDir::open(getpid());
    ASSERT_TRUE(self);
    // Checks the parser against the kernel's own text. An infinite limit is expected as
    // UINT64_MAX, the same value that "unlimited" gives above.
    EXPECT_EQ(self->softLimit("Max nice priority"),
              own.rlim_cur == RLIM_INFINITY ? UINT64_MAX : static_cast<uint64_t>(own.rlim_cur));
}

TEST(HeatGuardHold, WhatCanBeUndone)
{
    using ThreadPriority::ThreadState;
    // Defaults to nice 0 and no I/O priority set, so each case spells out only what matters to it.
    const auto thread = [](int policy, int nice = 0, int ioprio = 0) {
        ThreadState s;
        s.tid = 10;
        s.policy = policy;
        s.nice = nice;
        s.ioprio = ioprio;
        return s;
    };
    const ThreadPriority::Privileges user {}, nice {true, false}, admin {false, true};
    // Class 1 is the real-time I/O class, here with level 0: 1 << 13 is 8192.
    const int realTimeIo = 1 << kIoprioClassShift;
    // For ordinary policies the limit must be at least 20 - nice: nice 10 needs 10, nice 0 needs
    // 20 and nice -20 needs 40. A thread already idle needs nothing for its policy, but its I/O
    // class is still judged.
    const struct {
        const char* what;
        std::vector<ThreadState> threads;
        std::optional<uint64_t> limit;
        ThreadPriority::Privileges privileges;
        bool undoable;
    } cases[] = {
        {"an ordinary user with the usual limit", {thread(SCHED_OTHER)}, 0, user, false},
        {"an unknown limit counts as none", {thread(SCHED_OTHER)}, std::nullopt, user, false},
        {"a limit that allows nice 0", {thread(SCHED_OTHER)}, 20, user, true},
        {"a limit one short", {thread(SCHED_OTHER)}, 19, user, false},
        {"a niced thread needs less", {thread(SCHED_BATCH, 10)}, 10, user, true},
        {"a limit of unlimited", {thread(SCHED_OTHER, -20)}, UINT64_MAX, user, true},
        {"any one thread decides", {thread(SCHED_OTHER, 10), thread(SCHED_OTHER, 0)}, 10, user, false},
        {"a thread already idle comes back to idle", {thread(SCHED_IDLE)}, 0, user, true},
        {"with the reset-on-fork flag", {thread(SCHED_IDLE | SCHED_RESET_ON_FORK)}, 0, user, true},
        {"CAP_SYS_NICE", {thread(SCHED_OTHER)}, 0, nice, true},
        {"real-time scheduling needs the capability", {thread(SCHED_FIFO)}, UINT64_MAX, user, false},
        {"real-time with it", {thread(SCHED_RR)}, 0, nice, true},
        {"real-time I/O needs a capability", {thread(SCHED_IDLE, 0, realTimeIo)}, 0, user, false},
        {"CAP_SYS_ADMIN gives real-time I/O back", {thread(SCHED_IDLE, 0, realTimeIo)}, 0, admin, true},
        {"deadline scheduling is never restored", {thread(SCHED_DEADLINE)}, UINT64_MAX, nice, false},
        {"no threads", {}, 0, user, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ThreadPriority::canUndo(c.threads, c.limit, c.privileges), c.undoable) << c.what;
}

}  // namespace
