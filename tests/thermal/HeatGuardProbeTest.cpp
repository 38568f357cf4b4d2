// The probe's hot-apps command, run as a new user would run it.

#include "TestEnv.h"
#include "platform/Json.h"
#include "platform/MonotonicClock.h"
#include "platform/Process.h"
#include "platform/RunningApps.h"
#include "thermal/HeatGuard.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs the built probe program with its hot-apps command and checks its exit status and the JSON
// it prints. With --ps the rows come from a text file, so the exact choice can be checked; without
// it the probe measures the live machine. For the live case a forked process keeps several threads
// spinning while a sampler in the test measures over the same period. That process is looked for
// in the sampler's rows and not in the probe's short list, where busier programs could push it
// out.
Process::Result probe(const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {TestEnv::binaryFolder() + "/tidelark-probe", "hot-apps"};
    argv.insert(argv.end(), args.begin(), args.end());
    return Process::run(argv);
}

JsonValue candidates(const std::vector<std::string>& args)
{
    const auto r = probe(args);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    auto json = Json::parse(r.out);
    EXPECT_TRUE(json && json->type() == JsonValue::Type::Array) << r.out;
    // Output that can't be parsed has already been recorded as a failure. The empty array lets the
    // caller go on without a missing value.
    return json.value_or(JsonValue::array());
}

std::string field(const JsonValue& v, const char* key)
{
    const JsonValue* f = v.get(key);
    // A missing key reads as an empty string, so a comparison with a real name fails instead of
    // crashing.
    return f ? f->stringValue() : "";
}

TEST(HeatGuardProbe, RowsFromPsText)
{
    // Only the current user's processes are offered, so the rows must carry the name of whoever
    // runs the test.
    const std::string me = HeatGuard::self().user;
    const std::string file = TestEnv::writeFile(TestEnv::makeFolder("ps") + "/ps.txt",
                                                "%CPU   PID USER     COMM\n"
                                                " 95.0   401 someone  /usr/bin/theirs\n"
                                                " 60.0   402 " + me + " /Applications/Web Browser.app/Contents/MacOS/Web Browser\n"
                                                " 30.0   403 " + me + " /Applications/Web Browser.app/Contents/MacOS/Helper\n"
                                                " 20.0   404 " + me + " /usr/libexec/mds_stores\n"
                                                " 12.0     1 " + me + " /sbin/launchd\n"
                                                "  9.0   405 " + me + " /usr/bin/WindowServer\n"
                                                "  8.5   406 " + me + " /usr/bin/make -j8\n"
                                                "  8.0   407 " + me + " /usr/bin/late\n"
                                                "  7.9   408 " + me + " /usr/bin/cool\n");
    const JsonValue list = candidates({"--ps", file});
    // 401 belongs to someone else, 403 shares a bundle with 402, 1 is launchd and 405 is a
    // never-hold name. That leaves 402, 404 and 406. 407 is exactly at the 8.0 floor but comes
    // fourth, and 408 is below it.
    ASSERT_EQ(list.arrayValue().size(), 3u);
    EXPECT_EQ(field(list.arrayValue().at(0), "name"), "Web Browser");
    EXPECT_EQ(list.arrayValue().at(0).get("pid")->numberValue(), 402);
    EXPECT_EQ(list.arrayValue().at(0).get("cpu")->numberValue(), 60.0);
    EXPECT_EQ(field(list.arrayValue().at(1), "name"), "Spotlight");
    EXPECT_EQ(field(list.arrayValue().at(2), "name"), "make -j8");

    const std::string empty = TestEnv::writeFile(TestEnv::makeFolder("ps") + "/empty.txt", "");
    // A file with no rows is a valid input: exit status 0 and an empty array.
    EXPECT_EQ(candidates({"--ps", empty}).arrayValue().size(), 0u);
}

TEST(HeatGuardProbe, UsageAndUnreadableFiles)
{
    // Wrong arguments give 2: a missing file name, an unknown option or a repeated one. A file
    // that can't be read gives 1.
    EXPECT_EQ(probe({"--ps"}).exitStatus, 2);
    EXPECT_EQ(probe({"--top"}).exitStatus, 2);
    EXPECT_EQ(probe({"--ps", "a", "--ps", "b"}).exitStatus, 2);
    const auto missing = probe({"--ps", TestEnv::makeFolder("ps") + "/none.txt"});
    EXPECT_EQ(missing.exitStatus, 1);
    EXPECT_NE(missing.err.find("cannot read"), std::string::npos) << missing.err;
}

void* spin(void*)
{
    // The atomic addition gives the endless loop an effect, so the compiler may not assume that it
    // ends and remove it.
    static std::atomic<unsigned long> sink;
    for (;;)
        sink.fetch_add(1, std::memory_order_relaxed);
    return nullptr;
}

TEST(HeatGuardProbe, ABusyProcessOfThisUserIsMeasured)
{
    // Several busy threads, so the process stands out even on a machine busy with other work.
    const pid_t busy = fork();
    if (busy == 0) {
        pthread_t t;
        for (int i = 0; i < 3; ++i)
            pthread_create(&t, nullptr, spin, nullptr);
        // The main thread spins too, making four busy threads, and never returns into the test
        // code in the child.
        spin(nullptr);
    }
    ASSERT_GT(busy, 0);
    const auto clock = MonotonicClock::system();
    HeatGuard::CpuSampler sampler;
    // The first scan only records the starting CPU times. Shares come from the second, after the
    // probe's run has let time pass.
    sampler.scan(clock->now());
    const JsonValue list = candidates({});  // the probe looks for a second meanwhile
    const auto rows = sampler.scan(clock->now());
    // Must be read before the kill, while the process still has its entry in /proc.
    const auto busyStart = RunningApps::startTime(busy);
    // Comes before the assertions, so a failed one can't leave the process spinning.
    kill(busy, SIGKILL);
    waitpid(busy, nullptr, 0);

    // Whatever else runs here, the busy process is among the rows the rules choose from, as this user's.
    const auto row = std::find_if(rows.begin(), rows.end(), [&](const HeatGuard::ProcessRow& r) { return r.pid == busy; });
    ASSERT_NE(row, rows.end());
    EXPECT_GE(row->cpu, HeatGuard::minimumCPU);
    EXPECT_EQ(row->user, HeatGuard::self().user);
    EXPECT_EQ(row->startTime, busyStart);
    EXPECT_TRUE(row->readable);
    EXPECT_FALSE(row->kernelThread);
    // A fork without exec keeps the parent's executable, so the name is that of the test program
    // itself.
    EXPECT_EQ(HeatGuard::friendlyName(row->command), "heat_tests");

    // The probe's own list: three at most, busiest first, none below the floor, never PID 1.
    ASSERT_LE(list.arrayValue().size(), 3u);
    // Starts above any possible share, so the first row passes the ordering check.
    double previous = 1e9;
    for (const JsonValue& app : list.arrayValue()) {
        const double cpu = app.get("cpu")->numberValue();
        EXPECT_GE(cpu, HeatGuard::minimumCPU);
        EXPECT_LE(cpu, previous);
        previous = cpu;
        EXPECT_NE(app.get("pid")->numberValue(), 1);
        EXPECT_FALSE(field(app, "name").empty());
    }
}

}  // namespace
