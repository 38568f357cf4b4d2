#pragma once

#include "platform/ProcFs.h"
#include "platform/UniqueFd.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// Running applications: processes of the same user whose executable lies in <X>.app/Contents/MacOS/.
// The innermost such bundle gives the identifier and activation policy (its Info.plist). A process is
// identified by its pid together with its start time, so a pid the kernel has handed to a new process
// is never taken for the old one; signals go through a pidfd.
namespace RunningApps {

struct ProcessID {
    pid_t pid = 0;
    uint64_t startTime = 0;  // clock ticks after boot (/proc/<pid>/stat field 22)

    bool operator==(const ProcessID&) const = default;
};

struct App {
    ProcessID process;
    std::string executable;
    std::string bundlePath;
    std::optional<std::string> bundleIdentifier;
    bool uiElement = false;       // LSUIElement
    bool backgroundOnly = false;  // LSBackgroundOnly
};

// Every running application of this user, by pid; our own process included.
std::vector<App> list();

// list() for a caller that asks every few seconds. /proc is listed again only when the kernel started a
// process since (the last number it gave, in loadavg, moved). Kernel threads, which never run an
// application, are left alone, and so is a process seen for `settleAfter` lists that runs none: both are
// looked at again every `checkEvery` lists, or as soon as the kernel gave their number out again. A
// process seen for less long, or running an application, is looked at every list: a launch, an exec
// soon after a fork and a quit are seen at the next list; an exec into an application by a process that
// ran something else for a while, up to `checkEvery` lists later. Used from one thread at a time.
class Lister {
public:
    explicit Lister(int checkEvery = 30, int settleAfter = 5);
    std::vector<App> list();

private:
    struct Seen {
        int since = 0;     // the list that first saw the process
        bool app = false;  // it ran an application at the last look
    };
    ProcFs::PidListing m_listing;
    int m_settleAfter;
    int m_lists = 0;
    std::optional<pid_t> m_lastPid;  // as of the last list
    std::unordered_set<pid_t> m_kernelThreads;
    std::unordered_map<pid_t, Seen> m_seen;
};

// The running application that process is, when it is one of this user's (start time checked).
std::optional<App> app(const ProcessID& id);

// Those whose bundle identifier equals `bundleID` exactly, our own process left out.
std::vector<App> withBundleIdentifier(const std::string& bundleID);

// The bundle that holds an executable: the innermost X.app whose Contents/MacOS/ folder it lies in.
std::optional<std::string> innermostBundle(const std::string& executable);

// The pid of this process, for leaving it out of a list.
pid_t ownPid();

// Start time of a process; nothing when it does not exist.
std::optional<uint64_t> startTime(pid_t pid);

// One process pinned by a pidfd. Opening checks the identity once the pidfd is held: a process that is
// gone, whose pid was recycled, that is our own or that belongs to another user gives nothing.
class Handle {
public:
    static std::optional<Handle> open(const ProcessID& id);

    Handle(Handle&& other) noexcept = default;
    Handle& operator=(Handle&& other) noexcept = default;

    const ProcessID& id() const { return m_id; }
    bool signal(int signo) const;
    bool isAlive() const;

private:
    Handle(ProcessID id, UniqueFd fd) : m_id(id), m_fd(std::move(fd)) {}
    ProcessID m_id;
    UniqueFd m_fd;
};

// Waits until every handled process has ended or the time is up; true when all ended.
bool waitForExit(const std::vector<Handle>& handles, std::chrono::milliseconds timeout);

}  // namespace RunningApps
