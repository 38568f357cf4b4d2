/*
 * Checks how processor and open-file limits and CPU times are read from proc files, with made-up
 * texts first and the running kernel's files after. A folder from TestEnv takes the place of
 * /proc, so missing and malformed files can be tried. When a limits reader cannot use its file it
 * answers with the system call's value, which affinityCount and softOpenFiles fetch independently
 * for comparison. One test changes this process's own affinity and open-file limit and has to put
 * both back for the tests that follow.
 */
#include "platform/CpuTimes.h"
#include "platform/FileIO.h"
#include "platform/ProcFs.h"

#include "TestEnv.h"

#include <gtest/gtest.h>
#include <limits>
#include <sched.h>
#include <sys/resource.h>

namespace {

// The value that both the word "unlimited" in the limits file and RLIM_INFINITY from the system
// call are expected to become.
constexpr uint64_t kUnlimited = std::numeric_limits<uint64_t>::max();

// The answers of the system calls the readers fall back on.
int affinityCount()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    // EXPECT rather than ASSERT: a fatal assertion returns without a value, which a function
    // returning a count cannot do.
    EXPECT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    return CPU_COUNT(&set);
}

uint64_t softOpenFiles()
{
    rlimit limit {};
    EXPECT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    return limit.rlim_cur == RLIM_INFINITY ? kUnlimited : static_cast<uint64_t>(limit.rlim_cur);
}

// A folder standing for /proc whose self/<leaf> holds `text`, or has no such file.
std::string procWith(const char* leaf, const std::optional<std::string>& text)
{
    // Only the root is made here; writing self/<leaf> relies on writeFile to make the self folder.
    // Without a text the root is left as it is, which is the case of a missing file.
    const std::string root = TestEnv::makeFolder("proc");
    if (text)
        TestEnv::writeFile(root + "/self/" + leaf, *text);
    return root;
}

std::optional<std::string> valueOfLine(const std::string& text, const std::string& key)
{
    // The newline in front ties the key to the start of a line, so it cannot match in the middle
    // of another one. It also means that a key on the very first line is not found.
    const size_t at = text.find("\n" + key);
    if (at == std::string::npos)
        return std::nullopt;
    const size_t from = at + 1 + key.size();
    // The value keeps its leading tab, as in "\t0-7". On a last line without a newline find gives
    // npos, and substr cuts the huge length down to the end of the text.
    return text.substr(from, text.find('\n', from) - from);
}

