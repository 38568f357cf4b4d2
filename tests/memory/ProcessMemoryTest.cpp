/*
 * Checks how per-process memory is sampled, grouped into rows and turned into a decision on what
 * may be quit. Literal samples and texts test the pure functions, a ProcFixture folder tests
 * sampling with chosen figures, and real children test access, signals and open files. A Sampler
 * carries what it learned from one sample() to the next, so in those tests the number and order of
 * calls are part of the test: one call more or less shifts the later expectations. Real children
 * must be killed and reaped before a test ends.
 */
#include "Fixtures.h"
#include "ProcFixture.h"
#include "TestEnv.h"
#include "memory/ProcessMemory.h"
#include "platform/ProcFs.h"
#include "platform/RunningApps.h"

#include <climits>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using ProcessMemory::Access;
using ProcessMemory::Sample;

// The start time is derived from the pid, 1011 for pid 11, so a test can tell whether grouping
// kept each process's full identity and not only its number.
Sample sample(pid_t pid, uint64_t bytes, std::optional<std::string> exe, std::string comm = "c", bool estimated = false)
{
    Sample s;
    s.id = {pid, 1000u + static_cast<uint64_t>(pid)};
    s.bytes = bytes;
    s.estimated = estimated;
    s.executable = std::move(exe);
    s.command = std::move(comm);
    return s;
}

// Both grouping tests share these samples. They are not in order of size, so the sorting shows,
// and the last two have no executable, so their names must come from elsewhere.
const std::vector<Sample> kSamples = {
    sample(10, 100, "/Applications/Outer.app/Contents/MacOS/Outer"),
    // An inner application inside the outer one's frameworks belongs to the outer bundle.
    sample(11, 50, "/Applications/Outer.app/Contents/Frameworks/Inner.app/Contents/MacOS/Inner Helper", "c", true),
    sample(12, 400, "/usr/sbin/daemond"),
    sample(13, 20, std::nullopt, "kworker-ish"),
    sample(14, 30, std::nullopt, ""),
};

TEST(ProcessMemory, GroupedByApplication)
{
    const auto rows = ProcessMemory::group(kSamples, true);
    // Five samples make four rows, since 10 and 11 merge into 100 + 50 = 150 bytes. Sorted by size
    // that gives 400, 150, 30 and 20, so pid 14 comes before pid 13.
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].key, "pid:12");  // largest first
    EXPECT_EQ(rows[0].name, "daemond");
    EXPECT_FALSE(rows[0].isApp);
    EXPECT_EQ(rows[0].path, "/usr/sbin/daemond");

    const MemoryConsumer& outer = rows[1];
    EXPECT_EQ(outer.key, "/Applications/Outer.app");
    EXPECT_EQ(outer.name, "Outer");
    EXPECT_TRUE(outer.isApp);
    EXPECT_EQ(outer.bytes, 150u);
    EXPECT_EQ(outer.pids, (std::vector<int32_t> {10, 11}));
    EXPECT_EQ(outer.processes[1], (RunningApps::ProcessID {11, 1011}));
    EXPECT_TRUE(outer.estimated);  // one estimated process marks the whole row

    EXPECT_EQ(rows[2].name, "Processo 14");  // neither path nor name
    EXPECT_EQ(rows[3].name, "kworker-ish");
    EXPECT_FALSE(rows[3].path);
}

// Here each sample keeps its own row, but the path still points to the outer bundle while isApp is
// false. Code that treats any row with an .app path as an application would be wrong.
TEST(ProcessMemory, GroupedByProcess)
{
    const auto rows = ProcessMemory::group(kSamples, false);
    ASSERT_EQ(rows.size(), 5u);
    const auto helper = std::find_if(rows.begin(), rows.end(), [](const MemoryConsumer& r) { return r.key == "pid:11"; });
    ASSERT_NE(helper, rows.end());
    // The bundle gives the icon; the executable the name.
    EXPECT_EQ(helper->path, "/Applications/Outer.app");
    EXPECT_EQ(helper->name, "Inner Helper");
    EXPECT_FALSE(helper->isApp);
}

