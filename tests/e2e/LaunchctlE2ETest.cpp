// tidelark-launchctl loading the fan service as launchd would: started on demand through its socket.

#include "SmcFixture.h"
#include "Spawn.h"
#include "TestEnv.h"
#include "platform/FileIO.h"
#include "platform/Process.h"
#include "platform/ServiceSocket.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

namespace {

const char* kLabel = "com.velmorcade.tidelark.fanhelper";

std::string installedHelper() { return systemRoot() + "/Library/PrivilegedHelperTools/" + kLabel; }
std::string installedPlist() { return systemRoot() + "/Library/LaunchDaemons/" + std::string(kLabel) + ".plist"; }
std::string socketPath() { return systemRoot() + "/var/run/com.velmorcade.tidelark.fan.sock"; }

std::string ask(const std::string& request, int timeoutMs = 10000)
{
    return ServiceSocket::exchange(socketPath(), request, timeoutMs).value_or("<no reply>");
}

Process::Result launchctl(const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {TIDELARK_LAUNCHCTL};
    argv.insert(argv.end(), args.begin(), args.end());
    Process::Options o;
    o.timeout = std::chrono::seconds(30);
    return Process::run(argv, o);
}

// Processes running the installed helper (found by their executable, unique to this test's root).
std::vector<pid_t> helperProcesses()
{
    std::vector<pid_t> out;
    DIR* d = opendir("/proc");
    while (dirent* e = d ? readdir(d) : nullptr) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (*end != '\0' || pid <= 0)
            continue;
        char buf[4096];
        const ssize_t n = readlink(("/proc/" + std::string(e->d_name) + "/exe").c_str(), buf, sizeof buf - 1);
        if (n > 0 && std::string(buf, static_cast<size_t>(n)) == installedHelper())
            out.push_back(static_cast<pid_t>(pid));
    }
    if (d)
        closedir(d);
    return out;
}

class Launchctl : public ::testing::Test {
protected:
    void SetUp() override
    {
        smcFile = SmcFixture::write(SmcFixture::twoFans());
        setenv("TIDELARK_SMC_EMULATOR", smcFile.c_str(), 1);  // the supervisor hands it to the job
        TestEnv::makeDirs(systemRoot() + "/Library/PrivilegedHelperTools");
        ASSERT_EQ(Process::run({"/bin/cp", TIDELARK_FAN_HELPER, installedHelper()}).exitStatus, 0);
        TestEnv::writeFile(installedPlist(), FileIO::readFile(FAN_HELPER_PLIST).value_or(""));
    }
    void TearDown() override { launchctl({"bootout", std::string("system/") + kLabel}); }

    std::vector<std::string> writes() const { return SmcFixture::log(smcFile); }

    OwnSystemRoot root;
    std::string smcFile;
};

}  // namespace

