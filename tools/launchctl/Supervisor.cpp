/*
 * Runs a launchd job on demand from a forked background process, which a later run of the tool can
 * find and stop. start() opens the socket, forks and waits on a pipe until the child has written
 * its state file; the child then stays in supervise(), which calls startJob() when a connection
 * waits. stop() reads the supervisor's pid and start time from that file, and openProcess() turns
 * them into a descriptor for that very process. Signals also arrive through a descriptor, so one
 * poll covers them and the socket.
 */
#include "Supervisor.h"

#include "platform/Accounts.h"
#include "platform/FileIO.h"
#include "platform/PathText.h"
#include "platform/Paths.h"
#include "platform/ServiceSocket.h"
#include "platform/UniqueFd.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace Supervisor {

namespace {

// A job started again right after it ended waits this long, so a job that fails at once does not spin.
constexpr double kThrottleSeconds = 1;
// How long supervise() lets the job react to SIGTERM before SIGKILL. stop() adds five seconds to
// it, so the supervisor can finish this wait before it is killed itself.
constexpr int kStopGraceMs = 15000;

// Seconds on a clock that setting the system time does not move, so deadlines and the throttle
// hold. 12 s and 500000000 ns give 12.5.
double monotonicNow()
{
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Field 22 of /proc/<pid>/stat: with the pid, what tells one process from a later one with the same id.
std::optional<unsigned long long> startTime(pid_t pid)
{
    auto stat = FileIO::readFile("/proc/" + std::to_string(pid) + "/stat", 4096);
    if (!stat)
        return std::nullopt;
    // The second field is the program name in parentheses and may itself hold spaces or ")", so
    // counting starts behind the last ")".
    const size_t close = stat->rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    // Skips ") " to field 3. Each of the 19 rounds then steps over one field, which leaves pos at
    // the start of field 22.
    size_t pos = close + 2;
    for (int field = 3; field < 22; ++field) {
        pos = stat->find(' ', pos);
        if (pos == std::string::npos)
            return std::nullopt;
        ++pos;
    }
    return std::strtoull(stat->c_str() + pos, nullptr, 10);
}

struct State {
    pid_t pid = 0;
    unsigned long long start = 0;
};

// Parses "PID START", such as "4321 987654" and a line feed. Any other shape gives none, which
// start() and stop() treat like a missing file.
std::optional<State> readState(const std::string& file)
{
    auto text = FileIO::readFile(file, 256);
    if (!text)
        return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const long long pid = std::strtoll(text->c_str(), &end, 10);
    // Pids of 1 and below are refused, so a damaged file cannot direct a signal at init. The upper
    // bound is 4194304.
    if (errno != 0 || end == text->c_str() || *end != ' ' || pid <= 1 || pid > (1 << 22))
        return std::nullopt;
    const char* rest = end + 1;
    const unsigned long long start = std::strtoull(rest, &end, 10);
    if (errno != 0 || end == rest || (*end != '\n' && *end != '\0'))
        return std::nullopt;
    return State {static_cast<pid_t>(pid), start};
}

// A descriptor for the state's process when it is still that process, else none.
UniqueFd openProcess(const State& s)
{
    // The descriptor is opened before the start time is compared: it stays tied to one process, so
    // a pid reused afterwards cannot redirect a signal. Comparing first would leave a gap between
    // check and open.
    UniqueFd fd(static_cast<int>(syscall(SYS_pidfd_open, s.pid, 0)));
    if (fd && startTime(s.pid) != s.start)
        fd.reset();
    return fd;
}

// A pidfd becomes readable when its process ends. The time left is worked out anew each round, so
// interrupted polls do not lengthen the wait.
bool processEnded(int pidfd, int timeoutMs)
{
    pollfd p {pidfd, POLLIN, 0};
    const double deadline = monotonicNow() + timeoutMs / 1000.0;
    while (true) {
        const int left = static_cast<int>((deadline - monotonicNow()) * 1000);
        if (left <= 0)
            return false;
        const int r = poll(&p, 1, left);
        if (r > 0)
            return true;
        if (r < 0 && errno != EINTR)
            return false;
    }
}

void toDevNull()
{
    UniqueFd null(open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!null)
        return;
    dup2(null.get(), 0);
    dup2(null.get(), 1);
    dup2(null.get(), 2);
    // Opened as one of the standard streams, it is now that stream: keep it open.
    if (null.get() <= 2)
        null.release();
}

// Forks and executes the job with the listening socket as descriptor 3, where the LISTEN_FDS
// protocol expects it. Returns the child's pid, or -1 when fork fails; supervise() then still
// counts the attempt for its throttle.
pid_t startJob(const LaunchJob& job, int listener)
{
    std::vector<std::string> envStrings;
    // Inherited LISTEN_* entries describe descriptors of another process, and names the job sets
    // itself are left out so they do not appear twice.
    for (char** e = environ; e && *e; ++e) {
        const std::string entry(*e);
        const std::string name = entry.substr(0, entry.find('='));
        if (name == "LISTEN_FDS" || name == "LISTEN_PID" || name == "LISTEN_FDNAMES")
            continue;
        bool replaced = false;
        for (const auto& [k, v] : job.environment)
            replaced = replaced || k == name;
        if (!replaced)
            envStrings.push_back(entry);
    }
    for (const auto& [k, v] : job.environment)
        envStrings.push_back(k + "=" + v);
    envStrings.push_back("LISTEN_FDS=1");
    envStrings.push_back("LISTEN_FDNAMES=" + job.socketName);
    // Has to stay the last entry, as the child completes it through back().
    envStrings.push_back("LISTEN_PID=");  // completed in the child, which alone knows its id
    std::vector<char*> args;
    for (const std::string& a : job.arguments)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    envStrings.back() += std::to_string(getpid());
    // The pointers are taken only after LISTEN_PID is complete, since appending may move the
    // string's storage.
    std::vector<char*> envp;
    for (std::string& e : envStrings)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    // Blocked and ignored signals survive execve. Without this reset the job would start with
    // SIGTERM blocked and SIGPIPE ignored, as supervise() set them.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int s : {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGCHLD})
        signal(s, SIG_DFL);
    // dup2 onto the same number changes nothing, so a listener already at 3 needs its
    // close-on-exec flag cleared by hand. A copy made by dup2 starts without the flag.
    if (listener == 3) {
        fcntl(3, F_SETFD, 0);
    } else if (dup2(listener, 3) != 3) {
        _exit(127);
    }
    execve(args[0], args.data(), envp.data());
    _exit(127);
}

// The supervisor's life: returns when it is told to stop.
void supervise(const LaunchJob& job, const ServiceSocket::Listener& listener, const std::string& state)
{
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGTERM, SIGINT, SIGHUP, SIGCHLD})
        sigaddset(&set, s);
    // Blocking comes before signalfd: a signal that is not blocked takes its normal action instead
    // of waiting to be read.
    sigprocmask(SIG_BLOCK, &set, nullptr);
    const UniqueFd signalFd(signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
    const int signals = signalFd.get();
    signal(SIGPIPE, SIG_IGN);

    pid_t jobPid = -1;
    // Far enough in the past that the first connection is never throttled.
    double lastStart = -1e9;
    bool stopping = false;
    while (!stopping) {
        pollfd fds[2] = {{signals, POLLIN, 0}, {listener.fd, POLLIN, 0}};
        int timeout = -1;
        const double wait = lastStart + kThrottleSeconds - monotonicNow();
        const bool throttled = jobPid < 0 && wait > 0;
        // The extra millisecond makes up for the cut-off fraction, so poll does not wake just
        // short of the end. Started at 100 and now at 100.75, 0.25 s are left and the timeout is
        // 251 ms.
        if (throttled)
            timeout = static_cast<int>(wait * 1000) + 1;
        // While the job runs it owns the socket; while throttled the loop only waits.
        const nfds_t count = (jobPid < 0 && !throttled) ? 2 : 1;
        const int r = poll(fds, count, timeout);
        if (r < 0 && errno != EINTR)
            break;
        if (r > 0 && (fds[0].revents & POLLIN)) {
            signalfd_siginfo info {};
            while (read(signals, &info, sizeof info) == sizeof info) {
                if (info.ssi_signo == SIGCHLD) {
                    int status = 0;
                    pid_t done;
                    // Several children ending close together may yield one SIGCHLD, so every ended
                    // child is collected here, not just one per signal.
                    while ((done = waitpid(-1, &status, WNOHANG)) > 0)
                        if (done == jobPid)
                            jobPid = -1;
                } else {
                    stopping = true;
                }
            }
        }
        // The connection is not accepted here: it stays queued on the shared socket for the job. A
        // stop request read in the same round wins over it.
        if (!stopping && count == 2 && r > 0 && (fds[1].revents & POLLIN) && jobPid < 0) {
            jobPid = startJob(job, listener.fd);
            lastStart = monotonicNow();
        }
    }
    if (jobPid > 0) {
        kill(jobPid, SIGTERM);
        const double deadline = monotonicNow() + kStopGraceMs / 1000.0;
        int status = 0;
        // Until waitpid collects the job its pid cannot be reused, so the later SIGKILL still
        // reaches the right process.
        while (waitpid(jobPid, &status, WNOHANG) == 0) {
            if (monotonicNow() > deadline) {
                kill(jobPid, SIGKILL);
                waitpid(jobPid, &status, 0);
                break;
            }
            usleep(10000);
        }
    }
    // The state file goes last: while it names this living process, start() refuses the job, so no
    // second supervisor comes up during the clean-up.
    ServiceSocket::removeSocketFile(job.socketPath, listener);
    unlink(state.c_str());
}

}  // namespace

