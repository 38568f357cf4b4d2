#include "platform/Process.h"

#include "platform/UniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

namespace Process {

namespace {

int64_t nowMs()
{
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

struct Pipe {
    UniqueFd read;
    UniqueFd write;

    bool open()
    {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0)
            return false;
        read.reset(ends[0]);
        write.reset(ends[1]);
        return true;
    }
};

// The argument vector and environment as execve takes them, built before fork: after it the child
// may only make async-signal-safe calls.
class ExecImage {
public:
    ExecImage(const std::vector<std::string>& argv, const Options& options)
    {
        for (const std::string& a : argv)
            m_args.push_back(const_cast<char*>(a.c_str()));
        m_args.push_back(nullptr);
        for (char** e = environ; e && *e; ++e) {
            std::string entry(*e);
            if (!isReplaced(entry.substr(0, entry.find('=')), options))
                m_envStrings.push_back(std::move(entry));
        }
        for (const auto& [k, v] : options.env)
            m_envStrings.push_back(k + "=" + v);
        for (std::string& e : m_envStrings)
            m_envp.push_back(e.data());
        m_envp.push_back(nullptr);
    }
    ExecImage(const ExecImage&) = delete;
    ExecImage& operator=(const ExecImage&) = delete;

    char* program() const { return m_args[0]; }
    char* const* args() const { return m_args.data(); }
    char* const* envp() const { return m_envp.data(); }

private:
    static bool isReplaced(const std::string& name, const Options& options)
    {
        for (const auto& [k, v] : options.env)
            if (k == name)
                return true;
        return false;
    }

