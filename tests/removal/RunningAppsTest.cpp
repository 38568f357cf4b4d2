#include "Fixtures.h"
#include "TestEnv.h"
#include "platform/RunningApps.h"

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
    ASSERT_GT(pid, 0);
    const auto apps = RunningApps::withBundleIdentifier("com.example.waiter");
    ASSERT_EQ(apps.size(), 1u);
    EXPECT_EQ(apps[0].process.pid, pid);
    EXPECT_EQ(apps[0].process.startTime, RunningApps::startTime(pid));
    EXPECT_EQ(apps[0].bundlePath, Fixtures::system("/Applications/Waiter.app"));
    EXPECT_TRUE(RunningApps::withBundleIdentifier("com.example.other").empty());
    kill(pid, SIGKILL);
    Fixtures::waitForSignal(pid, 5000);
    EXPECT_TRUE(RunningApps::withBundleIdentifier("com.example.waiter").empty());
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
    const auto start = RunningApps::startTime(pid);
    ASSERT_TRUE(start);
    EXPECT_FALSE(RunningApps::Handle::open({pid, *start}).has_value());
    kill(pid, SIGKILL);
    Fixtures::waitForSignal(pid, 5000);
}

}  // namespace
