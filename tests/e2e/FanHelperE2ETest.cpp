// The real fan service on its socket in a temporary system root, against an emulated SMC.

#include "SmcFixture.h"
#include "Spawn.h"
#include "TestEnv.h"
#include "platform/FileIO.h"
#include "platform/ServiceSocket.h"

#include <functional>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <atomic>
#include <csignal>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <filesystem>
#include <sstream>
#include <sys/resource.h>
#include <thread>

namespace {

const std::vector<std::string> kRestore = {"W F0Mn 1c20", "W F1Mn 1c20"};

std::string socketPath() { return systemRoot() + "/var/run/com.velmorcade.tidelark.fan.sock"; }

std::string ask(const std::string& request, int timeoutMs = 5000)
{
    return ServiceSocket::exchange(socketPath(), request, timeoutMs).value_or("<no reply>");
}

// A connection that sends nothing until told.
int connectSilently()
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a {};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", socketPath().c_str());
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

std::string readAll(int fd)
{
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(n));
    return out;
}

// The request sent from a child process that became user 65534 (nobody) with no extra groups.
std::string askAsNobody(const std::string& request)
{
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return "<no pipe>";
    const pid_t pid = fork();
    if (pid == 0) {
        close(pipeFds[0]);
        if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)
            _exit(1);
        const std::string reply = ServiceSocket::exchange(socketPath(), request, 5000).value_or("<no reply>");
        (void)!write(pipeFds[1], reply.data(), reply.size());
        _exit(0);
    }
    close(pipeFds[1]);
    const std::string reply = readAll(pipeFds[0]);
    close(pipeFds[0]);
    waitpid(pid, nullptr, 0);
    return reply;
}

// A program run as a user other than root. Where unprivileged users cannot load programs at all (a
// locked /usr), a user namespace still gives the program a non-root user id.
Process::Result runWithoutRoot(const std::vector<std::string>& argv)
{
    if (TestEnv::canRunProgramUnprivileged())
        return TestEnv::runProgramUnprivileged(argv);
    std::vector<std::string> full = {"/usr/bin/unshare", "--user", "--"};
    full.insert(full.end(), argv.begin(), argv.end());
    return Process::run(full);
}

bool canRunWithoutRoot()
{
    return TestEnv::canRunProgramUnprivileged() || Process::run({"/usr/bin/unshare", "--user", "--", "/bin/true"}).succeeded();
}

class FanHelper : public ::testing::Test {
protected:
    void SetUp() override { TestEnv::makeDirs(systemRoot() + "/var/run"); }

    OwnSystemRoot root;

    std::unique_ptr<Spawned> start(const std::vector<std::string>& smcLines,
                                   std::vector<std::pair<std::string, std::string>> env = {})
    {
        smcFile = SmcFixture::write(smcLines);
        env.emplace_back("TIDELARK_SMC_EMULATOR", smcFile);
        auto service = std::make_unique<Spawned>(std::vector<std::string> {TIDELARK_FAN_HELPER}, env);
        EXPECT_TRUE(eventually(10, [&] { return ask("STATUS\n", 500).rfind("OK ", 0) == 0; })) << service->err();
        return service;
    }

    std::vector<std::string> writes() const { return SmcFixture::log(smcFile); }

    std::string smcFile;
};

}  // namespace

