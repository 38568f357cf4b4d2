#pragma once

#include "memory/MemoryConsumer.h"
#include "platform/FileIO.h"
#include "platform/ProcFs.h"
#include "platform/RunningApps.h"
#include "platform/UniqueFd.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// Which applications and processes use the memory. A process's footprint is its anonymous resident
// memory plus what of it is swapped out (RssAnon + VmSwap); a kernel too old to report RssAnon gives the
// whole resident size instead, and the row is marked estimated.
namespace ProcessMemory {

// One process as measured.
struct Sample {
    RunningApps::ProcessID id;
    uint64_t bytes = 0;
    bool estimated = false;
    std::optional<std::string> executable;
    std::string command;  // the kernel's short name of the process
};

// Every process with a footprint above zero, in listing order (ascending pids). `procRoot` stands for
// /proc.
std::vector<Sample> sample(const std::string& procRoot = "/proc");

// The same, taken again and again (the memory tab's refresh). The files a process is read through stay
// open from one sample to the next, so a process already seen costs a read of each instead of opening
// its folder and files again; an open file of a process that ended reads nothing, so a number the kernel
// gave to a newer process is never taken for the old one. Its executable is read again only when its
// start time or short name changed (an exec). The folder of processes is listed again only when the
// kernel started a process since (the last number it gave, in loadavg, moved), and kernel threads, which
// never have a footprint, are read again only now and then: both every `checkEvery` samples in any case,
// which catches a number that went from an ended kernel thread to a new process (it takes the kernel going
// once round all its numbers in between). At most `keptFiles` files stay open; past that processes are
// read as a one-off sample reads them. Used from one thread at a time.
class Sampler {
public:
    explicit Sampler(std::string procRoot = "/proc", size_t keptFiles = ProcFs::keptFileBudget(), int checkEvery = 20);
    std::vector<Sample> sample();

private:
    struct Tracked {
        pid_t pid = 0;
        UniqueFd memory;  // statm, or status while swap is in use
        UniqueFd stat;    // none while the process has no footprint
        size_t memorySeen = 0;  // a hash of the memory file's text when the stat file was last read
        bool kernelThread = false;
        uint64_t startTime = 0;
        std::string command;
        std::optional<std::string> executable;
    };
    // A process met for the first time, or whose open files stopped answering; it joins `now`.
    // `exists` is cleared when its folder is gone.
    std::optional<Sample> sampleNew(pid_t pid, std::unordered_map<pid_t, Tracked>& now, bool& exists);
    // One already tracked. `lookAgain` is set when it must be looked at as a new one.
    std::optional<Sample> sampleTracked(Tracked& t, bool& lookAgain);
    static Sample sampleOf(const Tracked& t, uint64_t bytes, bool estimated);
    void forget(Tracked& t);

    std::string m_root;
    size_t m_keptFiles;
    size_t m_open = 0;  // files held open by the tracked processes
    bool m_swapInUse = false;
    uint64_t m_pageSize;
    FileIO::KeptFile m_meminfo;
    ProcFs::PidListing m_listing;
    std::string m_buffer;
    std::unordered_map<pid_t, Tracked> m_tracked;  // the processes of the last sample
};

// The table's rows from the samples, largest first: one per outermost application bundle when
// grouping by application, else one per process.
std::vector<MemoryConsumer> group(const std::vector<Sample>& samples, bool groupByApp);

// Both steps on the running system. Not truncated. The memory tab's work queue.
std::vector<MemoryConsumer> consumers(bool groupByApp);
std::vector<MemoryConsumer> consumers(Sampler& sampler, bool groupByApp);

// Parsers of the per-process tables other tools print: `top -l 1 -stats pid,mem` (values such as
// "45M+", after the "PID" header line) and `ps -axo pid=,rss=` (kilobytes). Lines that do not parse or
// whose byte count does not fit in 64 bits are skipped.
std::map<int32_t, uint64_t> parseTop(std::string_view text);
std::map<int32_t, uint64_t> parseResidentSizes(std::string_view text);

// The outermost ".app" bundle of a path: everything before the first ".app/" and ".app"; a path that
// ends in ".app" itself; else nothing.
std::optional<std::string> outermostApp(const std::string& path);

// The bundle's name as shown, without ".app"; kept for the rest of the run. Any thread.
std::string displayName(const std::string& appPath);

// The ten process names that keep the desktop session alive.
const std::set<std::string, std::less<>>& essential();

// Whether this program may signal a process.
enum class Access {
    allowed,
    gone,    // ended (or its number now belongs to a newer process)
    denied,  // PID 1, a kernel thread, the fan service, or another user's process
};
Access accessOf(const RunningApps::ProcessID& id, const std::string& procRoot = "/proc");

// What a process is to the desktop session: one it stands on (the essential table), a system daemon
// (told only when this program runs as root inside a login session), or neither.
enum class Role { ordinary, essential, systemDaemon };
// `ownUid` and `ownPid` are this program's real user and process, whose login session counts.
Role roleOf(const RunningApps::ProcessID& id, const std::string& procRoot, uid_t ownUid, pid_t ownPid);
Role roleOf(const RunningApps::ProcessID& id);

// What whyCannotQuit needs to know of the system; tests give their own.
struct QuitContext {
    pid_t ownPid = 0;
    std::string ownBundleID;
    std::function<std::optional<RunningApps::App>(const MemoryConsumer&)> runningApp;
    std::function<Access(const RunningApps::ProcessID&)> access;
    std::function<Role(const RunningApps::ProcessID&)> role;
};
QuitContext systemContext();

// The running application behind a row: the first of its processes that is an application of this
// user (not background-only) whose bundle is the row's path.
std::optional<RunningApps::App> runningApp(const MemoryConsumer& consumer);

// Why a row may not be quit, or nothing when it may. Main thread.
std::optional<std::string> whyCannotQuit(const MemoryConsumer& consumer);
std::optional<std::string> whyCannotQuit(const MemoryConsumer& consumer, const QuitContext& context);

// Sends the signal to each listed process that is still the same process and this user's; returns how
// many were signalled. Our own process and pids of 0 or less are never signalled.
int signal(const std::vector<RunningApps::ProcessID>& processes, int signo);

}  // namespace ProcessMemory
