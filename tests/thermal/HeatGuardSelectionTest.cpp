// The heat guard's choice of candidates, over rows as the /proc reader and `ps` give them.

#include "TestEnv.h"
#include "text/Localization.h"
#include "thermal/HeatGuard.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using Row = HeatGuard::ProcessRow;
using HotApp = HeatGuard::HotApp;

const HeatGuard::Self me {"ana", 500};

Row row(double cpu, int32_t pid, std::string command, std::string user = "ana")
{
    Row r;
    r.cpu = cpu;
    r.pid = pid;
    r.startTime = 7000 + static_cast<uint64_t>(pid);
    r.user = std::move(user);
    r.command = std::move(command);
    return r;
}

std::vector<std::string> names(const std::vector<HotApp>& apps)
{
    std::vector<std::string> out;
    for (const HotApp& a : apps)
        out.push_back(a.name);
    return out;
}

TEST(HeatGuardSelection, Rules)
{
    Row kernel = row(90, 40, "/usr/bin/kworker");
    kernel.kernelThread = true;
    Row unreadable = row(90, 41, "");
    unreadable.readable = false;
    Row unreadableWithPath = row(90, 42, "/usr/bin/secret");
    unreadableWithPath.readable = false;
    Row shell = row(95, 46, "/usr/bin/gnome-shell");
    shell.essential = true;
    Row daemon = row(95, 47, "/usr/sbin/cron");
    daemon.systemDaemon = true;

    struct Case {
        const char* what;
        std::vector<Row> rows;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases {
        {"a bundle's helpers give one candidate, the busiest",
         {row(30, 10, "/Applications/Browser.app/Contents/MacOS/Browser"),
          row(20, 11, "/Applications/Browser.app/Contents/Frameworks/Helper.app/Contents/MacOS/Browser Helper"),
          row(10, 12, "/Applications/Browser.app/Contents/MacOS/Browser")},
         {"Browser"}},
        {"7.9 % is below the floor, 8.0 % is not",
         {row(7.9, 10, "/usr/bin/seven"), row(8.0, 11, "/usr/bin/eight")},
         {"eight"}},
        {"other users, root daemons and our own process are never offered",
         {row(80, 10, "/usr/sbin/daemon", "root"), row(70, 11, "/usr/bin/theirs", "bia"),
          row(60, me.pid, "/opt/Tidelark/tidelark-other-name"), row(50, 13, "/usr/bin/mine")},
         {"mine"}},
        {"kernel threads, PID 1, the fan service and unreadable processes are never offered",
         {kernel, row(90, 1, "/sbin/init"), row(90, 43, "/Library/PrivilegedHelperTools/com.velmorcade.tidelark.fanhelper"),
          row(90, 44, "/usr/libexec/tidelark-fan-helper"), unreadable, unreadableWithPath, row(9, 45, "/usr/bin/ok")},
         {"ok"}},
        {"the session's essential processes and system daemons are never offered",
         {shell, daemon, row(9, 48, "/usr/bin/ok")},
         {"ok"}},
        {"never-hold names, by name or by the executable's own name",
         {row(90, 10, "/System/Library/CoreServices/WindowServer"), row(90, 11, "/kernel_task"),
          // Inside a bundle the name is the bundle's, but the executable is still a never-hold one.
          row(80, 12, "/System/Library/CoreServices/Finder.app/Contents/MacOS/Finder"),
          row(80, 13, "/Applications/Helper.app/Contents/MacOS/launchd"), row(70, 14, "/usr/bin/Tidelark"),
          row(60, 15, "/usr/bin/Dock "), row(50, 16, "/usr/bin/compiler")},
         {"Dock ", "compiler"}},
        {"friendly names of system processes, one candidate per name",
         {row(50, 10, "/System/Library/Frameworks/CoreServices.framework/mds_stores"), row(40, 11, "/usr/sbin/mds"),
          row(30, 12, "/usr/libexec/backupd")},
         {"Spotlight", "Time Machine"}},
        {"three at most, busiest first whatever the order given",
         {row(10, 10, "/usr/bin/a"), row(50, 11, "/usr/bin/b"), row(20, 12, "/usr/bin/c"), row(40, 13, "/usr/bin/d")},
         {"b", "d", "c"}},
        {"nothing busy", {row(1, 10, "/usr/bin/a")}, {}},
        {"a negative or zero pid is never offered", {row(90, -5, "/usr/bin/a"), row(90, 0, "/usr/bin/b")}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(names(HeatGuard::select(c.rows, me)), c.expected) << c.what;
}

TEST(HeatGuardSelection, CandidateCarriesTheBusiestProcessIdentity)
{
    const auto top = HeatGuard::select({row(10, 12, "/A/Editor.app/Contents/MacOS/x"), row(30, 10, "/A/Editor.app/Contents/MacOS/y")}, me);
    ASSERT_EQ(top.size(), 1u);
    EXPECT_EQ(top[0], (HotApp {10, "Editor", 30, 7010}));
}

TEST(HeatGuardSelection, FriendlyNames)
{
    const struct {
        const char* command;
        const char* pt;
        const char* en;
    } cases[] = {
        {"/Applications/Safari.app/Contents/MacOS/Safari", "Safari", "Safari"},
        {"/Applications/Google Chrome.app/Contents/Frameworks/Helper.app/Contents/MacOS/Helper", "Google Chrome",
         "Google Chrome"},
        {"Foo.app/Contents/MacOS/Foo", "Foo", "Foo"},
        {"/usr/libexec/mediaanalysisd", "Fotos (análise das imagens)", "Photos (image analysis)"},
        {"/usr/libexec/syspolicyd", "Segurança do macOS", "macOS security"},
        {"/usr/bin/python3", "python3", "python3"},
        {"/usr/bin/mds_stores2", "mds_stores2", "mds_stores2"},
        {"plain", "plain", "plain"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HeatGuard::friendlyName(c.command), c.pt) << c.command;
    Localization::set(AppLanguage::en);
    for (const auto& c : cases)
        EXPECT_EQ(HeatGuard::friendlyName(c.command), c.en) << c.command;
    Localization::set(AppLanguage::pt);
}

TEST(HeatGuardSelection, PsText)
{
    const std::string text =
        "%CPU   PID USER     COMM\n"
        " 42.5   310 ana      /Applications/Google Chrome.app/Contents/MacOS/Google Chrome\n"
        "\n"
        "12,5   311 ana      /usr/bin/comma-decimal\n"
        " 9.0  x12 ana      /usr/bin/bad-pid\n"
        " 9.0  3000000000 ana /usr/bin/pid-too-large\n"
        " nan   313 ana      /usr/bin/not-a-number\n"
        " inf   314 ana      /usr/bin/infinite\n"
        " 9.0   315 ana\n"
        " 8.0e0 316 ana      /usr/bin/exponent\n"
        "  8   317 root     /usr/sbin/sshd   -D\n"
        "+9 +318 ana /usr/bin/plus\n";
    const auto rows = HeatGuard::parsePs(text);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].cpu, 42.5);
    EXPECT_EQ(rows[0].pid, 310);
    EXPECT_EQ(rows[0].user, "ana");
    EXPECT_EQ(rows[0].command, "/Applications/Google Chrome.app/Contents/MacOS/Google Chrome");
    EXPECT_EQ(rows[1].pid, 316);
    EXPECT_EQ(rows[1].cpu, 8.0);
    EXPECT_EQ(rows[2].command, "/usr/sbin/sshd -D");
    EXPECT_EQ(rows[2].user, "root");
    EXPECT_EQ(rows[3].pid, 318);
    EXPECT_EQ(rows[3].cpu, 9.0);

    EXPECT_EQ(names(HeatGuard::select(rows, me)), (std::vector<std::string> {"Google Chrome", "plus", "exponent"}));

    const struct {
        const char* text;
        size_t rows;
    } edges[] = {
        {"", 0},
        {"%CPU PID USER COMM", 0},
        {"10 20 ana /usr/bin/x", 0},  // the first line is always the titles
        {"\n\n%CPU PID USER COMM\n10 20 ana /usr/bin/x\n", 1},
        {"T\n10 20 ana /usr/bin/x\r\n", 1},
        {"T\n-3 20 ana /usr/bin/x\n", 1},
    };
    for (const auto& e : edges)
        EXPECT_EQ(HeatGuard::parsePs(e.text).size(), e.rows) << e.text;
}

// A folder standing for /proc whose processes' CPU times the test sets.
struct CpuProc {
    std::string root = TestEnv::makeFolder("proc");

    void process(int pid, uint64_t ticks, uint64_t startTime = 900, unsigned uid = 0, const char* exe = "/usr/bin/busy",
                 unsigned flags = 0x400000, int ppid = 1)
    {
        const std::string dir = root + "/" + std::to_string(pid);
        std::filesystem::create_directories(dir);
        // Fields 3..22: state ppid pgrp session tty tpgid flags minflt cminflt majflt cmajflt utime stime
        // cutime cstime priority nice threads itrealvalue starttime.
        TestEnv::writeFile(dir + "/stat",
                           std::to_string(pid) + " (busy one) R " + std::to_string(ppid) + " 1 1 0 -1 "
                               + std::to_string(flags) + " 0 0 0 0 " + std::to_string(ticks / 2) + " "
                               + std::to_string(ticks - ticks / 2) + " 0 0 20 0 1 0 " + std::to_string(startTime)
                               + " 0 0\n");
        TestEnv::writeFile(dir + "/status", "Name:\tbusy\nUid:\t" + std::to_string(uid) + "\t" + std::to_string(uid) + "\t0\t0\n");
        std::filesystem::remove(dir + "/exe");
        if (exe)
            std::filesystem::create_symlink(exe, dir + "/exe");
    }
};

// The machine's own count in the fixture's stat file: `busy` ticks spent running.
void machineRan(const CpuProc& proc, uint64_t busy)
{
    TestEnv::writeFile(proc.root + "/stat", "cpu  " + std::to_string(busy) + " 0 0 100000 0 0 0 0 0 0\n");
}

TEST(HeatGuardSelection, AQuietMachineIsNotWalkedAndTheSharesStartAfresh)
{
    const uint64_t t = static_cast<uint64_t>(sysconf(_SC_CLK_TCK));
    CpuProc proc;
    HeatGuard::CpuSampler sampler(proc.root);
    const auto busyPids = [&](double now) {
        std::vector<int32_t> pids;
        for (const Row& row : sampler.scan(now))
            pids.push_back(row.pid);
        return pids;
    };
    machineRan(proc, 1000);
    proc.process(10, 0);
    EXPECT_TRUE(busyPids(100.0).empty());

    // The machine says it ran 3.75 % of a core in these four seconds (below half the floor): the
    // process's file is not looked at, whatever it says.
    machineRan(proc, 1000 + 3 * t / 20);
    proc.process(10, 4 * t);
    EXPECT_TRUE(busyPids(104.0).empty());

    // Busy again: the first walk only sets where the shares start from, the next one measures.
    machineRan(proc, 1000 + 3 * t / 20 + 4 * t);
    proc.process(10, 8 * t);
    EXPECT_TRUE(busyPids(108.0).empty());
    machineRan(proc, 1000 + 3 * t / 20 + 8 * t);
    proc.process(10, 12 * t);
    EXPECT_EQ(busyPids(112.0), std::vector<int32_t> {10});

    // Exactly half the floor (4 % of a core) is not quiet: the walk goes on.
    machineRan(proc, 1000 + 3 * t / 20 + 8 * t + 4 * t * 4 / 100);
    proc.process(10, 12 * t + t / 2);  // 12.5 %
    EXPECT_EQ(busyPids(116.0), std::vector<int32_t> {10});

    // A count that went backwards, or none at all, says nothing: the walk goes on.
    machineRan(proc, 5);
    proc.process(10, 13 * t);
    EXPECT_EQ(busyPids(120.0), std::vector<int32_t> {10});
    std::filesystem::remove(proc.root + "/stat");
    proc.process(10, 14 * t);
    EXPECT_EQ(busyPids(124.0), std::vector<int32_t> {10});
}

TEST(HeatGuardSelection, CpuShareBetweenTwoScansOfTheSameProcess)
{
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    CpuProc proc;
    HeatGuard::CpuSampler sampler(proc.root);
    proc.process(10, 1000);
    proc.process(11, 5000);
    proc.process(12, 0);
    proc.process(13, 100, 900, 0, nullptr);  // executable unreadable
    proc.process(14, 100, 900, 0, "/usr/bin/k", 0x00200000, 2);
    // The first scan has nothing to compare with.
    EXPECT_TRUE(sampler.scan(100.0).empty());

    const uint64_t t = static_cast<uint64_t>(tick);
    proc.process(10, 1000 + 2 * t);             // two seconds of CPU in four: 50 %
    proc.process(11, 5000 + 16 * t);            // four cores for four seconds: 400 %
    proc.process(12, t / 4);                    // a sixteenth: 6.25 %, below the floor
    proc.process(13, 100 + 4 * t, 900, 0, nullptr);
    proc.process(14, 100 + 4 * t, 900, 0, "/usr/bin/k", 0x00200000, 2);
    proc.process(15, 99999);                    // new: no share yet
    auto rows = sampler.scan(104.0);
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.pid < b.pid; });
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_NEAR(rows[0].cpu, 50.0, 1e-9);
    EXPECT_EQ(rows[0].user, "root");
    EXPECT_EQ(rows[0].command, "/usr/bin/busy");
    EXPECT_EQ(rows[0].startTime, 900u);
    EXPECT_TRUE(rows[0].readable);
    EXPECT_NEAR(rows[1].cpu, 400.0, 1e-9);
    EXPECT_FALSE(rows[2].readable);
    EXPECT_TRUE(rows[3].kernelThread);

    // The same pid given to a new process (another start time) starts afresh; a pid that went away
    // and one whose time went backwards give nothing.
    proc.process(10, 1000 + 4 * t, 950);
    proc.process(11, 10);
    std::filesystem::remove_all(proc.root + "/13");
    EXPECT_TRUE(sampler.scan(108.0).empty());

    // A clock that did not move gives no share rather than a division by zero.
    proc.process(14, 100 + 8 * t, 900, 0, "/usr/bin/k", 0x00200000, 2);
    EXPECT_TRUE(sampler.scan(108.0).empty());
}

