// Holds outlive no run of the program: a program holding a process through the heat guard is killed,
// crashes or ends itself, and the process comes back, at once or at the next start.

#include "TestEnv.h"
#include "platform/FileIO.h"
#include "platform/HoldRecord.h"
#include "platform/ProcFs.h"
#include "platform/RunningApps.h"
#include "platform/ThreadPriority.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <optional>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

constexpr int kIoprioClassShift = 13;
constexpr int kClassIdle = 3;

// How long any one wait for a child may take: far beyond what a loaded machine needs, so it only turns a
// child that hangs into a failure saying where, instead of a test that runs until it is killed.
constexpr int kPatienceSeconds = 60;

// Whether the descriptor has something to read (or its other end closed) within the patience.
bool readable(int fd)
{
    pollfd p {fd, POLLIN, 0};
    int ready;
    do
        ready = poll(&p, 1, kPatienceSeconds * 1000);
    while (ready < 0 && errno == EINTR);
    return ready > 0;
}

void* waitForever(void*)
{
    for (;;)
        pause();
    return nullptr;
}

// A forked process with two more threads, to be held; killed and reaped when the test is done.
class Target {
public:
    Target()
    {
        int ready[2];
        if (pipe2(ready, O_CLOEXEC) != 0)
            return;
        const pid_t parent = getpid();
        m_pid = fork();
        if (m_pid == 0) {
            // Ended with the test program even when that is killed, so no target outlives it.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent)
                _exit(1);
            pthread_t t;
            pthread_create(&t, nullptr, waitForever, nullptr);
            pthread_create(&t, nullptr, waitForever, nullptr);
            (void)!write(ready[1], "r", 1);
            for (;;)
                pause();
        }
        close(ready[1]);
        char c;
        if (m_pid > 0 && readable(ready[0]) && read(ready[0], &c, 1) == 1)
            m_id = {m_pid, RunningApps::startTime(m_pid).value_or(0)};
        close(ready[0]);
    }
    ~Target()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    const RunningApps::ProcessID& id() const { return m_id; }

    // How many of its threads are in the background class, and how many there are.
    std::pair<size_t, size_t> background() const
    {
        size_t idle = 0, all = 0;
        if (const auto dir = ProcFs::ProcessDir::open(m_pid))
            for (const pid_t tid : dir->threads()) {
                ++all;
                const int io = static_cast<int>(syscall(SYS_ioprio_get, 1, tid));
                if (sched_getscheduler(tid) == SCHED_IDLE && (io >> kIoprioClassShift) == kClassIdle)
                    ++idle;
            }
        return {idle, all};
    }
    bool held() const
    {
        const auto [idle, all] = background();
        return all >= 3 && idle == all;
    }
    bool free() const
    {
        const auto [idle, all] = background();
        return all >= 3 && idle == 0;
    }

private:
    pid_t m_pid = -1;
    RunningApps::ProcessID m_id;
};

// What the process does with the signal now, from its status: "caught", "ignored" or "default".
std::string disposition(pid_t pid, int signo)
{
    const auto status = FileIO::readFile("/proc/" + std::to_string(pid) + "/status");
    if (!status)
        return "unknown (no status)";
    const auto has = [&](const std::string& field) {
        const size_t at = status->find("\n" + field + ":\t");
        if (at == std::string::npos)
            return false;
        const uint64_t mask = std::strtoull(status->c_str() + at + field.size() + 3, nullptr, 16);
        return ((mask >> (signo - 1)) & 1) != 0;
    };
    return has("SigCgt") ? "caught" : has("SigIgn") ? "ignored" : "default";
}

