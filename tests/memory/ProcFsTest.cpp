#include "ProcFixture.h"
#include "TestEnv.h"
#include "platform/ProcFs.h"
#include "platform/RunningApps.h"

#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

TEST(ProcFs, MeminfoLines)
{
    const struct {
        const char* line;
        std::optional<uint64_t> bytes;
    } cases[] = {
        {"MemTotal:       16384 kB", 16384ull * 1024},
        {"HugePages_Total:       4", 4},  // counts carry no unit
        {"MemFree: 0 kB", 0},
        {"Odd: 12 MB", std::nullopt},     // an unknown unit is not guessed
        {"Bad: -5 kB", std::nullopt},
        {"Bad: 5x kB", std::nullopt},
        {"Huge: 18014398509481984 kB", std::nullopt},  // 2^54 kB passes 2^64 bytes
        {"Edge: 18014398509481983 kB", 18014398509481983ull * 1024},
        {"NoValue:", std::nullopt},
    };
    for (const auto& c : cases) {
        const ProcFs::MemInfo info = ProcFs::parseMeminfo(c.line);
        const std::string name = std::string(c.line).substr(0, std::string(c.line).find(':'));
        const auto it = info.find(name);
        if (c.bytes) {
            ASSERT_NE(it, info.end()) << c.line;
            EXPECT_EQ(it->second, *c.bytes) << c.line;
        } else {
            EXPECT_EQ(it, info.end()) << c.line;
        }
    }
}

TEST(ProcFs, StatWithAwkwardCommandNames)
{
    // The name may hold spaces and ")" : fields are counted from the last ")".
    const std::string tail = " S 1 1 1 0 -1 2097216 0 0 0 0 15 4 0 0 20 0 1 0 987654 0 0";
    auto s = ProcFs::parseStat("42 (a) b) c)" + tail);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->pid, 42);
    EXPECT_EQ(s->comm, "a) b) c");
    EXPECT_EQ(s->state, 'S');
    EXPECT_EQ(s->ppid, 1);
    EXPECT_TRUE(s->isKernelThread());
    EXPECT_EQ(s->utime, 15u);
    EXPECT_EQ(s->stime, 4u);
    EXPECT_EQ(s->startTime, 987654u);

    EXPECT_FALSE(ProcFs::parseStat("42 (x) S 1 2 3"));                                 // too short
    EXPECT_FALSE(ProcFs::parseStat("99999999999 (x)" + tail));                         // pid out of range
    EXPECT_FALSE(ProcFs::parseStat("42 (x) S 1 1 1 0 -1 1 0 0 0 0 15 4 0 0 20 0 1 0 -3"));  // negative start
    EXPECT_FALSE(ProcFs::parseStat("42 x S 1 1 1 0 -1 1 0 0 0 0 15 4 0 0 20 0 1 0 3"));     // no name
}

TEST(ProcFs, StatusFields)
{
    const ProcFs::Status s = ProcFs::parseStatus("Name:\tx\nUid:\t1000\t0\t0\t0\nVmRSS:\t  300 kB\nRssAnon:\t 120 kB\n"
                                                 "VmSwap:\t 7 kB\n");
    EXPECT_EQ(s.realUid, 1000u);
    EXPECT_EQ(s.effectiveUid, 0u);
    EXPECT_EQ(s.vmRss, 300u * 1024);
    EXPECT_EQ(s.rssAnon, 120u * 1024);
    EXPECT_EQ(s.vmSwap, 7u * 1024);

    const ProcFs::Status bad = ProcFs::parseStatus("Uid:\t99999999999\t0\nRssAnon:\t18014398509481984 kB\nVmSwap: 5\n");
    EXPECT_FALSE(bad.realUid);
    EXPECT_FALSE(bad.rssAnon);
    EXPECT_FALSE(bad.vmSwap);
}

TEST(ProcFs, PressureLines)
{
    auto p = ProcFs::parsePressure("some avg10=12.50 avg60=3.00 avg300=1.00 total=123\n"
                                   "full avg10=0.10 avg60=0.00 avg300=0.00 total=9\n");
    ASSERT_TRUE(p);
    ASSERT_TRUE(p->some && p->full);
    EXPECT_DOUBLE_EQ(p->some->avg10, 12.5);
    EXPECT_EQ(p->some->total, 123u);
    EXPECT_DOUBLE_EQ(p->full->avg10, 0.1);

    auto onlySome = ProcFs::parsePressure("some avg10=1.00 avg60=0.00 avg300=0.00 total=0\n");
    ASSERT_TRUE(onlySome);
    EXPECT_FALSE(onlySome->full);
    EXPECT_FALSE(ProcFs::parsePressure(""));
    EXPECT_FALSE(ProcFs::parsePressure("some avg10=x avg60=0 avg300=0 total=0\n"));
}

TEST(ProcFs, ZramAndCmdline)
{
    EXPECT_EQ(ProcFs::parseZramUsed("  4096  1024  8192 0 8192 0 0 0 0\n"), 8192u);
    EXPECT_FALSE(ProcFs::parseZramUsed("4096 1024"));
    const auto statm = ProcFs::parseStatm("2048 300 120 5 0 400 0\n");
    ASSERT_TRUE(statm);
    EXPECT_EQ(statm->resident, 300u);
    EXPECT_EQ(statm->shared, 120u);
    EXPECT_FALSE(ProcFs::parseStatm("1 2"));
    EXPECT_FALSE(ProcFs::parseStatm("1 -2 3"));
    EXPECT_EQ(ProcFs::parseCmdline(std::string("a\0b c\0", 6)), (std::vector<std::string> {"a", "b c"}));
    EXPECT_TRUE(ProcFs::parseCmdline("").empty());
}