std::string stateFile(const std::string& domain, const std::string& label)
{
    return Paths::underRoot("/var/run/tidelark-launchctl/" + domain + "/" + label + ".pid");
}

bool start(const LaunchJob& job, const std::string& domain, std::string* error)
{
    const std::string state = stateFile(domain, job.label);
    // A state file whose process is gone does not block a start; the new supervisor replaces it.
    if (auto s = readState(state)) {
        if (openProcess(*s)) {
            *error = "the job " + job.label + " is already loaded";
            return false;
        }
    }
    if (!FileIO::makeDirectories(PathText::deletingLastComponent(state), 0755)) {
        *error = "cannot create " + PathText::deletingLastComponent(state);
        return false;
    }
    FileIO::makeDirectories(PathText::deletingLastComponent(job.socketPath), 0755);
    const ServiceSocket::Listener listener =
        ServiceSocket::listen(job.socketPath, SOMAXCONN, 0, Accounts::adminGroup().value_or(0), job.socketMode);
    if (listener.fd < 0) {
        switch (listener.error) {
        case ServiceSocket::ListenError::PathTooLong: *error = "the socket path is too long: " + job.socketPath; break;
        case ServiceSocket::ListenError::NotASocket: *error = "something that is no socket is at " + job.socketPath; break;
        default: *error = "cannot listen at " + job.socketPath + ": " + std::strerror(errno); break;
        }
        return false;
    }
    // The supervisor holds the listening socket from here on; ours closes on every way out.
    UniqueFd listening(listener.fd);
    // The child writes one byte once its state file is in place. If it exits earlier the pipe
    // closes and the parent reads end of file instead.
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) {
        *error = "cannot start the supervisor";
        return false;
    }
    UniqueFd readyRead(ready[0]);
    UniqueFd readyWrite(ready[1]);
    const pid_t pid = fork();
    if (pid < 0) {
        *error = "cannot start the supervisor";
        return false;
    }
    if (pid == 0) {
        readyRead.reset();
        // A session of its own keeps the supervisor clear of the caller's terminal, and
        // toDevNull() lets go of the caller's output, so a program reading that output sees it
        // end.
        setsid();
        toDevNull();
        const std::string text = std::to_string(getpid()) + " " + std::to_string(startTime(getpid()).value_or(0)) + "\n";
        if (!FileIO::writeFileAtomically(state, text, 0644))
            _exit(1);
        (void)!write(readyWrite.get(), "1", 1);
        readyWrite.reset();
        supervise(job, listener, state);
        // _exit skips destructors and stdio buffers that were copied from the parent.
        _exit(0);
    }
    // The parent's own write end has to close before the read, or a dead child would never show as
    // end of file.
    readyWrite.reset();
    listening.reset();
    char byte = 0;
    ssize_t n;
    do {
        n = read(readyRead.get(), &byte, 1);
    } while (n < 0 && errno == EINTR);
    if (n != 1) {
        *error = "the supervisor did not start";
        return false;
    }
    return true;
}

StopResult stop(const std::string& domain, const std::string& label)
{
    const std::string state = stateFile(domain, label);
    auto s = readState(state);
    if (!s)
        return StopResult::NoSuchJob;
    const UniqueFd process = openProcess(*s);
    if (!process) {
        unlink(state.c_str());  // left by a supervisor that is gone
        return StopResult::NoSuchJob;
    }
    syscall(SYS_pidfd_send_signal, process.get(), SIGTERM, nullptr, 0);
    // 20 seconds, against the 15 the supervisor may spend on its job.
    bool ended = processEnded(process.get(), kStopGraceMs + 5000);
    if (!ended) {
        syscall(SYS_pidfd_send_signal, process.get(), SIGKILL, nullptr, 0);
        ended = processEnded(process.get(), 5000);
        unlink(state.c_str());
    }
    return ended ? StopResult::Stopped : StopResult::Failed;
}

}  // namespace Supervisor
