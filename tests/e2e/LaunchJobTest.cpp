/*
 * Checks how a launchd property list is read into a LaunchJob and how such a job is written out as
 * systemd units. The two reading tests place programs under the shared system root, because the
 * paths in a list are looked up there, and a guard object unlinks them when the test ends. The
 * last test reads no list: it fills a job by hand and searches the generated unit text.
 */
#include "LaunchJob.h"
#include "TestEnv.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Takes a file put into the shared system root away again on every path out of the test.
struct RemoveAtEnd {
    std::string path;
    // The result of unlink is ignored, so a guard may be set up before its file exists.
    ~RemoveAtEnd() { unlink(path.c_str()); }
};

}  // namespace

TEST(LaunchJob, ReadsTheFanServicesPropertyListUnderTheSystemRoot)
{
    // This process reads its system root once, so the helper is put there and taken away again.
    const std::string helper = TestEnv::root() + "/Library/PrivilegedHelperTools/com.velmorcade.tidelark.fanhelper";
    // A helper left under the root would make the first read succeed, so it goes first.
    unlink(helper.c_str());
    const RemoveAtEnd removeHelper {helper};
    std::string error;
    EXPECT_FALSE(LaunchJobs::read(FAN_HELPER_PLIST, &error));  // not installed yet
    EXPECT_NE(error.find("cannot be run"), std::string::npos) << error;
    TestEnv::writeFile(helper, "#!/bin/sh\n");
    // The helper's presence as an executable file is all that changes between the refused read and
    // the accepted one.
    chmod(helper.c_str(), 0755);
    auto job = LaunchJobs::read(FAN_HELPER_PLIST, &error);
    ASSERT_TRUE(job) << error;
    EXPECT_EQ(job->label, "com.velmorcade.tidelark.fanhelper");
    // The program and socket paths come back with the system root in front.
    EXPECT_EQ(job->arguments,
              std::vector<std::string> {TestEnv::root() + "/Library/PrivilegedHelperTools/com.velmorcade.tidelark.fanhelper"});
    EXPECT_EQ(job->socketName, "Listener");
    EXPECT_EQ(job->socketPath, TestEnv::root() + "/var/run/com.velmorcade.tidelark.fan.sock");
    EXPECT_EQ(job->socketMode, 0660u);
}

TEST(LaunchJob, RefusesWhatItCannotRunSafely)
{
    const std::string folder = TestEnv::makeFolder("plists");
    const RemoveAtEnd removeProgram {TestEnv::root() + "/bin/x"};
    TestEnv::writeFile(TestEnv::root() + "/bin/x", "#!/bin/sh\n");
    chmod((TestEnv::root() + "/bin/x").c_str(), 0755);
    // The static counter gives each call its own file, 0.plist, 1.plist and so on, so no read
    // meets an earlier body.
    auto plist = [&](const std::string& body) {
        static int n = 0;
        return TestEnv::writeFile(folder + "/" + std::to_string(n++) + ".plist", "<plist><dict>" + body + "</dict></plist>");
    };
    const std::string socket =
        "<key>Sockets</key><dict><key>Listener</key><dict><key>SockPathName</key><string>/var/run/x.sock</string></dict></dict>";
    const std::string program = "<key>Program</key><string>/bin/x</string>";
    std::string error;
    // The accepted baseline: each list below differs from it in its label, program or socket, so a
    // refusal points to that part.
    ASSERT_TRUE(LaunchJobs::read(plist("<key>Label</key><string>ok</string>" + program + socket), &error)) << error;
    const std::vector<std::string> bad = {
        "<key>Label</key><string>../../etc/passwd</string>" + program + socket,
        "<key>Label</key><string>a b</string>" + program + socket,
        "<key>Label</key><string>ok</string>" + socket,
        "<key>Label</key><string>ok</string><key>Program</key><string>relative</string>" + socket,
        "<key>Label</key><string>ok</string>" + program,
        "<key>Label</key><string>ok</string>" + program +
            "<key>Sockets</key><dict><key>Listener</key><dict><key>SockPathName</key><string>x.sock</string></dict></dict>",
        "<key>Label</key><string>ok</string><key>ProgramArguments</key><array><string>/bin/x</string><string>a\nb</string></array>" + socket,
    };
    for (const std::string& body : bad) {
        // Cleared each time, or a message from the previous refusal would satisfy the check below.
        error.clear();
        EXPECT_FALSE(LaunchJobs::read(plist(body), &error)) << body;
        EXPECT_FALSE(error.empty());
    }
}

TEST(LaunchJob, SystemdUnitsHandTheSocketOverUnderItsName)
{
    LaunchJob job;
    job.label = "com.example.job";
    // Each argument holds something systemd treats specially: a space splits, % starts a specifier
    // and $ a variable. Quoting keeps the first whole, and doubling turns 100% into 100%% and
    // $HOME into $$HOME.
    job.arguments = {"/opt/my tool/run", "100%", "$HOME"};
    job.socketName = "Listener";
    job.socketPath = "/run/example.sock";
    job.socketMode = 0660;
    job.environment = {{"A", "b c"}};
    const std::string socket = LaunchJobs::socketUnit(job, "sudo", "/x.plist");
    // Searching backwards from position 0 can match only at the start, so the marker must open the
    // unit.
    EXPECT_EQ(socket.rfind(LaunchJobs::kUnitMarker, 0), 0u);
    // The closing newline makes each value match to its end, and the mode must appear in octal,
    // not as decimal 432.
    for (const char* line : {"ListenStream=/run/example.sock\n", "SocketMode=0660\n", "SocketGroup=sudo\n",
                             "FileDescriptorName=Listener\n", "WantedBy=sockets.target\n"})
        EXPECT_NE(socket.find(line), std::string::npos) << line;
    const std::string service = LaunchJobs::serviceUnit(job, "/x.plist");
    EXPECT_NE(service.find("ExecStart=\"/opt/my tool/run\" \"100%%\" \"$$HOME\"\n"), std::string::npos) << service;
    EXPECT_NE(service.find("Environment=\"A=b c\"\n"), std::string::npos) << service;
}
