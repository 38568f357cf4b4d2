// Installing the fan service through the administrator runner (the tests run as root, so the script
// runs directly) into the test's system root, with a launchd stand-in that only notes its arguments.

#include "TestEnv.h"
#include "ThermalFixtures.h"
#include "platform/FileIO.h"
#include "platform/RepeatingTimer.h"
#include "platform/SerialQueue.h"
#include "thermal/FanControl.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

namespace {

// The installed paths are absolute, so putting the test's root in front moves them into the fake
// system.
std::string helperFile() { return TestEnv::root() + FanControl::helperPath; }
std::string plistFile() { return TestEnv::root() + FanControl::plistPath; }

class Install : public ThermalTesting::ManualLoopTest {
protected:
    void SetUp() override
    {
        ManualLoopTest::SetUp();
        const std::string tools = TestEnv::makeFolder("tools");
        launchctlLog = tools + "/launchctl.log";
        // One line is logged for a call. Bootstrap exits with BOOTSTRAP_STATUS, or 0 when it is
        // unset, and other verbs exit with 3, so a bootout always fails here, as if no job were
        // loaded.
        launchctl = TestEnv::writeFile(tools + "/launchctl",
                                       "#!/bin/sh\necho \"$*\" >> '" + launchctlLog + "'\n"
                                       "[ \"$1\" = bootstrap ] && exit \"${BOOTSTRAP_STATUS:-0}\"\nexit 3\n");
        chmod(launchctl.c_str(), 0755);
        // Leftovers would make a test start as already installed.
        unlink(helperFile().c_str());
        unlink(plistFile().c_str());
    }
    void TearDown() override
    {
        // The variable belongs to the whole process and would make the next test's bootstrap fail
        // too.
        unsetenv("BOOTSTRAP_STATUS");
        control.reset();
        ManualLoopTest::TearDown();
    }

    // The resource folder with the two files.
    std::string resources(const std::string& folder)
    {
        TestEnv::makeDirs(folder);
        TestEnv::writeFile(folder + "/tidelark-fan-helper", helperBytes);
        TestEnv::writeFile(folder + "/com.velmorcade.tidelark.fanhelper.plist", plistBytes);
        return folder;
    }

    // Without an `admin` the controller keeps its default runner and the script really runs; with
    // one, the test decides the answer.
    void make(const std::string& resourceFolder, AdminRunner::Runner admin = {})
    {
        FanControl::Options o;
        o.settings = settings.get();
        // Notes the command and gives no reply, so the refresh after an installation can be
        // counted without a service.
        o.request = [this](const std::string& c) -> std::optional<std::string> {
            requests.push_back(c);
            return std::nullopt;
        };
        // The work runs inside the call, so the script has finished when control->install()
        // returns.
        o.runOnQueue = ThermalTesting::runInline;
        o.resources = resourceFolder;
        o.launchctl = launchctl;
        if (admin)
            o.admin = std::move(admin);
        control = std::make_unique<FanControl>(o);
    }

    // `called` tells a callback that has not come yet from one that reported a failure.
    struct Outcome {
        bool called = false;
        bool ok = false;
        std::optional<std::string> message;
    };

    // Runs the installation to its end: the script, then the refresh 1.5 s later.
    Outcome install()
    {
        // The callback writes to this local by reference, which holds because it has fired before
        // the function returns.
        Outcome out;
        control->install([&out](bool ok, std::optional<std::string> message) {
            out = {true, ok, std::move(message)};
        });
        // Applies the end of the script, which arms the timer. A failed script takes the same
        // path, so failures also arrive after the delay.
        MainQueue::drain();
        EXPECT_FALSE(out.called);  // not before the delay
        EXPECT_EQ(Timers::newestManualInterval(), 1.5);
        // Fires the timer by hand, sparing the test the 1.5 s.
        Timers::fireManual();
        MainQueue::drain();
        EXPECT_TRUE(out.called);
        // Exactly one refresh is expected and the list is not cleared here, so a test that
        // installs twice must clear it in between.
        EXPECT_EQ(requests, std::vector<std::string> {"STATUS"});
        return out;
    }

