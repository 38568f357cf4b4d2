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