TEST(HeatGuardSelection, TheSamplerKnowsTheSessionsProcessesAndReadsEachOnce)
{
    const uint64_t t = static_cast<uint64_t>(sysconf(_SC_CLK_TCK));
    CpuProc proc;
    HeatGuard::CpuSampler sampler(proc.root);
    proc.process(20, 0, 900, 0, "/usr/bin/gnome-shell");
    proc.process(21, 0, 900, 0, "/usr/bin/busy");
    sampler.scan(100.0);
    proc.process(20, 4 * t, 900, 0, "/usr/bin/gnome-shell");
    proc.process(21, 4 * t, 900, 0, "/usr/bin/busy");
    auto rows = sampler.scan(104.0);
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.pid < b.pid; });
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_TRUE(rows[0].essential);
    EXPECT_FALSE(rows[1].essential);
    EXPECT_TRUE(HeatGuard::select(rows, {"root", 1}).size() == 1 && HeatGuard::select(rows, {"root", 1})[0].pid == 21);

    // While the same process runs its description is kept: a changed executable link is not read again.
    proc.process(21, 8 * t, 900, 0, "/usr/bin/other");
    rows = sampler.scan(108.0);
    const auto busy = std::find_if(rows.begin(), rows.end(), [](const Row& r) { return r.pid == 21; });
    ASSERT_NE(busy, rows.end());
    EXPECT_EQ(busy->command, "/usr/bin/busy");
    // A new process under the number is read afresh.
    proc.process(21, 0, 950, 0, "/usr/bin/other");
    sampler.scan(112.0);
    proc.process(21, 4 * t, 950, 0, "/usr/bin/other");
    rows = sampler.scan(116.0);
    const auto fresh = std::find_if(rows.begin(), rows.end(), [](const Row& r) { return r.pid == 21; });
    ASSERT_NE(fresh, rows.end());
    EXPECT_EQ(fresh->command, "/usr/bin/other");
}

}  // namespace