// This folder has no meminfo and no statm, so the sizes come from the status file: RssAnon plus
// VmSwap, 100 + 20 = 120 kB for pid 5.
TEST(ProcessMemory, SampleFromFixture)
{
    ProcFixture proc;
    ProcFixture::Process p;
    p.pid = 5;
    p.rssAnonKb = 100;
    p.vmSwapKb = 20;
    p.exe = "/bin/a";
    proc.process(p);
    p = {};
    // RssAnon is present and zero here, which differs from absent: the 500 kB of VmRSS must not
    // step in as an estimate, as it does for pid 7.
    p.pid = 6;  // no footprint: left out
    p.rssAnonKb = 0;
    p.vmRssKb = 500;
    proc.process(p);
    p = {};
    p.pid = 7;  // no anonymous count: the resident size, estimated
    p.rssAnonKb = std::nullopt;
    p.vmSwapKb = std::nullopt;
    p.vmRssKb = 64;
    proc.process(p);
    p = {};
    // Its RssAnon keeps the default of 1024 kB, so only the flags can keep it out of the samples.
    p.pid = 8;  // a kernel thread
    p.flags = 0x00200040;
    proc.process(p);
    const auto samples = ProcessMemory::sample(proc.root());
    ASSERT_EQ(samples.size(), 2u);
    EXPECT_EQ(samples[0].id, (RunningApps::ProcessID {5, 5000}));
    EXPECT_EQ(samples[0].bytes, 120u * 1024);
    EXPECT_FALSE(samples[0].estimated);
    EXPECT_EQ(samples[0].executable, "/bin/a");
    EXPECT_EQ(samples[1].bytes, 64u * 1024);
    EXPECT_TRUE(samples[1].estimated);
}

// The sampler remembers each executable and reads the link again only when the start time or the
// short name has changed. The link is therefore pointed at another file while the process looks
// the same, to show that the remembered path is used.
TEST(ProcessMemory, ASamplerReadsTheExecutableOfANewProcessOrAfterAnExecOnly)
{
    ProcFixture proc;
    const auto start = [&](int pid, uint64_t startTime, const std::string& comm, const std::string& exe,
                           uint64_t resident) {
        const std::string dir = proc.root() + "/" + std::to_string(pid);
        // The fixture cannot replace a link that exists, so without this the old target would stay
        // and the cases would prove nothing.
        unlink((dir + "/exe").c_str());
        ProcFixture::Process p;
        p.pid = pid;
        p.startTime = startTime;
        p.comm = comm;
        p.exe = exe;
        p.statm = std::array<uint64_t, 3> {4000, resident, 100};
        p.vmRssKb = resident * 4;
        p.rssAnonKb = resident * 2;
        proc.process(p);
    };
    start(5, 100, "a", "/bin/a", 500);
    ProcessMemory::Sampler sampler(proc.root());
    // This first sample fills the sampler's memory with /bin/a, which the first two cases expect
    // to get back.
    ASSERT_EQ(sampler.sample().at(0).executable, "/bin/a");

    // An exec, or another process given the number, always brings other memory; an idle process keeps
    // its own, and nothing but its memory is read then.
    const struct {
        const char* what;
        uint64_t startTime;
        const char* comm;
        const char* exe;       // the link's target now
        uint64_t resident;     // pages
        const char* expected;  // what the sample says
    } cases[] = {
        {"the same process: not read again", 100, "a", "/bin/changed", 600, "/bin/a"},
        {"the same process, idle", 100, "a", "/bin/changed", 600, "/bin/a"},
        {"an exec: new short name", 100, "b", "/bin/b", 300, "/bin/b"},
        {"its number given to a new process", 200, "b", "/bin/c", 700, "/bin/c"},
        {"the new process, idle", 200, "b", "/bin/changed", 700, "/bin/c"},
    };
    for (const auto& c : cases) {
        start(5, c.startTime, c.comm, c.exe, c.resident);
        const auto samples = sampler.sample();
        ASSERT_EQ(samples.size(), 1u) << c.what;
        EXPECT_EQ(samples[0].executable, c.expected) << c.what;
    }
    // A one-off sample reads everything.
    EXPECT_EQ(ProcessMemory::sample(proc.root()).at(0).executable, "/bin/changed");
}

size_t openDescriptors() { return TestEnv::openDescriptors().size(); }

// Resolves links on the way, because the kernel reports the final path of an executable: /bin may
// itself be a link to /usr/bin. A path that cannot be resolved gives an empty string.
std::string realPath(const char* path)
{
    char buffer[PATH_MAX];
    return realpath(path, buffer) ? buffer : "";
}