    // One entry for a logged call, in order. A log that was never written gives an empty list, and
    // the final newline adds no empty entry.
    std::vector<std::string> launchctlCalls() const
    {
        std::vector<std::string> out;
        std::string text = FileIO::readFile(launchctlLog).value_or("");
        for (size_t start = 0; start < text.size();) {
            const size_t end = text.find('\n', start);
            out.push_back(text.substr(start, end - start));
            start = end == std::string::npos ? text.size() : end + 1;
        }
        return out;
    }

    // The permission bits with setuid, setgid and sticky included. A missing path gives 0, and a
    // link is not followed.
    static mode_t modeOf(const std::string& path)
    {
        struct stat st {};
        return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    }

    // The length of 14 is given because the text holds a zero byte, where a plain string would
    // stop. The first literal is split since the E would otherwise be read as part of the hex
    // escape. Quotes, a substitution and a backtick are there to show that the content is copied
    // as bytes and not passed through a shell as text.
    const std::string helperBytes = std::string("\x7f" "ELF\0\x01'\"$(x)`\n", 14) + std::string(3000, '\xee');
    // Has the Sockets key, so a list installed from it does not count as outdated.
    const std::string plistBytes = "<plist><dict><key>Sockets</key><dict/></dict></plist>\n";
    std::string launchctl;
    std::string launchctlLog;
    std::unique_ptr<FanControl> control;
    std::vector<std::string> requests;
};

TEST_F(Install, CopiesBothFilesGivesThemToRootAndBootstrapsTheJob)
{
    make(resources(TestEnv::makeFolder("app") + "/Resources"));
    EXPECT_FALSE(control->isInstalled());
    const Outcome out = install();
    EXPECT_TRUE(out.ok);
    EXPECT_FALSE(out.message);
    EXPECT_EQ(FileIO::readFile(helperFile()), helperBytes);
    EXPECT_EQ(FileIO::readFile(plistFile()), plistBytes);
    EXPECT_EQ(modeOf(helperFile()), 0755u);
    EXPECT_EQ(modeOf(plistFile()), 0644u);
    struct stat st {};
    ASSERT_EQ(stat(helperFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_gid, 0u);
    EXPECT_EQ(launchctlCalls(), (std::vector<std::string> {"bootout system/com.velmorcade.tidelark.fanhelper",
                                                           "bootstrap system " + plistFile()}));
    EXPECT_TRUE(control->isInstalled());
    EXPECT_FALSE(control->isOutdated());
    // Nothing but the two files is left in their folders.
    EXPECT_EQ(FileIO::listFolder(TestEnv::root() + "/Library/PrivilegedHelperTools"),
              std::vector<std::string> {"com.velmorcade.tidelark.fanhelper"});
}

TEST_F(Install, AResourceFolderWithShellCharactersInstallsTheSameBytesAndRunsNothingElse)
{
    const std::string base = TestEnv::makeFolder("quotes");
    const std::string marker = base + "/ran";
    // Puts both kinds of quotes, a substitution, backticks, a newline, a backslash, a semicolon
    // and a comment sign in one path. If a part of it were run as a command, it would create a
    // file ending in 1, 2 or 3. The slashes inside the marker turn the name into nested folders.
    const std::string weird = base + "/it's \"q\" $(touch " + marker + "1) `touch " + marker + "2`\nline\\ ; touch "
                            + marker + "3 #";
    make(resources(weird));
    // A dictionary without Sockets, so the outdated check is true before the installation and
    // false after it.
    TestEnv::writeFile(plistFile(), "<plist><dict/></plist>");  // an outdated list is replaced
    TestEnv::writeFile(helperFile(), "old");
    EXPECT_TRUE(control->isOutdated());
    EXPECT_TRUE(install().ok);
    EXPECT_EQ(FileIO::readFile(helperFile()), helperBytes);
    EXPECT_EQ(FileIO::readFile(plistFile()), plistBytes);
    EXPECT_FALSE(control->isOutdated());
    // The number printed tells which kind of quoting let a command through.
    for (const char* n : {"1", "2", "3"})
        EXPECT_NE(access((marker + n).c_str(), F_OK), 0) << n;
}

TEST_F(Install, AFailedBootstrapIsAFailure)
{
    setenv("BOOTSTRAP_STATUS", "5", 1);
    make(resources(TestEnv::makeFolder("app")));
    const Outcome out = install();
    EXPECT_FALSE(out.ok);
    ASSERT_TRUE(out.message);
}

TEST_F(Install, AStepThatFailsStopsTheRest)
{
    // The helper's folder cannot be made: nothing is copied and launchd is not asked.
    rmdir((TestEnv::root() + "/Library/PrivilegedHelperTools").c_str());
    // A plain file in the folder's place makes mkdir fail even for root, which a permission would
    // not.
    TestEnv::writeFile(TestEnv::root() + "/Library/PrivilegedHelperTools", "a file");
    make(resources(TestEnv::makeFolder("app")));
    const Outcome out = install();
    // Removed before the checks, so the next test finds the path free whatever they report.
    unlink((TestEnv::root() + "/Library/PrivilegedHelperTools").c_str());
    EXPECT_FALSE(out.ok);
    // The message carries the failing command's own words, so the user can see which step broke.
    EXPECT_NE(out.message.value_or("").find("mkdir"), std::string::npos) << out.message.value_or("");
    EXPECT_NE(access(plistFile().c_str(), F_OK), 0);
    EXPECT_TRUE(launchctlCalls().empty());
}

TEST_F(Install, MissingResourcesAskForNothing)
{
    bool adminAsked = false;
    const std::string folder = TestEnv::makeFolder("empty");
    TestEnv::writeFile(folder + "/tidelark-fan-helper", "x");  // the list is missing
    // Answers with success, so a wrongly made request could not pass for the expected failure.
    make(folder, [&](const std::string&) {
        adminAsked = true;
        return AdminRunner::Result {0, "", ""};
    });
    Outcome out;
    // Called directly because the fixture's install() expects the delay and a status refresh, and
    // neither happens here.
    control->install([&out](bool ok, std::optional<std::string> message) { out = {true, ok, std::move(message)}; });
    EXPECT_TRUE(out.called);  // at once, on the caller's thread
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.message, "Arquivos do serviço não encontrados dentro do app.");
    EXPECT_FALSE(adminAsked);
    // No timer may be pending, or a second report could follow later.
    EXPECT_EQ(Timers::manualCount(), 0);
}

TEST_F(Install, ADismissedPromptIsACancel)
{
    // 126 is the code pkexec gives for a dismissed dialog. It must become the short cancel message
    // and not a script error.
    make(resources(TestEnv::makeFolder("app")), [](const std::string&) {
        // What the runner answers when pkexec's dialog was dismissed.
        return AdminRunner::resultOf(Process::Result {true, 126, 0, false, "", ""}, true, "pkexec");
    });
    const Outcome out = install();
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.message, "Senha cancelada.");
    EXPECT_FALSE(control->isInstalled());
}

