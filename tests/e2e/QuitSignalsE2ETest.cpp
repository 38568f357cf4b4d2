// The real program ends through its quit path on SIGTERM, SIGINT and SIGHUP, not killed by them.

#include "Spawn.h"
#include "TestEnv.h"
#include "platform/FileIO.h"
#include "platform/HoldRecord.h"
#include "platform/RunningApps.h"
#include "platform/ThreadPriority.h"

#include <algorithm>
#include <csignal>
#include <gtest/gtest.h>
#include <sched.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>

namespace {

// Whether the process catches the signal (its SigCgt mask in /proc/<pid>/status).
bool catches(pid_t pid, int signo)
{
    const auto status = FileIO::readFile("/proc/" + std::to_string(pid) + "/status");
    if (!status)
        return false;
    const size_t at = status->find("\nSigCgt:");
    if (at == std::string::npos)
        return false;
    std::istringstream in(status->substr(at + 8));
    std::string hex;
    in >> hex;
    const unsigned long long mask = std::stoull(hex, nullptr, 16);
    return (mask >> (signo - 1)) & 1;
}

TEST(QuitSignalsE2E, TidelarkQuitsNormallyOnEachSignal)
{
    for (const int signo : {SIGTERM, SIGINT, SIGHUP}) {
        // A runtime folder of its own, so no other copy in the session answers in its place.
        const std::string runtime = TestEnv::makeFolder("runtime");
        chmod(runtime.c_str(), 0700);
        Spawned app({TestEnv::binaryFolder() + "/Tidelark"},
                    {{"QT_QPA_PLATFORM", "offscreen"}, {"XDG_RUNTIME_DIR", runtime}});
        ASSERT_GT(app.pid(), 0);
        // Once the handlers are in place the signal goes to the quit path; before, it would kill.
        ASSERT_TRUE(eventually(60, [&] { return catches(app.pid(), SIGTERM) && catches(app.pid(), SIGINT) && catches(app.pid(), SIGHUP); }))
            << app.err();
        ASSERT_TRUE(app.signal(signo));
        const auto status = app.wait(60);
        ASSERT_TRUE(status.has_value()) << signo;
        EXPECT_EQ(*status, 0) << "signal " << signo << ": " << app.err();
    }
}

TEST(QuitSignalsE2E, TidelarkLetsGoWhatAKilledRunHeldAndCatchesEveryEndingSignal)
{
    if (!ThreadPriority::current().sysNice)
        GTEST_SKIP() << "needs CAP_SYS_NICE to hold and put back";
    const pid_t target = fork();
    if (target == 0) {
        for (;;)
            pause();
    }
    struct Reaper {
        pid_t pid;
        ~Reaper()
        {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    } reaper {target};
    RunningApps::ProcessID id {target, 0};
    ASSERT_TRUE(eventually(10, [&] { return (id.startTime = RunningApps::startTime(target).value_or(0)) != 0; }));
    const auto held = ThreadPriority::background(id);
    ASSERT_EQ(held.outcome, ThreadPriority::Outcome::done);
    ASSERT_EQ(sched_getscheduler(target), SCHED_IDLE);

    // The record a run killed while holding it left behind.
    const std::string runtime = TestEnv::makeFolder("runtime");
    chmod(runtime.c_str(), 0700);
    auto boot = FileIO::readFile("/proc/sys/kernel/random/boot_id").value_or("");
    while (!boot.empty() && boot.back() == '\n')
        boot.pop_back();
    auto record = HoldRecord::open(runtime, {999999, 1}, boot);
    ASSERT_TRUE(record);
    ASSERT_TRUE(record->write({held.hold}));

    Spawned app({TestEnv::binaryFolder() + "/Tidelark"}, {{"QT_QPA_PLATFORM", "offscreen"}, {"XDG_RUNTIME_DIR", runtime}});
    ASSERT_GT(app.pid(), 0);
    EXPECT_TRUE(eventually(60, [&] { return sched_getscheduler(target) == SCHED_OTHER; })) << app.err();
    EXPECT_TRUE(eventually(10, [&] {
        const auto left = FileIO::listFolder(runtime + "/tidelark-holds");
        return left && left->empty();
    }));

    // Ending signals besides the quit signals let its held processes go on the way out.
    std::vector<int> caught {SIGUSR1, SIGUSR2, SIGQUIT, SIGALRM, SIGABRT, SIGILL};
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    caught.insert(caught.end(), {SIGSEGV, SIGBUS, SIGFPE});
#endif
    // The quit signals are caught from the start; the ending signals once the heat guard is made, a moment
    // later.
    ASSERT_TRUE(eventually(60, [&] { return catches(app.pid(), SIGTERM); })) << app.err();
    (void)eventually(60, [&] {
        return std::all_of(caught.begin(), caught.end(), [&](int signo) { return catches(app.pid(), signo); });
    });
    for (const int signo : caught)
        EXPECT_TRUE(catches(app.pid(), signo)) << signo;
    ASSERT_TRUE(app.signal(SIGTERM));
    EXPECT_EQ(app.wait(60), std::optional<int>(0)) << app.err();
}

}  // namespace