    std::vector<char*> m_args;
    std::vector<std::string> m_envStrings;
    std::vector<char*> m_envp;
};

// The parent's ends of the child's standard streams.
struct Streams {
    UniqueFd in;
    UniqueFd out;
    UniqueFd err;
};

struct Child {
    pid_t pid = -1;
    bool started = false;  // execve succeeded
    Streams streams;
};

// In the forked child: wires the pipes to the standard streams and becomes the program. A failure is
// reported as errno through the exec pipe, which closes unwritten on a successful execve.
[[noreturn]] void becomeProgram(const ExecImage& image, const Options& options, int in, int out, int err, int exec)
{
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    if (options.workingDirectory.empty() || chdir(options.workingDirectory.c_str()) == 0) {
        execve(image.program(), image.args(), image.envp());
        if (!std::strchr(image.program(), '/'))
            execvpe(image.program(), image.args(), image.envp());
    }
    const int e = errno;
    (void)!write(exec, &e, sizeof e);
    _exit(127);
}

// True when the child reached execve: its end of the exec pipe closed with nothing written.
bool waitForExec(const UniqueFd& execRead)
{
    int execError = 0;
    ssize_t n;
    do {
        n = read(execRead.get(), &execError, sizeof execError);
    } while (n < 0 && errno == EINTR);
    return n == 0;
}

// Forks and executes the program; nothing when the pipes or the fork could not be made.
std::optional<Child> start(const std::vector<std::string>& argv, const Options& options)
{
    Pipe in, out, err, exec;
    if (!in.open() || !out.open() || !err.open() || !exec.open())
        return std::nullopt;
    const ExecImage image(argv, options);
    const pid_t pid = fork();
    if (pid < 0)
        return std::nullopt;
    if (pid == 0)
        becomeProgram(image, options, in.read.get(), out.write.get(), err.write.get(), exec.write.get());
    // Only the child keeps its ends, so end of file arrives when it exits.
    in.read.reset();
    out.write.reset();
    err.write.reset();
    exec.write.reset();
    Child child;
    child.pid = pid;
    child.started = waitForExec(exec.read);
    child.streams = {std::move(in.write), std::move(out.read), std::move(err.read)};
    return child;
}

// A child that stops reading must not take the program down with SIGPIPE (the application keeps the
// default action): the write fails with EPIPE instead, and the signal it raised for this thread is
// taken back before the mask is restored.
ssize_t writeWithoutSigpipe(int fd, const char* data, size_t size)
{
    sigset_t pipeOnly, old, pending;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeOnly, &old);
    sigpending(&pending);
    const bool alreadyPending = sigismember(&pending, SIGPIPE);
    const ssize_t n = write(fd, data, size);
    const int e = errno;
    if (n < 0 && e == EPIPE && !alreadyPending) {
        const timespec zero {};
        while (sigtimedwait(&pipeOnly, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = e;
    return n;
}

// Writes the next piece of input; the stream closes when all is written or the child stops reading.
void feedInput(UniqueFd& in, const std::string& input, size_t& done, short revents)
{
    const ssize_t w = writeWithoutSigpipe(in.get(), input.data() + done, input.size() - done);
    if (w > 0)
        done += static_cast<size_t>(w);
    if ((w < 0 && errno != EAGAIN && errno != EINTR) || done == input.size() || (revents & (POLLERR | POLLHUP)))
        in.reset();
}

// Reads what the stream has; it closes at end of file or on an error.
void drainOutput(UniqueFd& stream, std::string& into)
{
    char buf[65536];
    const ssize_t got = read(stream.get(), buf, sizeof buf);
    if (got > 0)
        into.append(buf, static_cast<size_t>(got));
    else if (got == 0 || (errno != EINTR && errno != EAGAIN))
        stream.reset();
}

// Feeds standard input and collects both outputs until the child closes them, or kills it when it
// outlives the timeout. Input is written from the same loop, so a child that writes a lot before it
// reads cannot dead-lock against us. The streams close on return, before the child is reaped.
void exchange(pid_t pid, Streams streams, const Options& options, Result& result)
{
    size_t inDone = 0;
    if (options.input.empty() || !result.started)
        streams.in.reset();
    else
        fcntl(streams.in.get(), F_SETFL, fcntl(streams.in.get(), F_GETFL) | O_NONBLOCK);
    const int64_t deadline = options.timeout ? nowMs() + options.timeout->count() : -1;
    while (streams.out || streams.err || streams.in) {
        pollfd fds[3];
        UniqueFd* owners[3];
        int count = 0;
        for (auto [stream, events] : {std::pair {&streams.out, POLLIN}, std::pair {&streams.err, POLLIN},
                                      std::pair {&streams.in, POLLOUT}})
            if (*stream) {
                owners[count] = stream;
                fds[count++] = {stream->get(), static_cast<short>(events), 0};
            }
        const int wait = deadline >= 0 ? static_cast<int>(std::max<int64_t>(0, deadline - nowMs())) : -1;
        const int r = poll(fds, static_cast<nfds_t>(count), wait);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (r == 0) {
            result.timedOut = true;
            kill(pid, SIGKILL);
            break;
        }
        for (int i = 0; i < count; ++i) {
            if (!fds[i].revents)
                continue;
            if (owners[i] == &streams.in)
                feedInput(streams.in, options.input, inDone, fds[i].revents);
            else
                drainOutput(*owners[i], owners[i] == &streams.out ? result.out : result.err);
        }
    }
}

void reap(pid_t pid, Result& result)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) {
        result.exitStatus = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.exitStatus = -1;
        result.signal = WTERMSIG(status);
    }
    if (!result.started)
        result.exitStatus = -1;
}

}  // namespace

Result run(const std::vector<std::string>& argv, const Options& options)
{
    Result result;
    if (argv.empty())
        return result;
    std::optional<Child> child = start(argv, options);
    if (!child)
        return result;
    result.started = child->started;
    exchange(child->pid, std::move(child->streams), options, result);
    reap(child->pid, result);
    return result;
}

std::string shellQuote(const std::string& value)
{
    std::string out = "'";
    for (char c : value) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    out += "'";
    return out;
}

}  // namespace Process