// The holder program, its output in a pipe; killed and reaped when the test is done. It starts with every
// signal at its default action and none blocked, whatever the test program was started with (a shell
// starts a program it runs in the background with SIGINT and SIGQUIT ignored), but for the signals it is
// asked to start ignoring, as a parent program may have it.
class Holder {
public:
    Holder(const std::vector<std::string>& args, const std::string& runtime, const std::vector<int>& startIgnored = {})
    {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            if (std::string_view(*e).substr(0, 16) != "XDG_RUNTIME_DIR=")
                env.emplace_back(*e);
        env.push_back("XDG_RUNTIME_DIR=" + runtime);
        std::vector<std::string> argv {TestEnv::binaryFolder() + "/tidelark-test-holder"};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> cargv, cenv;
        for (auto& a : argv)
            cargv.push_back(a.data());
        cargv.push_back(nullptr);
        for (auto& e : env)
            cenv.push_back(e.data());
        cenv.push_back(nullptr);
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        // An ignored signal stays ignored across exec; only those set to default are reset.
        sigset_t reset, none;
        sigfillset(&reset);
        sigemptyset(&none);
        std::vector<std::pair<int, struct sigaction>> restore;
        for (const int signo : startIgnored) {
            struct sigaction ignore {}, before {};
            ignore.sa_handler = SIG_IGN;
            if (sigaction(signo, &ignore, &before) == 0)
                restore.emplace_back(signo, before);
            sigdelset(&reset, signo);
        }
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
        posix_spawnattr_setsigdefault(&attributes, &reset);
        posix_spawnattr_setsigmask(&attributes, &none);
        if (posix_spawn(&m_pid, cargv[0], &actions, &attributes, cargv.data(), cenv.data()) != 0)
            m_pid = -1;
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        for (const auto& [signo, before] : restore)
            sigaction(signo, &before, nullptr);
        close(out[1]);
        m_out = out[0];
        if (m_pid > 0)
            m_pidfd = static_cast<int>(syscall(SYS_pidfd_open, m_pid, 0));
    }
    ~Holder()
    {
        if (m_pid > 0 && !m_reaped) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_out >= 0)
            close(m_out);
        if (m_pidfd >= 0)
            close(m_pidfd);
    }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

    // The first line it prints; what it printed so far and a note when no whole line came in time.
    std::string line()
    {
        std::string text;
        char c;
        for (;;) {
            if (!readable(m_out))
                return text + "[no whole line within " + std::to_string(kPatienceSeconds) + " s]";
            if (read(m_out, &c, 1) != 1 || c == '\n')
                return text;
            text += c;
        }
    }
    pid_t pid() const { return m_pid; }
    // The wait status once it ended; none when it still ran after the patience, and then it is killed
    // (and why() says what it did with `signo` then).
    std::optional<int> wait(int signo = 0)
    {
        if (m_pid <= 0 || m_reaped)
            return std::nullopt;
        // Without a pidfd (a kernel before 5.3) it waits as long as it takes.
        if (m_pidfd >= 0 && !readable(m_pidfd)) {
            m_why = "still ran after " + std::to_string(kPatienceSeconds) + " s";
            if (signo)
                m_why += ", its action for signal " + std::to_string(signo) + ": " + disposition(m_pid, signo);
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
            m_reaped = true;
            return std::nullopt;
        }
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_reaped = true;
        return status;
    }
    // Why the last wait gave nothing.
    const std::string& why() const { return m_why; }

private:
    pid_t m_pid = -1;
    int m_out = -1;
    std::string m_why;
    int m_pidfd = -1;
    bool m_reaped = false;
};

std::string runtimeFolder()
{
    const std::string folder = TestEnv::makeFolder("runtime");
    chmod(folder.c_str(), 0700);
    return folder;
}

std::vector<std::string> records(const std::string& runtime)
{
    return FileIO::listFolder(runtime + "/tidelark-holds").value_or(std::vector<std::string> {});
}

std::string startOf(const Target& t) { return std::to_string(t.id().startTime); }

bool needsPrivileges()
{
    // Putting a process back from the background needs CAP_SYS_NICE or a high RLIMIT_NICE.
    return !ThreadPriority::current().sysNice;
}

