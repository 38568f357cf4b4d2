/*
 * Checks which bundle an executable path belongs to, what the lists of running applications
 * report, and which processes a handle agrees to signal. The process tests start real programs
 * through Fixtures, compare what RunningApps reports with the pid they were given, then end the
 * process and wait for that before looking again. A process is identified by its pid together with
 * its start time, which is what tells a recycled number from the original.
 */
#include "Fixtures.h"
#include "TestEnv.h"
#include "platform/RunningApps.h"

#include <algorithm>
#include <csignal>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

TEST(RunningApps, InnermostBundleOfAnExecutable)
{
    struct Case {
        const char* executable;
        std::optional<std::string> bundle;
    };
    // The bundle is the .app directly followed by Contents/MacOS with something inside it. In the
    // Helper case two .app folders enclose the program, but Foo.app is followed by
    // Contents/Frameworks, so Helper.app is the answer. The suffix matches in either letter case,
    // as Bar.APP shows, and the bare MacOS folder names no program, so it yields no bundle.
    const Case cases[] = {
        {"/Applications/Foo.app/Contents/MacOS/Foo", "/Applications/Foo.app"},
        {"/Applications/Foo.app/Contents/Frameworks/Helper.app/Contents/MacOS/Helper",
         "/Applications/Foo.app/Contents/Frameworks/Helper.app"},
        {"/Applications/Foo.app/Contents/MacOS/tools/sub", "/Applications/Foo.app"},
        {"/home/u/Applications/Bar.APP/Contents/MacOS/Bar", "/home/u/Applications/Bar.APP"},
        {"/Applications/Foo.app/Contents/Resources/script", std::nullopt},
        {"/Applications/Foo.app/Contents/MacOS", std::nullopt},
        {"/Applications/Foo/Contents/MacOS/Foo", std::nullopt},
        {"/usr/bin/bash", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RunningApps::innermostBundle(c.executable), c.bundle) << c.executable;
}

TEST(RunningApps, ListsApplicationProcessesWithTheirIdentity)
{
    const pid_t pid = Fixtures::startApp(Fixtures::system("/Applications"), "Waiter.app", "com.example.waiter",
                                         "tidelark-test-quits");
    // A pid of 0 or below must stop the test here, because kill() would take it as a process group
    // or as every process it may signal.
    ASSERT_GT(pid, 0);
    const auto apps = RunningApps::withBundleIdentifier("com.example.waiter");
    ASSERT_EQ(apps.size(), 1u);
    EXPECT_EQ(apps[0].process.pid, pid);
    EXPECT_EQ(apps[0].process.startTime, RunningApps::startTime(pid));
    EXPECT_EQ(apps[0].bundlePath, Fixtures::system("/Applications/Waiter.app"));
    EXPECT_TRUE(RunningApps::withBundleIdentifier("com.example.other").empty());
    kill(pid, SIGKILL);
    // SIGKILL takes effect asynchronously, so the list is read again after the end has been waited
    // for.
    Fixtures::waitForSignal(pid, 5000);
    EXPECT_TRUE(RunningApps::withBundleIdentifier("com.example.waiter").empty());
}

// Whether that process runs an application.
bool runsAnApp(pid_t pid) { return RunningApps::app({pid, RunningApps::startTime(pid).value_or(0)}).has_value(); }

// A lister asked again and again sees what a fresh list sees: an application started, a process that
// execs into a bundle without a new number, and both gone once ended.
TEST(RunningApps, AListerAskedAgainSeesLaunchesExecsAndQuits)
{
    RunningApps::Lister lister;
    // Keeps the order of the list, on which the comparisons below depend, and drops other
    // applications that may be running on the host.
    const auto pidsOf = [](const std::vector<RunningApps::App>& apps, const std::string& id) {
        std::vector<pid_t> out;
        for (const auto& app : apps)
            if (app.bundleIdentifier == id)
                out.push_back(app.process.pid);
        return out;
    };
    EXPECT_TRUE(pidsOf(lister.list(), "com.example.lister").empty());
    const pid_t app = Fixtures::startApp(Fixtures::system("/Applications"), "Lister.app", "com.example.lister",
                                         "tidelark-test-quits");
    ASSERT_GT(app, 0);
    EXPECT_EQ(pidsOf(lister.list(), "com.example.lister"), std::vector<pid_t> {app});

    // A child that is no application yet, then execs the bundle's program.
    Fixtures::ExecOnCue child({Fixtures::system("/Applications/Lister.app/Contents/MacOS/Lister")});
    ASSERT_GT(child.pid, 0);
    // This list also lets the lister meet the child before its exec, so the next one has to notice
    // that a pid it already knows changed its program.
    EXPECT_EQ(pidsOf(lister.list(), "com.example.lister"), std::vector<pid_t> {app});
    ASSERT_TRUE(child.exec([&] { return runsAnApp(child.pid); }));
    // Either process may have the lower number, and the list is expected in ascending pid order.
    EXPECT_EQ(pidsOf(lister.list(), "com.example.lister"),
              (std::vector<pid_t> {std::min(app, child.pid), std::max(app, child.pid)}));

    kill(app, SIGKILL);
    child.end();
    Fixtures::waitForSignal(app, 5000);
    EXPECT_TRUE(pidsOf(lister.list(), "com.example.lister").empty());
}

// A process that ran something else for a while is looked at less often, but its exec into an
// application is still seen within the lister's check interval.
TEST(RunningApps, AListerSeesAnExecByALongRunningProcessWithinItsCheckInterval)
{
    const int checkEvery = 4;
    const int settleAfter = 2;
    RunningApps::Lister lister(checkEvery, settleAfter);
    const pid_t app = Fixtures::startApp(Fixtures::system("/Applications"), "Late.app", "com.example.late",
                                         "tidelark-test-quits");
    ASSERT_GT(app, 0);
    Fixtures::ExecOnCue child({Fixtures::system("/Applications/Late.app/Contents/MacOS/Late")});
    ASSERT_GT(child.pid, 0);
    // Each call takes one list, so the number of calls is the number of rounds the lister goes
    // through.
    const auto listed = [&](pid_t pid) {
        const auto apps = lister.list();
        return std::any_of(apps.begin(), apps.end(), [&](const auto& a) { return a.process.pid == pid; });
    };
    // 2 + 4 = 6 lists, enough to pass the settling count and one whole check interval while the
    // child is still no application.
    for (int i = 0; i < settleAfter + checkEvery; ++i)
        EXPECT_FALSE(listed(child.pid));
    // The callback asks RunningApps directly and not the lister, so waiting for the exec uses up
    // none of the lists counted below.
    ASSERT_TRUE(child.exec([&] { return runsAnApp(child.pid); }));
    bool seen = false;
    // At most 5 lists, with i from 0 to 4, ending at the first that shows the child.
    for (int i = 0; i <= checkEvery && !seen; ++i)
        seen = listed(child.pid);
    EXPECT_TRUE(seen);

    // An application's quit is seen at the next list, however long it ran.
    const pid_t quit = child.pid;
    child.end();
    EXPECT_FALSE(listed(quit));
    kill(app, SIGKILL);
    Fixtures::waitForSignal(app, 5000);
}

TEST(RunningApps, HandlesRefuseRecycledOwnAndForeignProcesses)
{
    const pid_t pid = Fixtures::startApp(Fixtures::system("/Applications"), "Target.app", "com.example.target",
                                         "tidelark-test-quits");
    ASSERT_GT(pid, 0);
    const auto start = RunningApps::startTime(pid);
    ASSERT_TRUE(start);
    // The same pid with another start time is another process: never signalled.
    EXPECT_FALSE(RunningApps::Handle::open({pid, *start + 1}).has_value());
    EXPECT_FALSE(RunningApps::Handle::open({getpid(), *RunningApps::startTime(getpid())}).has_value());
    EXPECT_FALSE(RunningApps::startTime(0).has_value());
    // -1 after 100 ms means the process has not ended, so the refused attempts left it running.
    EXPECT_EQ(Fixtures::waitForSignal(pid, 100), -1);

    auto handle = RunningApps::Handle::open({pid, *start});
    ASSERT_TRUE(handle.has_value());
    EXPECT_TRUE(handle->isAlive());
    EXPECT_TRUE(handle->signal(SIGTERM));
    EXPECT_EQ(Fixtures::waitForSignal(pid, 5000), SIGTERM);
    // Ended and reaped: its pidfd reports it gone and signals nothing.
    EXPECT_FALSE(handle->isAlive());
    EXPECT_FALSE(handle->signal(SIGKILL));
}

TEST(RunningApps, AnotherUsersApplicationIsNeitherListedNorSignalled)
{
    if (!TestEnv::canRunUnprivileged())
        GTEST_SKIP() << "needs root and setpriv to start a process as another user";
    const std::string folder = TestEnv::makeFolder("foreign");
    const pid_t pid = Fixtures::startApp(folder, "Foreign.app", "com.example.foreign", "tidelark-test-quits",
                                         {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(RunningApps::withBundleIdentifier("com.example.foreign").empty());
    // The start time of another user's process can still be read, so the identity passed below is
    // correct and the refusal comes from the owner.
    const auto start = RunningApps::startTime(pid);
    ASSERT_TRUE(start);
    EXPECT_FALSE(RunningApps::Handle::open({pid, *start}).has_value());
    kill(pid, SIGKILL);
    Fixtures::waitForSignal(pid, 5000);
}

}  // namespace