// A user who can write a folder on the way to the installed files could swap the helper that launchd
// starts as root. Each unsafe shape is refused before anything is written or launchd is asked, and the
// installed files stay as they were.
TEST_F(Install, AFolderOthersCanWriteOrALinkOnTheWayIsRefusedAndNothingIsWritten)
{
    // Changing owners below needs root, and without it that case would arrange nothing.
    if (geteuid() != 0)
        GTEST_SKIP() << "installing as root needs root";
    const std::string library = TestEnv::root() + "/Library";
    const std::string daemons = library + "/LaunchDaemons";
    const std::string tools = library + "/PrivilegedHelperTools";
    // The folder a swapped link leads to. It must stay empty, which shows that nothing was written
    // through the link.
    const std::string elsewhere = TestEnv::makeFolder("attacker");
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::function<void()> undo;
    };
    const Case cases[] = {
        {"the launch daemons' folder writable by everyone", [&] { chmod(daemons.c_str(), 0777); },
         [&] { chmod(daemons.c_str(), 0755); }},
        {"the helper's folder writable by its group", [&] { chmod(tools.c_str(), 0775); },
         [&] { chmod(tools.c_str(), 0755); }},
        {"the library folder owned by another user", [&] { (void)chown(library.c_str(), 65534, 65534); },
         [&] { (void)chown(library.c_str(), 0, 0); }},
        {"the system root writable by everyone, even sticky", [&] { chmod(TestEnv::root().c_str(), 01777); },
         [&] { chmod(TestEnv::root().c_str(), 0755); }},
        {"the helper's folder swapped for a link",
         [&] {
             // The real folder is set aside, not deleted, so undo can bring it back with its
             // content.
             rename(tools.c_str(), (tools + ".real").c_str());
             (void)symlink(elsewhere.c_str(), tools.c_str());
         },
         [&] {
             // Removes the link itself, which frees the name for the real folder.
             unlink(tools.c_str());
             rename((tools + ".real").c_str(), tools.c_str());
         }},
        {"the library folder swapped for a link",
         [&] {
             // This link leads to the very same root-owned folder, so the link alone has to be
             // reason enough to refuse.
             rename(library.c_str(), (library + ".real").c_str());
             (void)symlink((library + ".real").c_str(), library.c_str());
         },
         [&] {
             unlink(library.c_str());
             rename((library + ".real").c_str(), library.c_str());
         }},
    };
    make(resources(TestEnv::makeFolder("app")));
    TestEnv::makeDirs(daemons);
    TestEnv::makeDirs(tools);
    for (const Case& c : cases) {
        // A known old content shows later whether the helper was touched. The list and the log are
        // removed so that what is found afterwards comes from this case.
        TestEnv::writeFile(helperFile(), "old helper");
        unlink(plistFile().c_str());
        unlink(launchctlLog.c_str());
        // All four folders start from accepted modes, leaving the arranged shape as the one thing
        // wrong.
        chmod(TestEnv::root().c_str(), 0755);
        chmod(library.c_str(), 0755);
        chmod(daemons.c_str(), 0755);
        chmod(tools.c_str(), 0755);
        // install() expects a single STATUS, and the one from the case before would make two.
        requests.clear();
        c.arrange();
        const Outcome out = install();
        // Undone before the checks, since they read through the normal paths, which a swapped
        // folder would lead elsewhere.
        c.undo();
        EXPECT_FALSE(out.ok) << c.name;
        // The installer's name in the message shows that it refused by itself, and that the
        // failure was not some other command's.
        EXPECT_NE(out.message.value_or("").find("tidelark-fan-installer"), std::string::npos) << c.name;
        EXPECT_EQ(FileIO::readFile(helperFile()), std::optional<std::string>("old helper")) << c.name;
        EXPECT_NE(access(plistFile().c_str(), F_OK), 0) << c.name;
        // A folder that can't be listed counts as not empty, so a failed listing can't pass the
        // check.
        EXPECT_TRUE(FileIO::listFolder(elsewhere).value_or(std::vector<std::string> {"?"}).empty()) << c.name;
        EXPECT_TRUE(launchctlCalls().empty()) << c.name;  // the running job is left alone
    }
    // Once the folders are root's alone again, the same installation goes through.
    requests.clear();
    // The counter-check: the same controller and resources succeed, so the refusals came from the
    // arranged shapes and not from the setup.
    EXPECT_TRUE(install().ok);
    EXPECT_EQ(FileIO::readFile(helperFile()), helperBytes);
}

}  // namespace
