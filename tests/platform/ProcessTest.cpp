/*
 * Runs real programs through Process::run and checks what comes back: whether the child started,
 * how it ended and what it wrote to each stream. Options supply input, a time limit, variables and
 * a working folder. The cases centre on arguments arriving unchanged, pipes that fill up and
 * children that fail to start or to finish.
 */
#include "platform/Process.h"

#include <gtest/gtest.h>

namespace {

TEST(Process, RunsWithoutAShellAndReadsBothStreams)
{
    // Arguments reach the program as they are: no shell ever sees them.
    auto r = Process::run({"/bin/sh", "-c", "printf '%s' \"$1\"; echo err >&2; exit 3", "sh", "$(touch /x); `id`"});
    EXPECT_TRUE(r.started);
    EXPECT_EQ(r.exitStatus, 3);
    EXPECT_EQ(r.out, "$(touch /x); `id`");
    EXPECT_EQ(r.err, "err\n");
}

TEST(Process, LargeOutputOnBothStreamsDoesNotDeadlock)
{
    // The child writes 300000 bytes to each stream before cat reads any input, more than a pipe
    // holds by default. A parent that sent all input first, or drained one stream before the
    // other, would wait forever. Output is 300000 zeros plus the 200000 echoed bytes.
    auto r = Process::run({"/bin/sh", "-c", "head -c 300000 /dev/zero; head -c 300000 /dev/zero >&2; cat"},
                          {std::string(200000, 'x'), {}, std::nullopt, {}});
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.out.size(), 500000u);
    EXPECT_EQ(r.err.size(), 300000u);
}

TEST(Process, MissingProgramAndTimeout)
{
    auto missing = Process::run({"/nonexistent/program"});
    EXPECT_FALSE(missing.started);
    EXPECT_FALSE(missing.succeeded());

    Process::Options o;
    // Far below the ten seconds of sleep, so only the time limit can end the child.
    o.timeout = std::chrono::milliseconds(200);
    auto slow = Process::run({"/bin/sleep", "10"}, o);
    EXPECT_TRUE(slow.timedOut);
    EXPECT_EQ(slow.signal, SIGKILL);
}

TEST(Process, EnvironmentAdditions)
{
    Process::Options o;
    o.env = {{"TIDELARK_TEST_VALUE", "a b"}};
    auto r = Process::run({"/bin/sh", "-c", "printf '%s' \"$TIDELARK_TEST_VALUE\""}, o);
    EXPECT_EQ(r.out, "a b");
}

TEST(Process, ShellQuoteSurvivesEveryByte)
{
    // Each quoted value is pasted into a script that a real shell parses, so it must come out as
    // one literal word. Single quotes are the hard case, as they cannot appear inside a
    // single-quoted string.
    const std::string values[] = {"", "plain", "it's", "a b", "$(id)", "`id`", "\"q\"", "x\ny", "\\", "'''"};
    for (const auto& v : values) {
        auto r = Process::run({"/bin/sh", "-c", "printf '%s' " + Process::shellQuote(v)});
        EXPECT_EQ(r.out, v);
    }
}

}  // namespace

namespace {

TEST(Process, WorkingDirectoryProgramSearchAndReplacedVariables)
{
    Process::Options inRoot;
    inRoot.workingDirectory = "/";
    EXPECT_EQ(Process::run({"/bin/pwd"}, inRoot).out, "/\n");

    Process::Options nowhere;
    nowhere.workingDirectory = "/nonexistent/folder";
    const auto missingFolder = Process::run({"/bin/true"}, nowhere);
    EXPECT_FALSE(missingFolder.started);
    // The program exists, but a folder that cannot be entered must stop it from running at all; -1
    // means no exit status.
    EXPECT_EQ(missingFolder.exitStatus, -1);

    // A bare name is searched in PATH; a replaced variable appears once, with the new value.
    Process::Options replaced;
    replaced.env = {{"PATH", "/usr/bin:/bin"}, {"HOME", "/replaced"}};
    const auto r = Process::run({"sh", "-c", "env | grep -c '^HOME='; printf '%s' \"$HOME\""}, replaced);
    EXPECT_TRUE(r.started);
    EXPECT_EQ(r.out, "1\n/replaced");
}

TEST(Process, AChildThatNeverReadsItsInputEndsNormally)
{
    // More input than a pipe holds: the child exits unread, and the rest of the input is dropped.
    Process::Options o;
    // 4 MiB. Writing to a pipe whose reader has gone raises SIGPIPE, which by default would end
    // the test program itself.
    o.input = std::string(4 << 20, 'x');
    const auto r = Process::run({"/bin/sh", "-c", "echo done; exit 4"}, o);
    EXPECT_TRUE(r.started);
    EXPECT_EQ(r.exitStatus, 4);
    EXPECT_EQ(r.out, "done\n");
}

}  // namespace
