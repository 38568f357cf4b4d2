// The real program launched twice in one session: the second launch shows the first copy's window and
// ends; a screenshot run and another session stand alone; arguments are answered without a display.

#include "Spawn.h"
#include "TestEnv.h"
#include "platform/FileIO.h"
#include "platform/InstanceChannel.h"
#include "platform/Process.h"

#include <csignal>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

using Env = std::vector<std::pair<std::string, std::string>>;

// One user's graphical session: its own runtime folder and display.
struct Session {
    std::string runtime;
    std::string display;

    Session(const std::string& name, std::string displayName) : display(std::move(displayName))
    {
        runtime = TestEnv::makeFolder("runtime-" + name);
        chmod(runtime.c_str(), 0700);
    }

    // Appends the session's four entries after the caller's, so `extra` is meant for other
    // variables: a name found in both would be listed twice.
    Env env(Env extra = {}) const
    {
        extra.insert(extra.end(), {{"XDG_RUNTIME_DIR", runtime},
                                   {"DISPLAY", display},
                                   {"WAYLAND_DISPLAY", ""},
                                   {"QT_QPA_PLATFORM", "offscreen"}});
        return extra;
    }

    // Works out, inside the test process, the channel place the program has to arrive at by itself
    // from env(). The missing first value goes with the empty WAYLAND_DISPLAY given there, which
    // leaves the display to tell sessions apart.
    InstanceChannel::Place place() const
    {
        return InstanceChannel::place(runtime, InstanceChannel::sessionKey(std::nullopt, display));
    }

    // The copy of this session answers that its window is shown.
    bool answersShown(double seconds) const
    {
        // A refused connection, no reply and a different reply all compare unequal to the expected
        // text, so they count as "not yet" and the question is asked again until the time is up.
        return eventually(seconds, [&] {
            return InstanceChannel::askToShow(place(), 1000) == std::optional<std::string>(InstanceChannel::shownReply);
        });
    }
};

std::string tidelark() { return TestEnv::binaryFolder() + "/Tidelark"; }

Process::Result runTidelark(const std::vector<std::string>& args, const Env& env)
{
    // The program path is argv[0], and the caller's arguments follow it.
    std::vector<std::string> argv {tidelark()};
    argv.insert(argv.end(), args.begin(), args.end());
    Process::Options options;
    options.env = env;
    // A launch that wrongly stays open as a copy of its own is cut off after a minute instead of
    // hanging the test.
    options.timeout = std::chrono::seconds(60);
    return Process::run(argv, options);
}

TEST(SecondLaunch, EndsWithZeroAndTheFirstCopyShowsItsWindow)
{
    const Session session("one", ":41");
    Spawned first({tidelark()}, session.env());
    ASSERT_GT(first.pid(), 0);
    // The first copy must be answering before the second starts. Otherwise the second could find
    // nobody there and become the running copy itself.
    ASSERT_TRUE(session.answersShown(60)) << first.err();

    // The same runtime folder and display lead to the same place, so this launch has to find the
    // first copy and end by itself.
    const Process::Result second = runTidelark({}, session.env());
    ASSERT_TRUE(second.started);
    EXPECT_EQ(second.exitStatus, 0) << second.err;
    // Shows that the launch which ended was the second one and that it did not take the first copy
    // with it.
    EXPECT_TRUE(first.running());

    // A screenshot run works beside the running copy.
    const std::string shot = TestEnv::makeFolder("beside") + "/shot.png";
    const Process::Result capture =
        runTidelark({"--capture", shot}, session.env({{"TIDELARK_CAPTURE_DELAY", "0.2"}}));
    EXPECT_EQ(capture.exitStatus, 0) << capture.err;
    // The whole output is compared, newline included, so an extra line would fail the test as
    // well.
    EXPECT_EQ(capture.out, "salvou " + shot + "\n");
    EXPECT_TRUE(FileIO::readFile(shot).has_value());

    // Another session of the same user gets its own copy.
    Session other = session;
    // The runtime folder stays the same and the display alone differs, so the two copies are kept
    // apart by the session key and not by separate folders.
    other.display = ":42";
    Spawned otherCopy({tidelark()}, other.env());
    EXPECT_TRUE(other.answersShown(60)) << otherCopy.err();
    EXPECT_TRUE(first.running());

    for (Spawned* copy : {&first, &otherCopy}) {
        // Without a handler SIGTERM would kill the program and wait() would give -1. A status of 0
        // therefore means it caught the signal and ended in order.
        ASSERT_TRUE(copy->signal(SIGTERM));
        EXPECT_EQ(copy->wait(60), std::optional<int>(0)) << copy->err();
    }
}

