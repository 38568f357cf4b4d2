#pragma once

#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

// A program started in the background for end-to-end tests, with its output in files. Ended with
// SIGKILL when the test forgets it.
class Spawned {
public:
    Spawned(const std::vector<std::string>& argv, const std::vector<std::pair<std::string, std::string>>& env = {});
    ~Spawned();
    Spawned(const Spawned&) = delete;
    Spawned& operator=(const Spawned&) = delete;

    pid_t pid() const { return m_pid; }
    bool signal(int signo) const;
    // The exit status once it ended within the time; none otherwise (-1 when killed by a signal).
    std::optional<int> wait(double seconds);
    bool running();
    std::string err() const;

private:
    pid_t m_pid = -1;
    int m_pidfd = -1;
    bool m_reaped = false;
    int m_status = -1;
    std::string m_errPath;
};

// A system root of the test's own for the programs it starts: TIDELARK_SYSROOT names a new folder until
// the guard ends, so what one test leaves in a system root (a socket, an installed helper) never meets
// the next one. Code running inside the test process keeps the root it read first.
class OwnSystemRoot {
public:
    OwnSystemRoot();
    ~OwnSystemRoot();
    OwnSystemRoot(const OwnSystemRoot&) = delete;
    OwnSystemRoot& operator=(const OwnSystemRoot&) = delete;

    const std::string& path() const { return m_path; }

private:
    std::string m_path;
    std::optional<std::string> m_previous;
};

// The system root the programs started now are given.
std::string systemRoot();

// Waits until the condition holds (polling every 20 ms); false when the time ran out.
template <typename F>
bool eventually(double seconds, F condition);

double secondsNow();

#include <unistd.h>
template <typename F>
bool eventually(double seconds, F condition)
{
    const double end = secondsNow() + seconds;
    while (secondsNow() < end) {
        if (condition())
            return true;
        usleep(20000);
    }
    return condition();
}
