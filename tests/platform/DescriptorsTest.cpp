/*
 * Looks for descriptor leaks by comparing the set of descriptors the process has open before and
 * after a call. The first test runs a table of actions that mostly fail on purpose and expects the
 * set to be unchanged after each. The second covers the one call that hands a descriptor over,
 * where the caller has to close it. Sets are compared instead of counts, so one descriptor closed
 * by mistake cannot hide another left open.
 */
#include "TestEnv.h"
#include "platform/EventLoop.h"
#include "platform/FileIO.h"
#include "platform/MachO.h"
#include "platform/Process.h"
#include "platform/RunningApps.h"
#include "platform/ServiceSocket.h"

#include <dirent.h>
#include <functional>
#include <gtest/gtest.h>
#include <set>
#include <unistd.h>

namespace {

// Every way into and out of the layer, failures above all, leaves no descriptor open behind it.
TEST(Descriptors, NoneIsLeftOpenOnAnyPath)
{
    // Made ahead of the snapshots, so preparing the files plays no part in the comparison.
    const std::string folder = TestEnv::makeFolder("descriptors");
    const std::string big = TestEnv::writeFile(folder + "/big", std::string(100000, 'x'));
    const std::pair<const char*, std::function<void()>> cases[] = {
        {"a program that runs", [] { Process::run({"/bin/sh", "-c", "cat; echo x >&2"}, {"in", {}, {}, {}}); }},
        {"a missing program", [] { Process::run({"/nonexistent/program"}); }},
        {"a missing working folder",
         [] {
             Process::Options o;
             o.workingDirectory = "/nonexistent";
             Process::run({"/bin/true"}, o);
         }},
        {"a timed-out program",
         [] {
             Process::Options o;
             // Far shorter than the five seconds of the sleep, so the run ends through the timeout
             // path.
             o.timeout = std::chrono::milliseconds(50);
             Process::run({"/bin/sleep", "5"}, o);
         }},
        {"a file over the cap", [&] { FileIO::readFile(big, 10); }},
        {"a file read whole", [&] { FileIO::readFile(big); }},
        {"a write that cannot be renamed into place", [&] { FileIO::writeFileAtomically(folder, "x"); }},
        {"the access probes",
         [&] {
             FileIO::canOpenForReading(big);
             FileIO::canListFolder(folder);
         }},
        {"a signature of a folder", [&] { MachO::teamIdentifierOfFile(folder); }},
        {"a signature of a file that is none", [&] { MachO::teamIdentifierOfFile(big); }},
        {"a socket that cannot be bound", [&] { ServiceSocket::listen(folder + "/missing/s", 1, 0, 0, 0600); }},
        {"a request to nobody", [&] { ServiceSocket::exchange(folder + "/nobody", "PING\n", 100); }},
        {"a process whose start time is wrong",
         [] { RunningApps::Handle::open({getpid() == 1 ? 2 : 1, 12345}); }},
        {"an event loop with timers",
         [] {
             EventLoop loop;
             const int kept = loop.addTimer(10, 0, [] {});
             const int removed = loop.addTimer(10, 1, [] {});
             // One timer is removed by hand and the other is left to the loop's destructor, so
             // both ways of letting go are covered. The loop never runs, so neither handler is
             // called.
             loop.removeTimer(removed);
             (void)kept;
         }},
    };
    for (const auto& [what, action] : cases) {
        // Taken afresh for each case, so a leak is blamed on the action that caused it and not on
        // the ones after it.
        const std::set<int> before = TestEnv::openDescriptors();
        action();
        EXPECT_EQ(TestEnv::openDescriptors(), before) << what;
    }
}

TEST(Descriptors, AListeningSocketIsTheCallersAndOnlyIts)
{
    const std::string path = TestEnv::makeFolder("listen") + "/s";
    const std::set<int> before = TestEnv::openDescriptors();
    const ServiceSocket::Listener listener = ServiceSocket::listen(path, 1, getuid(), getgid(), 0600);
    ASSERT_GE(listener.fd, 0);
    std::set<int> expected = before;
    // Exactly one descriptor may be new, so a helper left open inside listen would show up here
    // too.
    expected.insert(listener.fd);
    EXPECT_EQ(TestEnv::openDescriptors(), expected);
    // Closing is the caller's part; removeSocketFile then deals with the path and must leave
    // nothing open either.
    close(listener.fd);
    ServiceSocket::removeSocketFile(path, listener);
    EXPECT_EQ(TestEnv::openDescriptors(), before);
}

}  // namespace