TEST_F(FanHelper, AnswersEveryCommandOnItsSocket)
{
    auto service = start(SmcFixture::twoFans());
    struct Case {
        std::string request;
        std::string reply;
    };
    const Case cases[] = {
        {"STATUS\n", "OK suportado=1 manual=0 ventoinhas=0:1803:1800:1800:5927;1:1803:1800:1800:6221\n"},
        {"PING\n", "OK\n"},
        {"  PING  \n", "OK\n"},
        {"status\n", "ERR comando\n"},
        {"\n", "ERR vazio\n"},
        {"SET\n", "ERR valor\n"},
        {"SET abc\n", "ERR valor\n"},
        {"SET 20001\n", "ERR valor\n"},
        {"SET 3000\n", "OK\n"},
        {"STATUS\n", "OK suportado=1 manual=1 ventoinhas=0:1803:3000:1800:5927;1:1803:3000:1800:6221\n"},
        {"MAX\n", "OK\n"},
        {"STATUS\n", "OK suportado=1 manual=1 ventoinhas=0:1803:5927:1800:5927;1:1803:6221:1800:6221\n"},
        {"AUTO\n", "OK\n"},
        {"STATUS\n", "OK suportado=1 manual=0 ventoinhas=0:1803:1800:1800:5927;1:1803:1800:1800:6221\n"},
        // Only the first 64 bytes are read: the trailing 9999 never arrives, so this is "SET 2500".
        {"SET 2500" + std::string(56, ' ') + "9999\n", "OK\n"},
        {"PING\xc3\xa9\n", "ERR leitura\n"},
        {"SAIR\n", "OK\n"},
        {"STATUS\n", "OK suportado=1 manual=0 ventoinhas=0:1803:1800:1800:5927;1:1803:1800:1800:6221\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ask(c.request), c.reply) << c.request;
    // Started by hand, "SAIR" gives the fans back but does not end the service.
    EXPECT_TRUE(service->running());
    const std::vector<std::string> expected = {
        "W F0Mn 1c20", "W F1Mn 1c20",   // start-up
        "W F0Mn 2ee0", "W F1Mn 2ee0",   // SET 3000
        "W F0Mn 5c9c", "W F1Mn 6134",   // MAX
        "W F0Mn 1c20", "W F1Mn 1c20",   // AUTO
        "W F0Mn 2710", "W F1Mn 2710",   // SET 2500
        "W F0Mn 1c20", "W F1Mn 1c20",   // SAIR
    };
    EXPECT_EQ(writes(), expected);
    struct stat st {};
    ASSERT_EQ(lstat(socketPath().c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0660u);
    EXPECT_EQ(st.st_uid, 0u);
}

TEST_F(FanHelper, AFailedReadBackIsFollowedByARestore)
{
    struct Case {
        const char* f1Flags;
        std::vector<std::string> log;
        int exitStatus;  // a fan that takes no write cannot be known to be back: the service says so at exit
    };
    const Case cases[] = {
        {"ro", {"W F0Mn 1c20", "W F1Mn 1c20", "W F0Mn 2ee0", "W F1Mn 2ee0", "W F0Mn 1c20", "W F1Mn 1c20"}, 0},
        {"offset=100", {"W F0Mn 1c20", "W F1Mn 1c20", "W F0Mn 2ee0", "W F1Mn 2ee0", "W F0Mn 1c20", "W F1Mn 1c20"}, 0},
        {"wfail", {"W F0Mn 1c20", "W F0Mn 2ee0", "W F0Mn 1c20"}, 1},
    };
    for (const Case& c : cases) {
        auto service = start(SmcFixture::twoFans("", c.f1Flags));
        EXPECT_EQ(ask("SET 3000\n"), "ERR gravacao\n") << c.f1Flags;
        EXPECT_EQ(writes(), c.log) << c.f1Flags;
        EXPECT_EQ(SmcFixture::value(smcFile, "F0Mn"), "1c20") << c.f1Flags;
        service->signal(SIGTERM);
        EXPECT_EQ(service->wait(30), c.exitStatus) << c.f1Flags;
    }
}

TEST_F(FanHelper, SignalsRestoreTheFansAndEndWithStatusZero)
{
    // Every signal that would end the process, the fault signals included when another process sends
    // them.
    std::vector<int> signals = {SIGTERM, SIGINT,  SIGHUP,  SIGQUIT,  SIGUSR1,  SIGUSR2, SIGALRM, SIGVTALRM,
                                SIGPROF, SIGXCPU, SIGXFSZ, SIGIO,    SIGPWR,   SIGSTKFLT, SIGSYS, SIGTRAP,
                                SIGABRT, SIGBUS,  SIGFPE,  SIGILL,   SIGSEGV,  SIGRTMIN, SIGRTMAX};
    for (int signo : signals) {
        auto service = start(SmcFixture::twoFans());
        ASSERT_EQ(ask("MAX\n"), "OK\n");
        ASSERT_TRUE(service->signal(signo));
        EXPECT_EQ(service->wait(10), 0) << signo;
        const auto log = writes();
        ASSERT_GE(log.size(), 2u);
        EXPECT_EQ(std::vector<std::string>(log.end() - 2, log.end()), kRestore) << signo;
        struct stat st {};
        EXPECT_NE(lstat(socketPath().c_str(), &st), 0) << "the socket file stays after " << signo;
    }
}

// Fans the service cannot give back at exit: it keeps trying for a few seconds, then says so with its
// exit status.
TEST_F(FanHelper, FansLeftRaisedAtExitEndWithAFailure)
{
    auto service = start(SmcFixture::twoFans());
    ASSERT_EQ(ask("MAX\n"), "OK\n");
    // The SMC stops taking writes, the raised values staying as they are.
    std::vector<std::string> lines = SmcFixture::twoFans("wfail", "wfail");
    for (std::string& l : lines)
        for (const char* k : {"F0Mn", "F1Mn"})
            if (l.rfind(k, 0) == 0)
                l.replace(12, 4, SmcFixture::value(smcFile, k));
    std::string text;
    for (const auto& l : lines)
        text += l + "\n";
    TestEnv::writeFile(smcFile, text);
    EXPECT_EQ(ask("AUTO\n"), "ERR gravacao\n");
    EXPECT_EQ(ask("SAIR\n"), "ERR gravacao\n");
    ASSERT_TRUE(service->signal(SIGTERM));
    EXPECT_EQ(service->wait(30), 1);
    EXPECT_EQ(SmcFixture::value(smcFile, "F0Mn"), "5c9c");
}

TEST_F(FanHelper, UnknownArgumentsPrintTheUsage)
{
    for (const char* argument : {"--help", "-h", "selftest", "--selftest=1", ""}) {
        const auto r = Process::run({TIDELARK_FAN_HELPER, argument}, {{}, {{"TIDELARK_SMC_EMULATOR", "/nonexistent"}},
                                                                      std::chrono::milliseconds(10000), {}});
        EXPECT_EQ(r.exitStatus, 2) << argument;
        EXPECT_EQ(r.err, "uso: tidelark-fan-helper [--selftest]\n") << argument;
        EXPECT_EQ(r.out, "") << argument;
    }
    // Nothing started: no socket was made.
    struct stat st {};
    EXPECT_NE(lstat(socketPath().c_str(), &st), 0);
}

TEST_F(FanHelper, ASlowClientHoldsUpNobody)
{
    auto service = start(SmcFixture::twoFans());
    const int slow = connectSilently();
    ASSERT_GE(slow, 0);
    const double begin = secondsNow();
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(ask("PING\n"), "OK\n");
    EXPECT_LT(secondsNow() - begin, 1.0);
    EXPECT_EQ(readAll(slow), "ERR leitura\n");
    const double waited = secondsNow() - begin;
    EXPECT_GT(waited, 1.5);
    EXPECT_LT(waited, 5.0);
    close(slow);
}

TEST_F(FanHelper, ManyClientsAtOnceAreAllAnsweredOrDropped)
{
    auto service = start(SmcFixture::twoFans());
    // More silent connections than the service holds at once: each is answered "ERR leitura" in turn.
    std::vector<int> silent;
    for (int i = 0; i < 80; ++i) {
        const int fd = connectSilently();
        if (fd >= 0)
            silent.push_back(fd);
    }
    std::atomic<int> ok {0};
    std::vector<std::thread> clients;
    for (int t = 0; t < 16; ++t)
        clients.emplace_back([&] {
            for (int i = 0; i < 25; ++i)
                if (ask("PING\n", 15000) == "OK\n")
                    ++ok;
        });
    for (auto& t : clients)
        t.join();
    EXPECT_EQ(ok.load(), 16 * 25);
    for (int fd : silent) {
        const std::string reply = readAll(fd);
        EXPECT_TRUE(reply == "ERR leitura\n" || reply.empty()) << reply;
        close(fd);
    }
    EXPECT_TRUE(service->running());
    EXPECT_EQ(ask("STATUS\n").rfind("OK suportado=1", 0), 0u);
}

namespace {

// CPU seconds a process has used so far.
double cpuSeconds(pid_t pid)
{
    const auto stat = FileIO::readFile("/proc/" + std::to_string(pid) + "/stat");
    if (!stat)
        return -1;
    const size_t end = stat->rfind(')');
    std::istringstream fields(stat->substr(end + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14)
            utime = std::stoull(field);
        if (i == 15)
            stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace

// With no descriptor to spare, connections wait in the socket's queue: the service waits for a free
// descriptor instead of asking again and again, and serves them all once clients go.
TEST_F(FanHelper, RunningOutOfDescriptorsDoesNotSpin)
{
    // The running service is given a descriptor limit that leaves it `room` free descriptors: two per
    // waiting connection, so both parities of what is left are tried.
    for (int room : {8, 9}) {
        auto service = start(SmcFixture::twoFans());
        std::vector<int> open;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(service->pid()) + "/fd"))
            open.push_back(std::stoi(entry.path().filename().string()));
        auto freeBelow = [&open](int limit) {
            return limit - static_cast<int>(std::count_if(open.begin(), open.end(), [&](int fd) { return fd < limit; }));
        };
        int limit = 0;
        while (freeBelow(limit) < room)
            ++limit;
        const rlimit cap {static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
        ASSERT_EQ(prlimit(service->pid(), RLIMIT_NOFILE, &cap, nullptr), 0);

        std::vector<int> silent;
        for (int i = 0; i < 12; ++i) {
            const int fd = connectSilently();
            if (fd >= 0)
                silent.push_back(fd);
        }
        ASSERT_GE(silent.size(), 10u);
        usleep(200000);
        // Until the first silent clients time out (2 s), the service has no descriptor for the others.
        const double before = cpuSeconds(service->pid());
        usleep(1500000);
        const double used = cpuSeconds(service->pid()) - before;
        EXPECT_LT(used, 0.3) << room << " free: CPU seconds used in 1.5 s while out of descriptors";
        // Every client is answered in turn, none dropped.
        for (int fd : silent) {
            EXPECT_EQ(readAll(fd), "ERR leitura\n") << room;
            close(fd);
        }
        EXPECT_EQ(ask("PING\n"), "OK\n") << room;
        EXPECT_TRUE(service->running()) << room;
        service->signal(SIGTERM);
        EXPECT_EQ(service->wait(10), 0) << room;
    }
}

TEST_F(FanHelper, WatchdogRestoresThirtySecondsAfterTheLastPing)
{
    auto service = start(SmcFixture::twoFans());
    ASSERT_EQ(ask("SET 3000\n"), "OK\n");
    const double raised = secondsNow();
    ASSERT_TRUE(eventually(45, [&] { return writes().size() == 6; })) << writes().size();
    const double after = secondsNow() - raised;
    EXPECT_GE(after, 30.0);
    EXPECT_LE(after, 36.5);
    const auto log = writes();
    EXPECT_EQ(std::vector<std::string>(log.end() - 2, log.end()), kRestore);
    EXPECT_EQ(ask("STATUS\n").find(" manual=0 ") != std::string::npos, true);
}

TEST_F(FanHelper, OnlyAdministratorsAreServed)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    for (bool nobodyIsAdmin : {false, true}) {
        std::vector<std::pair<std::string, std::string>> env;
        if (nobodyIsAdmin)
            env.emplace_back("TIDELARK_ADMIN_GROUP", "nogroup");
        auto service = start(SmcFixture::twoFans(), env);
        // Open the socket file itself to everyone, so the service's own check is what decides.
        chmod(socketPath().c_str(), 0666);
        EXPECT_EQ(askAsNobody("MAX\n"), nobodyIsAdmin ? "OK\n" : "ERR permissao\n");
        EXPECT_EQ(writes().size(), nobodyIsAdmin ? 4u : 2u);
        service->signal(SIGTERM);
        EXPECT_EQ(service->wait(10), 0);
    }
}

TEST_F(FanHelper, RefusesToRunWithoutRoot)
{
    if (!canRunWithoutRoot())
        GTEST_SKIP() << "cannot start a program without root rights here";
    const auto r = runWithoutRoot({TIDELARK_FAN_HELPER});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.err, "O serviço da ventoinha precisa rodar como root.\n");
    EXPECT_EQ(r.out, "");
}

TEST_F(FanHelper, SelfTestPrintsNineLinesWithoutRoot)
{
    const auto r = canRunWithoutRoot() ? runWithoutRoot({TIDELARK_FAN_HELPER, "--selftest"})
                                       : Process::run({TIDELARK_FAN_HELPER, "--selftest"});
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 9);
    EXPECT_EQ(r.out.find("[FALHA]"), std::string::npos);
    EXPECT_EQ(r.out.rfind("[OK] fpe2 1200 RPM\n", 0), 0u);
}

TEST_F(FanHelper, NeverRemovesAPathThatIsNoSocket)
{
    const std::string other = TestEnv::writeFile(TestEnv::makeFolder("keep") + "/precious", "data");
    for (bool link : {false, true}) {
        unlink(socketPath().c_str());
        if (link)
            ASSERT_EQ(symlink(other.c_str(), socketPath().c_str()), 0);
        else
            TestEnv::writeFile(socketPath(), "not a socket");
        Spawned service({TIDELARK_FAN_HELPER}, {{"TIDELARK_SMC_EMULATOR", SmcFixture::write(SmcFixture::twoFans())}});
        EXPECT_EQ(service.wait(10), 1);
        struct stat st {};
        ASSERT_EQ(lstat(socketPath().c_str(), &st), 0);
        EXPECT_EQ(link ? S_ISLNK(st.st_mode) : S_ISREG(st.st_mode), true);
        EXPECT_EQ(FileIO::readFile(other), "data");
    }
}

TEST_F(FanHelper, ReplacesASocketLeftByAnEarlierRun)
{
    auto first = start(SmcFixture::twoFans());
    first->signal(SIGKILL);
    first->wait(10);
    struct stat st {};
    ASSERT_EQ(lstat(socketPath().c_str(), &st), 0);
    auto second = start(SmcFixture::twoFans());
    EXPECT_TRUE(second->running());
}

TEST_F(FanHelper, RefusesASocketPathTooLongToBindWhole)
{
    // A system root so deep that the socket path passes the 107 bytes a socket address holds.
    std::string root = TestEnv::makeFolder("deep");
    while (root.size() < 90)
        root += "/abcdefghij";
    TestEnv::makeDirs(root + "/var/run");
    Spawned service({TIDELARK_FAN_HELPER}, {{"TIDELARK_SYSROOT", root},
                                            {"TIDELARK_SMC_EMULATOR", SmcFixture::write(SmcFixture::twoFans())}});
    EXPECT_EQ(service.wait(10), 1);
    const std::string full = root + "/var/run/com.velmorcade.tidelark.fan.sock";
    ASSERT_GT(full.size(), 107u);
    // No socket anywhere, at a cut path either.
    EXPECT_EQ(Process::run({"/usr/bin/find", root, "-type", "s"}).out, "");
}

TEST_F(FanHelper, MakesTheSocketsFolderInAFreshSystemRoot)
{
    const std::string root = TestEnv::makeFolder("fresh");
    const std::string smc = SmcFixture::write(SmcFixture::twoFans());
    Spawned service({TIDELARK_FAN_HELPER}, {{"TIDELARK_SYSROOT", root}, {"TIDELARK_SMC_EMULATOR", smc}});
    const std::string socket = root + "/var/run/com.velmorcade.tidelark.fan.sock";
    EXPECT_TRUE(eventually(10, [&] { return ServiceSocket::exchange(socket, "PING\n", 500) == "OK\n"; })) << service.err();
    // The factory limits went below the same root.
    EXPECT_TRUE(FileIO::readFile(root + "/Library/Application Support/Tidelark/ventoinha-fabrica.plist"));
}

namespace {

// In a forked child: becomes user 65534 with no extra groups, and is killed when the test program ends,
// however it ends (its own guard may never run when the program is killed).
bool becomeNobodyForTheTestsLife(pid_t parent)
{
    if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)
        return false;
    // Set after the change of user, which clears it.
    return prctl(PR_SET_PDEATHSIG, SIGKILL) == 0 && getppid() == parent;
}

// A process of user 65534 that does `work` (which answers one character) and then stays until it is
// ended; killed and reaped on every path out of the test.
class NobodyChild {
public:
    explicit NobodyChild(const std::function<char()>& work)
    {
        int ready[2];
        if (pipe2(ready, O_CLOEXEC) != 0)
            return;
        const pid_t parent = getpid();
        m_pid = fork();
        if (m_pid == 0) {
            close(ready[0]);
            if (!becomeNobodyForTheTestsLife(parent))
                _exit(1);
            const char answer = work();
            (void)!write(ready[1], &answer, 1);
            while (true)
                pause();
        }
        close(ready[1]);
        if (m_pid > 0 && read(ready[0], &m_state, 1) != 1)
            m_state = '?';
        close(ready[0]);
    }
    ~NobodyChild()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    NobodyChild(const NobodyChild&) = delete;
    NobodyChild& operator=(const NobodyChild&) = delete;

    // What the work answered ('?' when it did not).
    char state() const { return m_state; }

private:
    pid_t m_pid = -1;
    char m_state = '?';
};

// Holds an exclusive lock on the file. 'L': holding it, and the writers' lock file could not be opened.
char holdLock(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // The writers' own lock file is out of this user's reach.
    const bool writersLockClosed = open((path + ".lock").c_str(), O_RDONLY | O_CLOEXEC) < 0;
    return fd >= 0 && flock(fd, LOCK_EX) == 0 ? (writersLockClosed ? 'L' : 'W') : 'N';
}

}  // namespace

// Any user who may read the emulated SMC's file could lock it, and held the root service's STATUS, AUTO
// and even its end on SIGTERM for as long as it liked, with the fans raised.
TEST_F(FanHelper, AnotherUsersLockOnTheSmcFileFreezesNothing)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    auto service = start(SmcFixture::twoFans());
    ASSERT_EQ(ask("MAX\n"), "OK\n");
    chmod(smcFile.c_str(), 0644);
    NobodyChild holder([&] { return holdLock(smcFile); });
    ASSERT_EQ(holder.state(), 'L');
    EXPECT_EQ(ask("STATUS\n"), "OK suportado=1 manual=1 ventoinhas=0:1803:5927:1800:5927;1:1803:6221:1800:6221\n");
    EXPECT_EQ(ask("AUTO\n"), "OK\n");
    EXPECT_EQ(ask("SET 3000\n"), "OK\n");
    ASSERT_TRUE(service->signal(SIGTERM));
    EXPECT_EQ(service->wait(30), 0);
    EXPECT_EQ(SmcFixture::value(smcFile, "F0Mn"), "1c20");
    EXPECT_EQ(SmcFixture::value(smcFile, "F1Mn"), "1c20");
}

