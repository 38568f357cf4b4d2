/*
 * Starts programs in the background with fork and execve and follows them through a process
 * descriptor, which lets a wait have a time limit. The environment and argument arrays are built
 * before the fork, so the child has little left to do but set up its streams and signals. A child
 * is reaped once and its status kept, so wait() and running() can be called again in any order. A
 * separate guard changes the system root in the test's own environment, which programs started
 * later inherit unless they are given another.
 */
#include "Spawn.h"

#include "TestEnv.h"
#include "platform/FileIO.h"

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>

extern char** environ;

double secondsNow()
{
    timespec ts {};
    // The monotonic clock does not jump when the time of day is set, so deadlines reckoned with it
    // hold.
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

OwnSystemRoot::OwnSystemRoot() : m_path(TestEnv::makeFolder("root"))
{
    // Kept before it is overwritten. An unset variable stays apart from an empty one, so the
    // destructor can restore either state.
    if (const char* previous = std::getenv("TIDELARK_SYSROOT"))
        m_previous = previous;
    setenv("TIDELARK_SYSROOT", m_path.c_str(), 1);
}

OwnSystemRoot::~OwnSystemRoot()
{
    if (m_previous)
        setenv("TIDELARK_SYSROOT", m_previous->c_str(), 1);
    else
        unsetenv("TIDELARK_SYSROOT");
}

std::string systemRoot()
{
    const char* root = std::getenv("TIDELARK_SYSROOT");
    // An empty value counts as unset.
    return root && *root ? root : TestEnv::root();
}

Spawned::Spawned(const std::vector<std::string>& argv, const std::vector<std::pair<std::string, std::string>>& env)
{
    m_errPath = TestEnv::makeFolder("spawn") + "/stderr";
    std::vector<std::string> envStrings;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        // Inherited entries that the caller replaces are dropped. With DISPLAY=:0 inherited and
        // ":41" given, the child sees DISPLAY=:41 alone, instead of two entries of which a lookup
        // would find the old one first.
        for (const auto& [k, v] : env)
            replaced = replaced || k == name;
        if (!replaced)
            envStrings.push_back(entry);
    }
    for (const auto& [k, v] : env)
        envStrings.push_back(k + "=" + v);
    // Filled after `envStrings` is complete: adding a string could move the others and leave these
    // pointers dangling.
    std::vector<char*> envp;
    for (auto& e : envStrings)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // Read before the fork, for the check in the child.
    const pid_t parent = getpid();
    m_pid = fork();
    if (m_pid == 0) {
        // Ended with the test program even when that aborts, so no fixture outlives it.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the test program ended before prctl took effect, no death signal would come. A
        // changed parent shows that case.
        if (getppid() != parent)
            _exit(127);
        const int null = open("/dev/null", O_RDWR);
        const int err = open(m_errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Input and normal output go to /dev/null; standard error alone is kept, in the file that
        // err() reads.
        dup2(null, 0);
        dup2(null, 1);
        dup2(err, 2);
        // A blocked signal would stay blocked across exec, and a SIGTERM from the test might then
        // never arrive.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        // An ignored signal stays ignored across exec, and a test program run as a shell's background job
        // has SIGINT and SIGQUIT ignored: the program starts with every action at its default, as a
        // desktop starts it.
        struct sigaction standard {};
        standard.sa_handler = SIG_DFL;
        // The two signals left out can't have their action changed.
        for (int signo = 1; signo < NSIG; ++signo)
            if (signo != SIGKILL && signo != SIGSTOP)
                sigaction(signo, &standard, nullptr);
        execve(args[0], args.data(), envp.data());
        // Reached when execve failed. The test sees it as an ordinary exit with status 127.
        _exit(127);
    }
    m_pidfd = static_cast<int>(syscall(SYS_pidfd_open, m_pid, 0));
}

Spawned::~Spawned()
{
    // After reaping, the number may belong to another process, so the kill is sent only to a child
    // not yet waited for.
    if (!m_reaped && m_pid > 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    if (m_pidfd >= 0)
        close(m_pidfd);
}

bool Spawned::signal(int signo) const { return kill(m_pid, signo) == 0; }

std::optional<int> Spawned::wait(double seconds)
{
    if (!m_reaped) {
        // The descriptor becomes readable when the process ends. A wait of 0 seconds merely looks.
        pollfd p {m_pidfd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(seconds * 1000)) <= 0)
            return std::nullopt;
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_reaped = true;
        m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return m_status;
}

// May reap the child as a side effect; a later wait() then returns the stored status.
bool Spawned::running() { return !wait(0).has_value(); }

std::string Spawned::err() const { return FileIO::readFile(m_errPath).value_or(""); }