TEST_F(Launchctl, StartsTheServiceOnDemandAndAgainAfterItEnds)
{
    const auto boot = launchctl({"bootstrap", "system", installedPlist()});
    ASSERT_EQ(boot.exitStatus, 0) << boot.err;
    struct stat st {};
    ASSERT_EQ(lstat(socketPath().c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0660u);
    EXPECT_TRUE(helperProcesses().empty());  // nothing runs before the first connection

    EXPECT_EQ(ask("STATUS\n").rfind("OK suportado=1 manual=0 ventoinhas=0:1803:", 0), 0u);
    EXPECT_EQ(helperProcesses().size(), 1u);
    EXPECT_EQ(writes().size(), 2u);  // its start-up restore

    // Started through its socket, "SAIR" ends the service after the reply.
    EXPECT_EQ(ask("SAIR\n"), "OK\n");
    EXPECT_TRUE(eventually(10, [] { return helperProcesses().empty(); }));

    // The next connection starts it again.
    EXPECT_EQ(ask("MAX\n"), "OK\n");
    EXPECT_EQ(helperProcesses().size(), 1u);
    const std::vector<std::string> expected = {"W F0Mn 1c20", "W F1Mn 1c20", "W F0Mn 1c20", "W F1Mn 1c20",
                                               "W F0Mn 1c20", "W F1Mn 1c20", "W F0Mn 5c9c", "W F1Mn 6134"};
    EXPECT_EQ(writes(), expected);

    // bootout stops the job (which gives the fans back) and the supervisor, and takes the socket away.
    const auto out = launchctl({"bootout", std::string("system/") + kLabel});
    EXPECT_EQ(out.exitStatus, 0) << out.err;
    EXPECT_TRUE(helperProcesses().empty());
    const auto log = writes();
    EXPECT_EQ(std::vector<std::string>(log.end() - 2, log.end()),
              (std::vector<std::string> {"W F0Mn 1c20", "W F1Mn 1c20"}));
    EXPECT_NE(lstat(socketPath().c_str(), &st), 0);
    EXPECT_EQ(ask("PING\n", 500), "<no reply>");
}

TEST_F(Launchctl, TheServiceEndsWhenIdle)
{
    ASSERT_EQ(launchctl({"bootstrap", "system", installedPlist()}).exitStatus, 0);
    ASSERT_EQ(ask("PING\n"), "OK\n");
    const double started = secondsNow();
    ASSERT_EQ(helperProcesses().size(), 1u);
    // More than 30 s after the last connection, at the next 15-second tick.
    EXPECT_TRUE(eventually(55, [] { return helperProcesses().empty(); }));
    const double ended = secondsNow() - started;
    // Measured from just after the connection, so a tick right at 30 s may land a little earlier.
    EXPECT_GE(ended, 29.5);
    EXPECT_LE(ended, 50.0);
    EXPECT_EQ(ask("STATUS\n").rfind("OK ", 0), 0u);  // and comes back on demand
}

TEST_F(Launchctl, BootoutOfAnUnknownJobFailsHarmlessly)
{
    ASSERT_EQ(launchctl({"bootstrap", "system", installedPlist()}).exitStatus, 0);
    ASSERT_EQ(ask("PING\n"), "OK\n");
    const std::string otherPlist = TestEnv::writeFile(
        TestEnv::makeFolder("agents") + "/other.plist",
        "<plist><dict><key>Label</key><string>org.example.other</string></dict></plist>");
    const std::string notAPlist = TestEnv::writeFile(TestEnv::makeFolder("junk") + "/x.plist", "junk");
    const std::vector<std::vector<std::string>> cases = {
        {"bootout", "system/org.example.unknown"},
        {"bootout", "system/../../etc"},
        {"bootout", "system", otherPlist},
        {"bootout", "system", notAPlist},
        {"bootout", "gui/0", otherPlist},
        {"bootout", "gui/0", installedPlist()},  // loaded in the system domain, not the user's
    };
    for (const auto& args : cases) {
        const auto r = launchctl(args);
        EXPECT_EQ(r.exitStatus, 3) << args[1] << " " << r.err;
    }
    EXPECT_EQ(launchctl({"bootout"}).exitStatus, 64);
    EXPECT_EQ(launchctl({"bootout", "user/0", otherPlist}).exitStatus, 64);
    EXPECT_EQ(ask("PING\n"), "OK\n");  // the loaded job still answers
    EXPECT_EQ(launchctl({"bootout", "system", installedPlist()}).exitStatus, 0);
    EXPECT_EQ(launchctl({"bootout", "system", installedPlist()}).exitStatus, 3);
}

TEST_F(Launchctl, ALoadedJobIsNotLoadedTwice)
{
    ASSERT_EQ(launchctl({"bootstrap", "system", installedPlist()}).exitStatus, 0);
    const auto again = launchctl({"bootstrap", "system", installedPlist()});
    EXPECT_EQ(again.exitStatus, 5);
    EXPECT_EQ(ask("PING\n"), "OK\n");
}