TEST(HeatGuardSurvival, EveryEndingSignalLetsTheHeldGo)
{
    if (needsPrivileges())
        GTEST_SKIP() << "needs CAP_SYS_NICE to hold and put back";
    std::vector<int> signals {SIGUSR1, SIGUSR2, SIGQUIT, SIGALRM, SIGPIPE, SIGABRT, SIGILL, SIGXCPU, SIGPROF, SIGVTALRM};
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // The sanitizers keep these for their own reports.
    signals.insert(signals.end(), {SIGSEGV, SIGBUS, SIGFPE});
#endif
    signals.push_back(SIGRTMIN + 3);
    for (const int signo : signals) {
        const std::string runtime = runtimeFolder();
        Target target;
        ASSERT_GT(target.id().startTime, 0u) << "the target never said it was ready";
        Holder holder({"hold", std::to_string(target.id().pid), startOf(target)}, runtime);
        ASSERT_EQ(holder.line(), "held") << signo;
        EXPECT_TRUE(target.held()) << signo;
        ASSERT_EQ(kill(holder.pid(), signo), 0);
        const auto status = holder.wait(signo);
        ASSERT_TRUE(status) << "signal " << signo << " did not end the holder: it " << holder.why();
        // It still ends by that signal, as it would have.
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == signo) << signo << " " << *status;
        EXPECT_TRUE(target.free()) << "signal " << signo;
        // The record it left is cleared by the next start, which finds nothing more to do.
        Holder next({"release"}, runtime);
        next.line();
        ASSERT_TRUE(next.wait()) << "the next start after signal " << signo << " " << next.why();
        EXPECT_TRUE(records(runtime).empty()) << signo;
        EXPECT_TRUE(target.free()) << signo;
    }
}

TEST(HeatGuardSurvival, ASignalItWasStartedIgnoringStaysIgnored)
{
    if (needsPrivileges())
        GTEST_SKIP() << "needs CAP_SYS_NICE to hold and put back";
    // Only signals that would have ended the program are taken for the last step; one it was started
    // ignoring goes on being ignored. SIGALRM, sent after it, still ends it; having the higher number, it
    // is never delivered first when both wait, so a holder that took the ignored one ends by that.
    const struct {
        const char* startedBy;
        int signal;
    } cases[] = {
        {"a shell, as a background job", SIGQUIT},
        {"a parent that ignores broken pipes", SIGPIPE},
    };
    for (const auto& c : cases) {
        const std::string runtime = runtimeFolder();
        Target target;
        ASSERT_GT(target.id().startTime, 0u) << "the target never said it was ready";
        Holder holder({"hold", std::to_string(target.id().pid), startOf(target)}, runtime, {c.signal});
        ASSERT_EQ(holder.line(), "held") << c.startedBy;
        ASSERT_EQ(kill(holder.pid(), c.signal), 0);
        ASSERT_EQ(kill(holder.pid(), SIGALRM), 0);
        const auto status = holder.wait(SIGALRM);
        ASSERT_TRUE(status) << c.startedBy << ": the holder " << holder.why();
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGALRM) << c.startedBy << " " << *status;
        EXPECT_TRUE(target.free()) << c.startedBy;
    }
}

TEST(HeatGuardSurvival, EndingItselfLetsTheHeldGo)
{
    if (needsPrivileges())
        GTEST_SKIP() << "needs CAP_SYS_NICE to hold and put back";
    const struct {
        const char* how;
        int signal;  // 0: exits with status 1
    } cases[] = {
        {"exit", 0},    // as Qt ends the program when the X server's connection breaks
        {"abort", SIGABRT},  // as a fatal message does (the Wayland connection breaking)
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        {"crash", SIGSEGV},
#endif
    };
    for (const auto& c : cases) {
        const std::string runtime = runtimeFolder();
        Target target;
        Holder holder({"hold", std::to_string(target.id().pid), startOf(target), c.how}, runtime);
        ASSERT_EQ(holder.line(), "held") << c.how;
        const auto status = holder.wait();
        ASSERT_TRUE(status) << c.how << ": the holder " << holder.why();
        if (c.signal)
            EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == c.signal) << c.how << " " << *status;
        else
            EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << c.how << " " << *status;
        EXPECT_TRUE(target.free()) << c.how;
    }
}

