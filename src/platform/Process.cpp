#include "platform/Process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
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

}  // namespace

Result run(const std::vector<std::string>& argv, const Options& options)
{
    Result result;
    if (argv.empty())
        return result;

    int inPipe[2], outPipe[2], errPipe[2], execPipe[2];
    if (pipe2(inPipe, O_CLOEXEC) != 0)
        return result;
    if (pipe2(outPipe, O_CLOEXEC) != 0) {
        close(inPipe[0]); close(inPipe[1]);
        return result;
    }
    if (pipe2(errPipe, O_CLOEXEC) != 0) {
        close(inPipe[0]); close(inPipe[1]); close(outPipe[0]); close(outPipe[1]);
        return result;
    }
    if (pipe2(execPipe, O_CLOEXEC) != 0) {
        close(inPipe[0]); close(inPipe[1]); close(outPipe[0]); close(outPipe[1]);
        close(errPipe[0]); close(errPipe[1]);
        return result;
    }

    // Everything the child needs is prepared before fork: only async-signal-safe calls after it.
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> envStrings;
    for (char** e = environ; e && *e; ++e) {
        std::string entry(*e);
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const auto& [k, v] : options.env)
            if (k == name)
                replaced = true;
        if (!replaced)
            envStrings.push_back(std::move(entry));
    }
    for (const auto& [k, v] : options.env)
        envStrings.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (std::string& e : envStrings)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    const pid_t pid = fork();
    if (pid < 0) {
        for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1], errPipe[0], errPipe[1], execPipe[0], execPipe[1]})
            close(fd);
        return result;
    }
    if (pid == 0) {
        dup2(inPipe[0], 0);
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        signal(SIGPIPE, SIG_DFL);
        if (!options.workingDirectory.empty() && chdir(options.workingDirectory.c_str()) != 0) {
            const int e = errno;
            (void)!write(execPipe[1], &e, sizeof e);
            _exit(127);
        }
        execve(args[0], args.data(), envp.data());
        if (!std::strchr(args[0], '/'))
            execvpe(args[0], args.data(), envp.data());
        const int e = errno;
        (void)!write(execPipe[1], &e, sizeof e);
        _exit(127);
    }

    close(inPipe[0]);
    close(outPipe[1]);
    close(errPipe[1]);
    close(execPipe[1]);

    int execError = 0;
    ssize_t n;
    do {
        n = read(execPipe[0], &execError, sizeof execError);
    } while (n < 0 && errno == EINTR);
    close(execPipe[0]);
    result.started = n == 0;

    // Standard input is written from the same loop so a child that writes a lot before reading cannot
    // dead-lock against us.
    int inFd = inPipe[1];
    size_t inDone = 0;
    if (options.input.empty() || !result.started) {
        close(inFd);
        inFd = -1;
    } else {
        fcntl(inFd, F_SETFL, fcntl(inFd, F_GETFL) | O_NONBLOCK);
    }
    int outFd = outPipe[0], errFd = errPipe[0];
    const int64_t deadline = options.timeout ? nowMs() + options.timeout->count() : -1;
    while (outFd >= 0 || errFd >= 0 || inFd >= 0) {
        pollfd fds[3];
        int count = 0;
        if (outFd >= 0) fds[count++] = {outFd, POLLIN, 0};
        if (errFd >= 0) fds[count++] = {errFd, POLLIN, 0};
        if (inFd >= 0) fds[count++] = {inFd, POLLOUT, 0};
        int wait = -1;
        if (deadline >= 0) {
            wait = static_cast<int>(std::max<int64_t>(0, deadline - nowMs()));
        }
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
            if (fds[i].fd == inFd) {
                const ssize_t w = write(inFd, options.input.data() + inDone, options.input.size() - inDone);
                if (w > 0)
                    inDone += static_cast<size_t>(w);
                if ((w < 0 && errno != EAGAIN && errno != EINTR) || inDone == options.input.size()
                    || (fds[i].revents & (POLLERR | POLLHUP))) {
                    close(inFd);
                    inFd = -1;
                }
                continue;
            }
            char buf[65536];
            const ssize_t got = read(fds[i].fd, buf, sizeof buf);
            if (got > 0) {
                (fds[i].fd == outFd ? result.out : result.err).append(buf, static_cast<size_t>(got));
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                close(fds[i].fd);
                if (fds[i].fd == outFd)
                    outFd = -1;
                else
                    errFd = -1;
            }
        }
    }
    for (int fd : {inFd, outFd, errFd})
        if (fd >= 0)
            close(fd);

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