TEST(ProcFsLimits, ProcessorLists)
{
    // The result is how many processors are listed, not the highest number: "0-3,6,8-11" gives 4 +
    // 1 + 4 = 9, and "4095" gives 1. Numbers must rise from one entry to the next, and one bad
    // entry voids the whole list instead of giving a partial count.
    const struct {
        const char* list;
        std::optional<int> count;
    } cases[] = {
        {"0", 1},
        {"0-3", 4},
        {"0-3,6,8-11", 9},
        {"\t0-7\n", 8},      // as it follows the status line's tab
        {"5-5,7", 2},
        {"4095", 1},
        {"", std::nullopt},
        {"  ", std::nullopt},
        {"3-1", std::nullopt},        // a backward range
        {"0-3,2-5", std::nullopt},    // overlapping ranges would count processors twice
        {"4,2", std::nullopt},        // out of order
        {"1,1", std::nullopt},
        {"0-3,", std::nullopt},
        {",1", std::nullopt},
        {"0--3", std::nullopt},
        {"-3", std::nullopt},
        {"1-", std::nullopt},
        {"0 - 3", std::nullopt},
        {"0-7:2/4", std::nullopt},    // a stride is input syntax, never written back
        {"ff", std::nullopt},         // the mask form is another line
        {"0-99999999999999999999", std::nullopt},
        {"0-4294967296", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ProcFs::parseCpuList(c.list), c.count) << '"' << c.list << '"';
}

TEST(ProcFsLimits, ProcessorsAllowedFromTheStatusFile)
{
    // Differs between machines, so it is asked for at run time and used wherever the table expects
    // the fallback.
    const int system = affinityCount();
    const struct {
        const char* what;
        std::optional<std::string> status;
        // Zero is free to mark the fallback because a valid list names at least one processor. In
        // the first case 0-2, 5 and 9-13 make 3 + 1 + 5 = 9.
        int expected;   // 0: the system call's answer
    } cases[] = {
        {"ranges", "Name:\tx\nCpus_allowed:\tff\nCpus_allowed_list:\t0-2,5,9-13\nMems_allowed:\t1\n", 9},
        {"the last line, no newline", "Name:\tx\nCpus_allowed_list:\t0-122", 123},
        {"a malformed list", "Cpus_allowed_list:\t0-3,2\n", 0},
        {"an empty list", "Cpus_allowed_list:\t\n", 0},
        {"no such line", "Name:\tx\nCpus_allowed:\tff\n", 0},
        {"a look-alike line", "Cpus_allowed:\t0-40\n", 0},
        {"no status file", std::nullopt, 0},
    };
    for (const auto& c : cases) {
        const std::string root = procWith("status", c.status);
        EXPECT_EQ(ProcFs::allowedProcessors(root), c.expected ? c.expected : system) << c.what;
    }
}

TEST(ProcFsLimits, OpenFilesFromTheLimitsFile)
{
    const uint64_t system = softOpenFiles();
    const std::string header = "Limit                     Soft Limit           Hard Limit           Units     \n"
                               "Max cpu time              unlimited            unlimited            seconds   \n";
    const struct {
        const char* what;
        std::optional<std::string> limits;
        // Optional here, unlike the processor table, because 0 is a real limit that must be
        // returned as such and not taken for a missing value.
        std::optional<uint64_t> expected;   // nothing: the system call's answer
    } cases[] = {
        {"a number", header + "Max open files            777                  1048576              files     \n", 777},
        {"unlimited", header + "Max open files            unlimited            unlimited            files     \n",
         kUnlimited},
        {"zero", header + "Max open files            0                    0                    files     \n", 0},
        {"a malformed value", header + "Max open files            lots                 1048576              files\n",
         std::nullopt},
        {"a negative value", header + "Max open files            -1                   1048576              files\n",
         std::nullopt},
        {"no value", header + "Max open files\n", std::nullopt},
        {"no such row", header, std::nullopt},
        {"an empty file", "", std::nullopt},
        {"no limits file", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const std::string root = procWith("limits", c.limits);
        EXPECT_EQ(ProcFs::openFilesLimit(root), c.expected ? *c.expected : system) << c.what;
    }
}

// The kernel's own files parse, and say what the system calls say, also once the limits were changed.
TEST(ProcFsLimits, TheRealProcAgreesWithTheSystemCalls)
{
    // Reads and parses the file directly, with no system call to fall back on. A line that is
    // absent or unreadable therefore shows up as a failure, where allowedProcessors alone would
    // hide it behind the right answer.
    const auto fromFile = [] {
        const auto status = FileIO::readFile("/proc/self/status");
        EXPECT_TRUE(status);
        const auto list = valueOfLine(status.value_or(""), "Cpus_allowed_list:");
        EXPECT_TRUE(list);
        return ProcFs::parseCpuList(list.value_or(""));
    };
    EXPECT_EQ(fromFile(), affinityCount());
    EXPECT_EQ(ProcFs::allowedProcessors(), affinityCount());

    // Down to one processor: the file reports the main thread, which runs this test.
    cpu_set_t saved;
    ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    // Takes the first processor already allowed; a fixed number such as 0 might lie outside the
    // set this process may use.
    for (int i = 0; i < CPU_SETSIZE; ++i) {
        if (CPU_ISSET(i, &saved)) {
            CPU_SET(i, &one);
            break;
        }
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    EXPECT_EQ(fromFile(), 1);
    EXPECT_EQ(ProcFs::allowedProcessors(), 1);
    // Restored before the test goes on, or whatever runs later on this thread would stay on one
    // processor.
    ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);

    EXPECT_EQ(ProcFs::openFilesLimit(), softOpenFiles());
    rlimit limits {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limits), 0);
    // A copy, so that the hard limit stays as it was. Lowering only the soft limit lets an
    // unprivileged process raise it again afterwards.
    rlimit lowered = limits;
    lowered.rlim_cur = 200;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    const auto limitsText = FileIO::readFile("/proc/self/limits");
    // Parsing the text directly shows that the file itself says 200; openFilesLimit could also get
    // that from its fallback.
    EXPECT_EQ(ProcFs::parseSoftLimit(limitsText.value_or(""), "Max open files"), std::optional<uint64_t>(200));
    EXPECT_EQ(ProcFs::openFilesLimit(), std::optional<uint64_t>(200));
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limits), 0);
}

}  // namespace

namespace {

TEST(CpuTimes, BusyTicksAreTheRunningColumnsOfTheFirstLine)
{
    // Busy is user, nice, system, irq and softirq: 100 + 5 + 20 + 7 + 3 = 135. Idle, iowait, steal
    // and the guest columns are left out, guest time being part of user time already. The cpu0
    // line must not be added, nor accepted in place of the total.
    const struct {
        const char* text;
        std::optional<uint64_t> busy;
    } cases[] = {
        // user nice system idle iowait irq softirq steal guest guest_nice
        {"cpu  100 5 20 9000 300 7 3 50 40 0\ncpu0 50 2 10 4500 150 3 1 25 20 0\n", 135},
        {"cpu  100 5 20 9000 300 7 3\n", 135},  // an older kernel's seven columns
        {"cpu  18446744073709551615 0 0 0 0 0 0 0 0 0\n", 18446744073709551615ull},
        {"cpu  100 5 20 9000 300 7\n", std::nullopt},   // too few columns
        {"cpu0 100 5 20 9000 300 7 3 0 0 0\n", std::nullopt},
        {"cpu  100 5 x 9000 300 7 3 0 0 0\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CpuTimes::parseBusyTicks(c.text), c.busy) << c.text;

    const std::string root = TestEnv::makeFolder("proc");
    // No stat file has been written yet, so this is the missing-file case and must stay ahead of
    // the write.
    EXPECT_EQ(CpuTimes::busyTicks(root), std::nullopt);
    // Only the head is read: what follows the first line may be long.
    TestEnv::writeFile(root + "/stat", "cpu  1 2 3 4 5 6 7 8 9 10\nintr " + std::string(100000, '1') + "\n");
    // 1 + 2 + 3 + 6 + 7 = 19, the same columns as above.
    EXPECT_EQ(CpuTimes::busyTicks(root), 19u);
}

}  // namespace