TEST(SecondLaunch, ACopyKilledWithSigkillDoesNotBlockTheNext)
{
    const Session session("killed", ":43");
    {
        Spawned first({tidelark()}, session.env());
        ASSERT_TRUE(session.answersShown(60)) << first.err();
        // SIGKILL can't be caught, so the copy gets no chance to tidy up, and what it had put in
        // the runtime folder is still there for the next launch.
        ASSERT_TRUE(first.signal(SIGKILL));
        // Waits for the end to be certain before the next launch. Any status will do here; for a
        // killed program it is -1.
        ASSERT_TRUE(first.wait(60).has_value());
    }
    Spawned next({tidelark()}, session.env());
    // The first copy is already gone, so an answer at this place can come only from the new one.
    EXPECT_TRUE(session.answersShown(60)) << next.err();
    EXPECT_TRUE(next.running());
    ASSERT_TRUE(next.signal(SIGTERM));
    EXPECT_EQ(next.wait(60), std::optional<int>(0)) << next.err();
}

TEST(LaunchArguments, AreAnsweredWithoutADisplayOrAWindow)
{
    // A platform that needs a display, and none: only a launch that never starts the toolkit passes.
    const Env noDisplay {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"TIDELARK_LANG", "en"}};
    const Process::Result help = runTidelark({"--help"}, noDisplay);
    EXPECT_EQ(help.exitStatus, 0) << help.err;
    EXPECT_NE(help.out.find("Usage: Tidelark"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("--capture"), std::string::npos);
    EXPECT_EQ(help.err, "");

    const Process::Result version = runTidelark({"--version"}, noDisplay);
    EXPECT_EQ(version.exitStatus, 0) << version.err;
    EXPECT_TRUE(version.out.starts_with("Tidelark ")) << version.out;
    // Together with the check of the beginning, a single newline means the version is one line
    // with nothing after it.
    EXPECT_EQ(std::count(version.out.begin(), version.out.end(), '\n'), 1);

    const Process::Result unknown = runTidelark({"--bogus"}, noDisplay);
    // Wrong usage has its own exit status and leaves standard output empty: the complaint comes
    // first on standard error, then the usage text.
    EXPECT_EQ(unknown.exitStatus, 2);
    EXPECT_EQ(unknown.out, "");
    EXPECT_TRUE(unknown.err.starts_with("Tidelark: unknown option: --bogus\n")) << unknown.err;
    EXPECT_NE(unknown.err.find("Usage: Tidelark"), std::string::npos);
}

TEST(LaunchArguments, UnusableSettingsAreNamedOnStandardError)
{
    const Session session("warnings", ":44");
    const std::string shot = TestEnv::makeFolder("warned") + "/shot.png";
    const Process::Result r = runTidelark({"--capture", shot}, session.env({{"TIDELARK_LANG", "fr"},
                                                                              {"TIDELARK_TAB", "Memory"},
                                                                              {"TIDELARK_FAN_HOT", "-500"},
                                                                              {"TIDELARK_CAPTURE_DELAY", "0.2"}}));
    // Unusable settings are reported but not fatal: the picture is still taken and the status is
    // still 0.
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    // The checked parts hold a variable and its value, not the wording after them. The space at
    // the end marks where the value stops, so "fr" would not match a longer value such as "fra".
    for (const char* line : {"Tidelark: TIDELARK_LANG=fr ", "Tidelark: TIDELARK_TAB=Memory ", "Tidelark: TIDELARK_FAN_HOT=-500 "})
        EXPECT_NE(r.err.find(line), std::string::npos) << line << "\n" << r.err;
    EXPECT_NE(r.err.find(" 90 °C.\n"), std::string::npos) << r.err;
}

}  // namespace