TEST(ProcFs, ZramDevicesAreListedAgainWhenOneGoesAwayOrAfterAWhile)
{
    const std::string sys = TestEnv::makeFolder("sysblock");
    const auto device = [&](const std::string& name, uint64_t used) {
        TestEnv::writeFile(sys + "/" + name + "/mm_stat", "0 0 " + std::to_string(used) + " 0 0 0 0 0 0\n");
    };
    device("zram0", 100);
    device("loop0", 999);  // not a zram device
    ProcFs::ZramDevices zram(sys, 3);
    EXPECT_EQ(zram.used(), 100u);
    device("zram0", 150);  // a listed device is read afresh every time
    EXPECT_EQ(zram.used(), 150u);

    // Removed and replaced by another: the next reading lists the folder again.
    std::filesystem::remove_all(sys + "/zram0");
    device("zram1", 40);
    EXPECT_EQ(zram.used(), 40u);

    // One more device appears: it counts once the listing is old enough.
    device("zram2", 2);
    EXPECT_EQ(zram.used(), 40u);
    EXPECT_EQ(zram.used(), 40u);
    EXPECT_EQ(zram.used(), 42u);

    // A device whose counters cannot be read is left out, the others still count.
    TestEnv::writeFile(sys + "/zram1/mm_stat", "garbage\n");
    EXPECT_EQ(zram.used(), 2u);
    EXPECT_EQ(ProcFs::zramUsed(sys), 2u);
    EXPECT_EQ(ProcFs::ZramDevices(sys + "/missing").used(), 0u);
}

TEST(ProcFs, FixtureFolderStandsForProc)
{
    ProcFixture proc;
    ProcFixture::Process p;
    p.pid = 300;
    p.comm = "zeta";
    p.exe = "/opt/zeta";
    proc.process(p);
    p = {};
    p.pid = 20;
    p.comm = "alpha";
    proc.process(p);
    const auto pids = ProcFs::listPids(proc.root());
    EXPECT_EQ(pids, (std::vector<pid_t> {20, 300}));

    const auto dir = ProcFs::ProcessDir::open(300, proc.root());
    ASSERT_TRUE(dir);
    EXPECT_EQ(dir->stat()->comm, "zeta");
    EXPECT_EQ(dir->stat()->startTime, 5000u);
    EXPECT_EQ(dir->status()->rssAnon, 1024u * 1024);
    EXPECT_EQ(dir->exe(), "/opt/zeta");
    EXPECT_FALSE(ProcFs::exe(20, proc.root()));
    EXPECT_FALSE(ProcFs::ProcessDir::open(21, proc.root()));
    EXPECT_FALSE(ProcFs::ProcessDir::open(0, proc.root()));
}

TEST(ProcFs, ReadsThisProcess)
{
    const auto s = ProcFs::stat(getpid());
    ASSERT_TRUE(s);
    EXPECT_EQ(s->pid, getpid());
    EXPECT_EQ(s->ppid, getppid());
    EXPECT_FALSE(s->isKernelThread());
    EXPECT_EQ(std::optional<uint64_t>(s->startTime), RunningApps::startTime(getpid()));
    const auto st = ProcFs::status(getpid());
    ASSERT_TRUE(st);
    EXPECT_EQ(st->realUid, getuid());
    EXPECT_GT(st->rssAnon.value_or(0), 0u);
    const auto args = ProcFs::cmdline(getpid());
    ASSERT_TRUE(args && !args->empty());
    // Kernel threads: kthreadd is pid 2 and flagged.
    if (const auto k = ProcFs::stat(2); k && k->comm == "kthreadd") {
        EXPECT_TRUE(k->isKernelThread());
    }
}

// A stat file kept open between rounds reads the process as it is now, reads nothing once it ended, and is
// closed at the end of a round that did not read it.
TEST(ProcFs, AStatScannerKeepsFilesOpenOnlyForProcessesStillRead)
{
    const auto openFiles = [] { return TestEnv::openDescriptors().size(); };
    const size_t before = openFiles();
    {
        const pid_t child = fork();
        if (child == 0) {
            for (;;)
                pause();
        }
        ASSERT_GT(child, 0);
        ProcFs::StatScanner scanner(ProcFs::kRoot, 2);
        const auto first = scanner.read(child);
        ASSERT_TRUE(first);
        EXPECT_EQ(first->pid, child);
        ASSERT_TRUE(scanner.read(getpid()));
        EXPECT_TRUE(scanner.read(1));  // past the budget: read, not kept
        scanner.endRound();
        EXPECT_EQ(openFiles(), before + 3);  // the root and two kept files

        const auto again = scanner.read(child);
        ASSERT_TRUE(again);
        EXPECT_EQ(again->startTime, first->startTime);
        scanner.endRound();  // this process's file was not read this round
        EXPECT_EQ(openFiles(), before + 2);

        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        EXPECT_FALSE(scanner.read(child));
        scanner.endRound();
        EXPECT_EQ(openFiles(), before + 1);
    }
    EXPECT_EQ(openFiles(), before);
}

}  // namespace