namespace {

// Whether a reply (or the end) has come on a connection, without waiting.
bool answered(int fd)
{
    pollfd p {fd, POLLIN, 0};
    return poll(&p, 1, 0) == 1;
}

}  // namespace

// An administrator that keeps as many connections open as the service holds made every other
// request wait for their time-out (about 2 s each round).
TEST_F(FanHelper, IdleConnectionsOfOneAdministratorDelayNoOneElse)
{
    auto service = start(SmcFixture::twoFans());
    std::vector<int> idle;
    for (size_t i = 0; i < 64; ++i) {
        const int fd = connectSilently();
        ASSERT_GE(fd, 0);
        idle.push_back(fd);
    }
    // Requests are answered while the idle connections are still held: each may push out at most one
    // of them, the oldest of the peer holding the most.
    constexpr int kRequests = 5;
    for (int i = 0; i < kRequests; ++i)
        EXPECT_EQ(ask("STATUS\n").rfind("OK suportado=1", 0), 0u) << i;
    const auto stillWaiting = std::count_if(idle.begin(), idle.end(), [](int fd) { return !answered(fd); });
    EXPECT_GE(stillWaiting, 64 - kRequests);
    for (int fd : idle) {
        const std::string reply = readAll(fd);
        EXPECT_TRUE(reply == "ERR leitura\n") << reply;
        close(fd);
    }
}