TEST(ProcessMemory, ASamplerFollowsRealProcessesThroughTheFilesItKeepsOpen)
{
    const std::string self = realPath("/proc/self/exe");
    const std::string sleepPath = [] {
        for (const char* p : {"/usr/bin/sleep", "/bin/sleep"})
            if (access(p, X_OK) == 0)
                return realPath(p);
        return std::string();
    }();
    ASSERT_FALSE(sleepPath.empty());

    // Both ways of working must give the same samples; only the number of files held between them
    // may differ.
    const struct {
        const char* what;
        size_t keptFiles;
    } cases[] = {{"files kept open", 4096}, {"no file kept", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Counted before the block that owns the child and the sampler, so that the comparison
        // after the block shows whether both gave back what they had opened.
        const size_t before = openDescriptors();
        {
            Fixtures::ExecOnCue child({"sleep", "60"});
            ASSERT_GT(child.pid, 0);
            ProcessMemory::Sampler sampler("/proc", c.keptFiles);
            // Each call takes a whole new sample from the same sampler, so it also moves the
            // sampler's state forward, even when only one pid is of interest.
            const auto find = [&](pid_t pid) -> std::optional<Sample> {
                for (Sample& s : sampler.sample())
                    if (s.id.pid == pid)
                        return s;
                return std::nullopt;
            };
            auto seen = find(child.pid);
            ASSERT_TRUE(seen);
            // Until its cue the child is a plain copy of this test program, so its executable is
            // the test's own.
            EXPECT_EQ(seen->executable, self);
            EXPECT_GT(seen->bytes, 0u);
            EXPECT_EQ(seen->id.startTime, RunningApps::startTime(child.pid));
            // Kernel threads are never samples.
            if (const auto k = ProcFs::stat(2); k && k->isKernelThread()) {
                EXPECT_FALSE(find(2));
            }
            // meminfo and loadavg stay open; with a budget, the processes' files too.
            if (c.keptFiles == 0) {
                EXPECT_EQ(openDescriptors(), before + 3);  // the pipe's end, meminfo and loadavg
            } else {
                EXPECT_GT(openDescriptors(), before + 3);
            }

            // The short name changes with the exec.
            ASSERT_TRUE(child.exec([&] {
                const auto stat = ProcFs::stat(child.pid);
                return stat && stat->comm == "sleep";
            }));
            seen = find(child.pid);
            ASSERT_TRUE(seen);
            EXPECT_EQ(seen->executable, sleepPath);
            EXPECT_EQ(seen->command, "sleep");

            // Copied before end(), so that the last lookup does not depend on what end() leaves in
            // the child object.
            const pid_t pid = child.pid;
            child.end();
            EXPECT_FALSE(find(pid));
        }
        EXPECT_EQ(openDescriptors(), before);
    }
}

// A number once seen as a kernel thread is skipped for a few samples to save reading it. The
// interval is 3 here: the first sample sees the thread, the second and third skip it, and the
// fourth looks again and finds the process.
TEST(ProcessMemory, ANumberAKernelThreadHadIsLookedAtAgainNowAndThen)
{
    ProcFixture proc;
    const auto write = [&](int pid, bool kernelThread) {
        ProcFixture::Process p;
        p.pid = pid;
        p.flags = kernelThread ? 0x00200040 : 0x400000;
        // The status file is written anew as a whole, so an empty optional really removes the
        // RssAnon and VmRSS lines left by the earlier role.
        p.rssAnonKb = kernelThread ? std::nullopt : std::optional<uint64_t>(100);
        p.vmRssKb = kernelThread ? std::nullopt : std::optional<uint64_t>(200);
        proc.process(p);
    };
    const auto pids = [](const std::vector<Sample>& samples) {
        std::vector<pid_t> out;
        for (const Sample& s : samples)
            out.push_back(s.id.pid);
        return out;
    };
    write(8, true);
    write(9, false);
    ProcessMemory::Sampler sampler(proc.root(), 4096, 3);
    EXPECT_EQ(pids(sampler.sample()), std::vector<pid_t> {9});
    // The kernel thread's number now stands for a process: seen at the third sample from here at the latest.
    write(8, false);
    EXPECT_EQ(pids(sampler.sample()), std::vector<pid_t> {9});
    EXPECT_EQ(pids(sampler.sample()), std::vector<pid_t> {9});
    EXPECT_EQ(pids(sampler.sample()), (std::vector<pid_t> {8, 9}));

    // A number that left the listing is new when it comes back.
    write(8, true);
    EXPECT_EQ(pids(sampler.sample()), std::vector<pid_t> {9});
    // One sample has to run while the folder is gone, for that is how the sampler learns that the
    // number left. After that, pid 8 shows up at the very next sample and does not wait out the
    // interval.
    std::filesystem::remove_all(proc.root() + "/8");
    EXPECT_EQ(pids(sampler.sample()), std::vector<pid_t> {9});
    write(8, false);
    EXPECT_EQ(pids(sampler.sample()), (std::vector<pid_t> {8, 9}));
}

// Listing the folder is saved as long as the last pid in loadavg stands still. The first sample
// lists, the second misses pid 10 because loadavg still says 9, and the third lists since it now
// says 10.
TEST(ProcessMemory, TheProcessesAreListedAgainOnlyAfterTheKernelStartedOneOrNowAndThen)
{
    ProcFixture proc;
    const auto start = [&](int pid) {
        ProcFixture::Process p;
        p.pid = pid;
        proc.process(p);
    };
    // Only the last field matters to the sampler; the load figures and the 1/80 are there to make
    // the line well formed.
    const auto lastPid = [&](int pid) { TestEnv::writeFile(proc.root() + "/loadavg", "0.00 0.01 0.05 1/80 " + std::to_string(pid) + "\n"); };
    const auto pids = [](const std::vector<Sample>& samples) {
        std::vector<pid_t> out;
        for (const Sample& s : samples)
            out.push_back(s.id.pid);
        return out;
    };
    start(9);
    lastPid(9);
    ProcessMemory::Sampler sampler(proc.root(), 4096, 3);
    EXPECT_EQ(pids(sampler.sample()), std::vector<pid_t> {9});
    start(10);  // as the kernel never would without moving its last number
    EXPECT_EQ(pids(sampler.sample()), std::vector<pid_t> {9});
    lastPid(10);
    EXPECT_EQ(pids(sampler.sample()), (std::vector<pid_t> {9, 10}));
    // loadavg stays at 10, so only the interval of 3 can bring pid 11 in. The listing that loadavg
    // caused one sample earlier does not put this one off.
    start(11);  // the third sample from the first lists in any case
    EXPECT_EQ(pids(sampler.sample()), (std::vector<pid_t> {9, 10, 11}));
}

// The number is taken only if the field before it has the form running/total. A short line, a
// negative number or one too large for a pid gives nothing, while a missing newline does no harm.
TEST(ProcFs, TheLastNumberGivenComesFromLoadavg)
{
    const std::pair<const char*, std::optional<pid_t>> cases[] = {
        {"0.00 0.01 0.05 1/123 4567\n", 4567},
        {"0.00 0.01 0.05 1/123 4567", 4567},
        {"0.00 0.01 0.05 1/123\n", std::nullopt},
        {"0.00 0.01 0.05 123 4567\n", std::nullopt},
        {"0.00 0.01 0.05 1/123 -1\n", std::nullopt},
        {"0.00 0.01 0.05 1/123 99999999999\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(ProcFs::parseLastPid(text), expected) << text;
}

TEST(ProcessMemory, SampleTakesTheShortFileWithoutSwap)
{
    // statm counts in pages, whose size depends on the machine, so the expected size is worked out
    // from the real page size: 50 - 10 = 40 pages.
    const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    ProcFixture proc;
    ProcFixture::Process p;
    p.pid = 5;
    p.rssAnonKb = 999;  // the status file would say otherwise
    p.vmSwapKb = 0;
    p.statm = std::array<uint64_t, 3> {100, 50, 10};
    proc.process(p);
    p = {};
    p.pid = 6;  // a kernel thread: no memory of its own
    p.flags = 0x00200040;
    p.statm = std::array<uint64_t, 3> {0, 0, 0};
    proc.process(p);

    // Free swap equal to total swap means nothing is swapped out anywhere, so statm is enough and
    // the 999 kB in status must not appear.
    proc.meminfo("MemTotal: 1000 kB\nSwapTotal: 100 kB\nSwapFree: 100 kB\n");
    auto samples = ProcessMemory::sample(proc.root());
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_EQ(samples[0].bytes, 40 * page);  // resident - shared
    EXPECT_EQ(samples[0].id, (RunningApps::ProcessID {5, 5000}));

    // Swap in use: the status file, with what is swapped out.
    proc.meminfo("MemTotal: 1000 kB\nSwapTotal: 100 kB\nSwapFree: 90 kB\n");
    samples = ProcessMemory::sample(proc.root());
    // With 100 - 90 = 10 kB of swap in use the status file counts, and there pid 6 has the
    // fixture's default of 1024 kB. It must still be left out, as a kernel thread and not for want
    // of memory.
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_EQ(samples[0].bytes, 999u * 1024);
}

TEST(ProcessMemory, ParseTop)
{
    // A trailing + or - is dropped, and the units B, K, M and G count in steps of 1024, so 1.5G is
    // 1610612736. A row with an unknown unit, no digits, a negative or too large size or a bad pid
    // is skipped without ending the parse. Pid 123 comes twice and the later row wins.
    const std::string text = "Processes: 400 total\n"
                             "999 1G\n"  // before the header: ignored
                             "PID    MEM\n"
                             "123    45M+\n"
                             "456    7K-\n"
                             "789    2T\n"
                             "790    M\n"
                             "791    1.5G\n"
                             "792    12B\n"
                             "abc    3M\n"
                             "793    -1M\n"
                             "794    99999999999G\n"
                             "123    46M\n";
    const auto table = ProcessMemory::parseTop(text);
    const std::map<int32_t, uint64_t> expected {
        {123, 46 * 1048576ull}, {456, 7 * 1024}, {791, 1610612736}, {792, 12}};
    EXPECT_EQ(table, expected);
    EXPECT_TRUE(ProcessMemory::parseTop("1 2M\n3 4M\n").empty());  // no header
}

TEST(ProcessMemory, ParseResidentSizes)
{
    // Sizes are in kB and become bytes. 18014398509481984 is 2^54, and times 1024 it would reach
    // 2^64 and wrap to 0, so the row is dropped; one less still fits. Bad rows do not stop the
    // ones after them.
    const auto table = ProcessMemory::parseResidentSizes("  1  2048\n 22 10\nx 5\n 33\n44 -1\n"
                                                         "55 18014398509481984\n66 18014398509481983\n");
    const std::map<int32_t, uint64_t> expected {{1, 2048 * 1024}, {22, 10 * 1024}, {66, 18014398509481983ull * 1024}};
    EXPECT_EQ(table, expected);
}

// The first path component ending in exactly ".app" wins, so an app nested in another is credited
// to the outer one. The path may also be the bundle itself.
TEST(ProcessMemory, OutermostAppAndDisplayName)
{
    const struct {
        const char* path;
        std::optional<std::string> app;
    } cases[] = {
        {"/A.app/Contents/B.app/Contents/MacOS/b", "/A.app"},
        {"/x/A.app", "/x/A.app"},
        {"/x/A.APP/Contents/MacOS/a", std::nullopt},  // exact case
        {"/x/A.apps/a", std::nullopt},
        {"/usr/bin/true", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ProcessMemory::outermostApp(c.path), c.app) << c.path;
    // Each ".app" is taken out of the last component, not only the one at its end:
    // "My.apprentice.app" loses it twice and leaves "My" + "rentice".
    EXPECT_EQ(ProcessMemory::displayName("/Applications/My.apprentice.app"), "Myrentice");
    EXPECT_EQ(ProcessMemory::displayName("/Applications/Plain"), "Plain");
}

// whyCannotQuit on a context the test describes.
struct Case {
    const char* what;
    std::vector<int32_t> pids;
    const char* name;
    std::optional<std::string> appBundleID;  // a running application behind the row
    bool hasApp;
    // One answer for each pid, in the same order, because the access callback below looks it up by
    // position.
    std::vector<Access> access;
    const char* expected;  // nullptr: may be quit
};

TEST(ProcessMemory, WhyCannotQuit)
{
    const char* own = "É o próprio Tidelark. Para fechá-lo, use o menu Tidelark > Encerrar Tidelark.";
    const char* essential = "Faz parte do macOS e mantém a tela, o Dock ou a sua sessão funcionando. Encerrar pode "
                            "travar a tela ou fechar tudo o que está aberto.";
    const char* system = "É um processo do sistema. O macOS não deixa outros apps encerrá-lo e, se ele parasse, o "
                         "próprio macOS o abriria de novo. A memória dele volta sozinha quando não é mais necessária.";
    // The cases show which rule goes first. The program itself is refused before anything else; a
    // running application may be quit even when named Dock and denied; the essential name counts
    // only without one, and then even if access is allowed. After that a single process that is
    // allowed or gone is enough, so only all denied, or no processes at all, gives the system
    // text.
    const Case cases[] = {
        {"own pid among others", {5, 77}, "x", std::nullopt, false, {Access::allowed, Access::allowed}, own},
        {"own bundle identifier", {5}, "x", "com.velmorcade.tidelark", true, {Access::allowed}, own},
        {"an application", {5}, "Dock", "com.example", true, {Access::denied}, nullptr},
        {"essential name", {5}, "Dock", std::nullopt, false, {Access::allowed}, essential},
        {"allowed", {5}, "x", std::nullopt, false, {Access::allowed}, nullptr},
        {"already gone", {5, 6}, "x", std::nullopt, false, {Access::denied, Access::gone}, nullptr},
        {"all denied", {5, 6}, "x", std::nullopt, false, {Access::denied, Access::denied}, system},
        {"no processes", {}, "x", std::nullopt, false, {}, system},
    };
    for (const Case& c : cases) {
        MemoryConsumer row("k", c.name, "/p", false);
        row.pids = c.pids;
        for (size_t i = 0; i < c.pids.size(); ++i)
            row.processes.push_back({c.pids[i], 1});
        // Filling in every answer keeps the result independent of the processes that happen to run
        // on this machine.
        ProcessMemory::QuitContext context;
        context.ownPid = 77;
        context.ownBundleID = "com.velmorcade.tidelark";
        context.runningApp = [&](const MemoryConsumer&) -> std::optional<RunningApps::App> {
            if (!c.hasApp)
                return std::nullopt;
            RunningApps::App app;
            app.bundleIdentifier = c.appBundleID;
            return app;
        };
        context.access = [&](const RunningApps::ProcessID& id) {
            const auto at = std::find(c.pids.begin(), c.pids.end(), id.pid) - c.pids.begin();
            return c.access[static_cast<size_t>(at)];
        };
        const auto reason = ProcessMemory::whyCannotQuit(row, context);
        if (c.expected)
            EXPECT_EQ(reason, std::optional<std::string>(c.expected)) << c.what;
        else
            EXPECT_FALSE(reason) << c.what;
    }
}

// A child that waits for a signal.
pid_t startSleeper()
{
    // The child must never return from here, or it would run the rest of the tests as a second
    // copy; pause() comes back after a handled signal, hence the loop. The caller has to kill and
    // reap it.
    const pid_t pid = fork();
    if (pid == 0) {
        for (;;)
            pause();
    }
    return pid;
}

RunningApps::ProcessID idOf(pid_t pid) { return {pid, RunningApps::startTime(pid).value_or(0)}; }

TEST(ProcessMemory, AccessOnThisMachine)
{
    // The pids 0 and -1 matter most: kill() takes them as the caller's process group and as every
    // process it may signal, so they must be denied before a signal is considered.
    EXPECT_EQ(ProcessMemory::accessOf({1, RunningApps::startTime(1).value_or(0)}), Access::denied);
    EXPECT_EQ(ProcessMemory::accessOf({0, 0}), Access::denied);
    EXPECT_EQ(ProcessMemory::accessOf({-1, 0}), Access::denied);
    if (const auto k = ProcFs::stat(2); k && k->comm == "kthreadd") {
        EXPECT_EQ(ProcessMemory::accessOf(idOf(2)), Access::denied);
    }

    const pid_t child = startSleeper();
    ASSERT_GT(child, 0);
    const RunningApps::ProcessID id = idOf(child);
    EXPECT_EQ(ProcessMemory::accessOf(id), Access::allowed);
    // The same number with another start time is another process: the listed one is gone.
    EXPECT_EQ(ProcessMemory::accessOf({child, id.startTime + 1}), Access::gone);
    kill(child, SIGKILL);
    // Without reaping, the killed child would remain as a zombie that keeps its pid and start time
    // in /proc, and the check for gone would not test an ended process.
    waitpid(child, nullptr, 0);
    EXPECT_EQ(ProcessMemory::accessOf(id), Access::gone);
}

// Root could signal this child, so the denial has to come from whose process it is and not from
// what the kernel would permit.
TEST(ProcessMemory, OtherUsersProcessesAreTheSystemsEvenForRoot)
{
    if (getuid() != 0)
        GTEST_SKIP() << "needs root to start a process as another user";
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    if (child == 0) {
        // The group goes first, since after setuid the child no longer has the right to change it.
        if (setgid(TestEnv::kNobody) != 0 || setuid(TestEnv::kNobody) != 0)
            _exit(1);
        (void)!write(ready[1], "x", 1);
        for (;;)
            pause();
    }
    // Closing the parent's write end lets read() return 0 if the child exits early, instead of
    // waiting forever. The byte itself says that the user has already changed, so the checks do
    // not see a child still owned by root.
    close(ready[1]);
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    const RunningApps::ProcessID id = idOf(child);
    EXPECT_EQ(ProcessMemory::accessOf(id), Access::denied);
    MemoryConsumer row("pid:" + std::to_string(child), "sleeper", std::nullopt, false);
    row.pids = {child};
    row.processes = {id};
    EXPECT_TRUE(ProcessMemory::whyCannotQuit(row));
    EXPECT_EQ(ProcessMemory::signal(row.processes, SIGTERM), 0);
    EXPECT_EQ(kill(child, 0), 0);  // still running
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

TEST(ProcessMemory, SignalReachesOnlyTheListedProcess)
{
    const pid_t child = startSleeper();
    ASSERT_GT(child, 0);
    const RunningApps::ProcessID id = idOf(child);
    // Four identities that must be passed over: a stale start time, 0, -1 and this very process.
    // The result counts the processes signalled, so it is 0.
    EXPECT_EQ(ProcessMemory::signal({{child, id.startTime + 1}, {0, 0}, {-1, 0}, idOf(getpid())}, SIGTERM), 0);
    EXPECT_EQ(Fixtures::waitForSignal(child, 200), -1);  // untouched
    EXPECT_EQ(ProcessMemory::signal({id}, SIGTERM), 1);
    EXPECT_EQ(Fixtures::waitForSignal(child, 5000), SIGTERM);
    // Reaped: the same identity now names nothing.
    EXPECT_EQ(ProcessMemory::signal({id}, SIGTERM), 0);
}

TEST(ProcessMemory, ThisMachineByProcessAndByApplication)
{
    const std::string apps = TestEnv::makeFolder("Applications");
    const pid_t app = Fixtures::startApp(apps, "Quitter.app", "com.example.quitter", "tidelark-test-quits");
    ASSERT_GT(app, 0);

    const auto byProcess = ProcessMemory::consumers(false);
    const auto own = std::find_if(byProcess.begin(), byProcess.end(),
                                  [](const MemoryConsumer& r) { return r.key == "pid:" + std::to_string(getpid()); });
    ASSERT_NE(own, byProcess.end());
    EXPECT_EQ(ProcessMemory::whyCannotQuit(*own),
              std::optional<std::string>("É o próprio Tidelark. Para fechá-lo, use o menu Tidelark > Encerrar Tidelark."));
    // Neighbours may be equal in size, so the order is checked as never rising.
    for (size_t i = 1; i < byProcess.size(); ++i)
        EXPECT_GE(byProcess[i - 1].bytes, byProcess[i].bytes);

    const auto byApp = ProcessMemory::consumers(true);
    const auto row = std::find_if(byApp.begin(), byApp.end(),
                                  [&](const MemoryConsumer& r) { return r.key == apps + "/Quitter.app"; });
    ASSERT_NE(row, byApp.end());
    EXPECT_TRUE(row->isApp);
    EXPECT_EQ(row->name, "Quitter");
    // Exactly one pid is expected, as the bundle lies in this test's own folder and only one
    // process was started from it.
    EXPECT_EQ(row->pids, (std::vector<int32_t> {app}));
    const auto running = ProcessMemory::runningApp(*row);
    ASSERT_TRUE(running);
    EXPECT_EQ(running->bundleIdentifier, "com.example.quitter");
    EXPECT_FALSE(ProcessMemory::whyCannotQuit(*row));
    kill(app, SIGKILL);
    Fixtures::waitForSignal(app, 5000);
}

}  // namespace