TEST(HeatGuardSurvival, AfterSigkillTheNextStartLetsGo)
{
    if (needsPrivileges())
        GTEST_SKIP() << "needs CAP_SYS_NICE to hold and put back";
    const std::string runtime = runtimeFolder();
    Target target;
    Holder holder({"hold", std::to_string(target.id().pid), startOf(target)}, runtime);
    ASSERT_EQ(holder.line(), "held");
    ASSERT_EQ(records(runtime).size(), 1u);

    // A second run while the first still holds leaves its holds alone.
    {
        Holder other({"release"}, runtime);
        EXPECT_EQ(other.line(), "0");
        EXPECT_TRUE(other.wait()) << "the second run " << other.why();
    }
    EXPECT_TRUE(target.held());
    EXPECT_EQ(records(runtime).size(), 1u);

    ASSERT_EQ(kill(holder.pid(), SIGKILL), 0);
    ASSERT_TRUE(holder.wait()) << "the holder " << holder.why();
    EXPECT_TRUE(target.held());  // nothing could run

    Holder next({"release"}, runtime);
    EXPECT_EQ(next.line(), "1");
    EXPECT_TRUE(next.wait()) << "the next start " << next.why();
    EXPECT_TRUE(target.free());
    EXPECT_TRUE(records(runtime).empty());
}