// The hardware monitors of a Linux PC show fans that cannot be written: the service offers no control
// there (suportado=0, and MAX is not supported) rather than failing every write.
TEST_F(FanHelper, FansThatCannotBeWrittenAreNotSupported)
{
    const std::string hwmon = TestEnv::makeFolder("hwmon");
    TestEnv::writeFile(hwmon + "/hwmon0/name", "thinkpad\n");
    TestEnv::writeFile(hwmon + "/hwmon0/fan1_input", "2400\n");
    TestEnv::writeFile(hwmon + "/hwmon0/temp1_input", "48000\n");
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> env;
        std::string status;
    };
    const Case cases[] = {
        {"hardware monitors",
         {{"TIDELARK_SMC_EMULATOR", ""}, {"TIDELARK_APPLESMC_DIR", TestEnv::base() + "/none"},
          {"TIDELARK_HWMON_DIR", hwmon}},
         "OK suportado=0 manual=0 ventoinhas=\n"},
        {"read-only emulated minimums",
         {{"TIDELARK_SMC_EMULATOR", SmcFixture::write(SmcFixture::twoFans("ro", "ro"))}},
         "OK suportado=0 manual=0 ventoinhas=0:1803:1800:1800:5927;1:1803:1800:1800:6221\n"},
    };
    for (const Case& c : cases) {
        Spawned service({TIDELARK_FAN_HELPER}, c.env);
        ASSERT_TRUE(eventually(10, [&] { return ask("PING\n", 500) == "OK\n"; })) << c.what << service.err();
        EXPECT_EQ(ask("STATUS\n"), c.status) << c.what;
        EXPECT_EQ(ask("MAX\n"), "ERR nao-suportado\n") << c.what;
        EXPECT_EQ(ask("SET 3000\n"), "ERR nao-suportado\n") << c.what;
        service.signal(SIGTERM);
        EXPECT_EQ(service.wait(10), 0) << c.what;
    }
}


// When all places are taken, the places given up are the flooding administrator's own: another
// administrator's connection that is still to send its request keeps its place and is served.
TEST_F(FanHelper, AnIdleFloodPushesOutOnlyItsOwnConnections)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    auto service = start(SmcFixture::twoFans(), {{"TIDELARK_ADMIN_GROUP", "nogroup"}});
    chmod(socketPath().c_str(), 0666);
    const int mine = connectSilently();
    ASSERT_GE(mine, 0);
    // User 65534 holds 64 silent connections. 'C': every connection made.
    NobodyChild flood([] {
        size_t connected = 0;
        for (size_t i = 0; i < 64; ++i)
            connected += connectSilently() >= 0 ? 1 : 0;
        return connected == 64 ? 'C' : 'N';
    });
    ASSERT_EQ(flood.state(), 'C');
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(ask("STATUS\n").rfind("OK suportado=1", 0), 0u) << i;
    EXPECT_FALSE(answered(mine));
    ASSERT_EQ(send(mine, "PING\n", 5, MSG_NOSIGNAL), 5);
    EXPECT_EQ(readAll(mine), "OK\n");
    close(mine);
}