TEST(HeatGuardSurvival, AProcessThatIsNoLongerThisUsersIsNotHeld)
{
    if (geteuid() != 0 || needsPrivileges())
        GTEST_SKIP() << "needs root to start a process that becomes another user's";
    // Listed as root's, then it takes another user's identity before the hold.
    int go[2], ready[2];
    ASSERT_EQ(pipe2(go, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
    const pid_t child = fork();
    if (child == 0) {
        char c;
        if (read(go[0], &c, 1) != 1 || setgid(TestEnv::kNobody) != 0 || setuid(TestEnv::kNobody) != 0)
            _exit(1);
        (void)!write(ready[1], "r", 1);
        for (;;)
            pause();
    }
    close(go[0]);
    close(ready[1]);
    struct Reaper {
        pid_t pid;
        ~Reaper()
        {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    } reaper {child};
    const RunningApps::ProcessID id {child, RunningApps::startTime(child).value_or(0)};
    ASSERT_GT(id.startTime, 0u);
    EXPECT_TRUE(ThreadPriority::isOwnedBy(id, 0));
    ASSERT_EQ(write(go[1], "g", 1), 1);
    char c;
    ASSERT_TRUE(readable(ready[0])) << "the child never took the other user's identity";
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    EXPECT_FALSE(ThreadPriority::isOwnedBy(id, 0));
    EXPECT_FALSE(ThreadPriority::isOwnedBy({child, id.startTime + 1}, TestEnv::kNobody));
    close(go[1]);
    close(ready[0]);

    EXPECT_EQ(ThreadPriority::background(id).outcome, ThreadPriority::Outcome::refused);
    EXPECT_EQ(sched_getscheduler(child), SCHED_OTHER);
    const std::string runtime = runtimeFolder();
    Holder holder({"hold", std::to_string(child), std::to_string(id.startTime)}, runtime);
    EXPECT_EQ(holder.line(), "refused");
    EXPECT_EQ(sched_getscheduler(child), SCHED_OTHER);
    EXPECT_TRUE(records(runtime).empty());
}

TEST(HeatGuardSurvival, TheRecord)
{
    ThreadPriority::Hold hold;
    hold.process = {4242, 777};
    ThreadPriority::ThreadState t;
    t.tid = 4242;
    t.startTime = 777;
    t.policy = SCHED_BATCH;
    t.nice = 5;
    t.ioprio = (2 << kIoprioClassShift) | 4;
    hold.earlier = {t, t};
    hold.earlier[1].tid = 4243;
    hold.earlier[1].startTime = 780;
    const std::string text = HoldRecord::format("boot-a", {hold});
    const auto back = HoldRecord::parse(text, "boot-a");
    ASSERT_TRUE(back);
    ASSERT_EQ(back->size(), 1u);
    EXPECT_EQ((*back)[0].process, hold.process);
    EXPECT_EQ((*back)[0].earlier, hold.earlier);

    const struct {
        const char* what;
        std::string text;
    } refused[] = {
        {"another boot", text},
        {"not a record", "hello\nboot boot-b\n"},
        {"a thread before any process", "tidelark holds 1\nboot boot-b\nthread 1 2 0 0 0 0\n"},
        {"PID 1", "tidelark holds 1\nboot boot-b\nprocess 1 5\n"},
        {"a number out of range", "tidelark holds 1\nboot boot-b\nprocess 99999999999 5\n"},
        {"a line of something else", "tidelark holds 1\nboot boot-b\nprocess 10 5\nrm -rf /\n"},
    };
    for (const auto& c : refused)
        EXPECT_FALSE(HoldRecord::parse(c.text, "boot-b")) << c.what;
    EXPECT_TRUE(HoldRecord::parse("tidelark holds 1\nboot boot-b\n", "boot-b"));
    EXPECT_FALSE(HoldRecord::parse("tidelark holds 1\nboot \n", ""));
}

TEST(HeatGuardSurvival, TheRecordsFolderIsPrivate)
{
    const RunningApps::ProcessID self {getpid(), RunningApps::startTime(getpid()).value_or(0)};
    const std::string open = TestEnv::makeFolder("runtime-open");
    chmod(open.c_str(), 0777);
    EXPECT_FALSE(HoldRecord::open(open, self, "b"));
    const std::string group = TestEnv::makeFolder("runtime-group");
    chmod(group.c_str(), 0770);
    EXPECT_FALSE(HoldRecord::open(group, self, "b"));
    // A folder of another user's, or a link put where the records go.
    if (geteuid() == 0) {
        const std::string theirs = TestEnv::makeFolder("runtime-theirs");
        chmod(theirs.c_str(), 0700);
        ASSERT_EQ(chown(theirs.c_str(), TestEnv::kNobody, TestEnv::kNobody), 0);
        EXPECT_FALSE(HoldRecord::open(theirs, self, "b"));
    }
    const std::string linked = runtimeFolder();
    const std::string elsewhere = TestEnv::makeFolder("elsewhere");
    chmod(elsewhere.c_str(), 0700);
    ASSERT_EQ(symlink(elsewhere.c_str(), (linked + "/tidelark-holds").c_str()), 0);
    EXPECT_FALSE(HoldRecord::open(linked, self, "b"));
    EXPECT_FALSE(HoldRecord::open(runtimeFolder(), self, ""));

    const std::string good = runtimeFolder();
    auto record = HoldRecord::open(good, self, "b");
    ASSERT_TRUE(record);
    struct stat st {};
    ASSERT_EQ(stat((good + "/tidelark-holds").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ThreadPriority::Hold hold;
    hold.process = {12345, 1};
    EXPECT_TRUE(record->write({hold}));
    EXPECT_EQ(records(good), (std::vector<std::string> {HoldRecord::fileName(self)}));
    // This run's own record is never taken for a dead run's.
    EXPECT_EQ(record->releaseLeftovers(), 0);
    EXPECT_EQ(records(good).size(), 1u);
    EXPECT_TRUE(record->write({}));
    EXPECT_TRUE(records(good).empty());
}

TEST(HeatGuardSurvival, ADeadRunsRecordOfAnotherProcessChangesNothing)
{
    if (needsPrivileges())
        GTEST_SKIP() << "needs CAP_SYS_NICE to hold and put back";
    Target target;
    const auto held = ThreadPriority::background(target.id());
    ASSERT_EQ(held.outcome, ThreadPriority::Outcome::done);
    const std::string runtime = runtimeFolder();
    const RunningApps::ProcessID self {getpid(), RunningApps::startTime(getpid()).value_or(0)};
    // Records of runs that ended: one naming the target by another start time, and one made in
    // another boot. Neither may touch it; both are cleared.
    const RunningApps::ProcessID deadRun {999999, 1}, deadRun2 {999998, 1};
    ThreadPriority::Hold stale = held.hold;
    stale.process.startTime += 1;
    ASSERT_TRUE(HoldRecord::open(runtime, deadRun, "this-boot")->write({stale}));
    ASSERT_TRUE(HoldRecord::open(runtime, deadRun2, "earlier-boot")->write({held.hold}));
    auto record = HoldRecord::open(runtime, self, "this-boot");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->releaseLeftovers(), 0);
    EXPECT_TRUE(target.held());
    EXPECT_TRUE(records(runtime).empty());
    EXPECT_EQ(ThreadPriority::restore(held.hold), ThreadPriority::Outcome::done);
}

}  // namespace
