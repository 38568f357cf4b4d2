#pragma once

#include "platform/FileIO.h"
#include "platform/UniqueFd.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <sys/types.h>
#include <vector>

// Readers of the kernel's /proc files. Each takes the folder that stands for /proc, so tests feed
// fixture folders; the parsers take the text itself. Every number is parsed with a range check: a
// field that does not fit gives nothing rather than a wrapped value.
namespace ProcFs {

inline constexpr const char* kRoot = "/proc";

// /proc/meminfo: each "Name: N kB" line as bytes (a line without the unit as the plain number). Lines
// that do not parse, or whose byte count would pass 2^64 - 1, are left out.
using MemInfo = std::map<std::string, uint64_t, std::less<>>;
MemInfo parseMeminfo(std::string_view text);
std::optional<MemInfo> meminfo(const std::string& root = kRoot);

// One line of a pressure file: "some avg10=0.00 avg60=0.00 avg300=0.00 total=0".
struct PressureLine {
    double avg10 = 0;
    double avg60 = 0;
    double avg300 = 0;
    uint64_t total = 0;  // microseconds stalled
};
struct Pressure {
    std::optional<PressureLine> some;
    std::optional<PressureLine> full;
};
// Nothing when neither line parses.
std::optional<Pressure> parsePressure(std::string_view text);

// The used bytes of a zram device's mm_stat (its third field, mem_used_total).
std::optional<uint64_t> parseZramUsed(std::string_view mmStat);
// The sum over every <sysBlock>/zram*/mm_stat; 0 without zram.
uint64_t zramUsed(const std::string& sysBlock = "/sys/block");

// zramUsed for a reader that asks every few seconds: the devices come and go with the system's
// configuration, not between two readings, so the folder is listed again only every `relistEvery`
// readings, or at once when a listed device could not be read.
class ZramDevices {
public:
    explicit ZramDevices(std::string sysBlock = "/sys/block", int relistEvery = 30);
    uint64_t used();

private:
    bool list();
    // Nothing when a device cannot be read, unless such devices are skipped.
    std::optional<uint64_t> sum(bool skipUnreadable);

    std::string m_sysBlock;
    int m_relistEvery;
    int m_readings = 0;  // since the last listing
    bool m_listed = false;
    std::vector<FileIO::KeptFile> m_files;  // each listed device's mm_stat
};

// The last field of /proc/loadavg ("0.00 0.01 0.05 1/123 4567"): the number the kernel gave last to a
// new process or thread. While it stays the same no process was started.
std::optional<pid_t> parseLastPid(std::string_view loadavg);

// Process numbers in <root>, in ascending order.
std::vector<pid_t> listPids(const std::string& root = kRoot);

// listPids for a caller that asks every few seconds: the folder is listed again only when the kernel
// started a process since the last listing (the last number it gave, in loadavg, moved), or every
// `listEvery` calls in any case; in between, the last listing stands. Numbers of processes that ended
// stay in it until then: the caller drops those it finds gone. Used from one thread at a time.
class PidListing {
public:
    explicit PidListing(const std::string& root = kRoot, int listEvery = 20);
    // True at the first call and every `listEvery`-th after it, which list whatever happened: the calls
    // at which a caller also looks again at what it takes as unchanged in between.
    bool refresh();
    std::vector<pid_t>& pids() { return m_pids; }
    // The last number the kernel gave a process, as of the last listing; nothing when loadavg is unreadable.
    std::optional<pid_t> lastPid() const { return m_lastPid; }

private:
    std::string m_root;
    int m_listEvery;
    int m_calls = 0;
    FileIO::KeptFile m_loadavg;
    std::optional<pid_t> m_lastPid;  // as of the last listing
    std::vector<pid_t> m_pids;
};

// A task flag of /proc/<pid>/stat field 9: the task is a kernel thread.
inline constexpr unsigned kFlagKernelThread = 0x00200000;  // PF_KTHREAD

// /proc/<pid>/stat.
struct Stat {
    pid_t pid = 0;
    std::string comm;    // command name as the kernel keeps it (at most 15 bytes)
    char state = '?';
    pid_t ppid = 0;
    unsigned flags = 0;
    uint64_t utime = 0;      // clock ticks in user mode
    uint64_t stime = 0;      // clock ticks in kernel mode
    uint64_t startTime = 0;  // clock ticks after boot

    bool isKernelThread() const { return (flags & kFlagKernelThread) != 0; }
};
std::optional<Stat> parseStat(std::string_view text);

// Reads /proc/<pid>/stat of one process after another below one opened <root>, into a buffer of its own:
// for callers that look at every process every few seconds and need nothing else of most of them. Up to
// `keptFiles` stat files stay open from one round to the next and are read again in place; an open file of
// a process that ended reads nothing, and the number is then looked up afresh.
class StatScanner {
public:
    explicit StatScanner(const std::string& root = kRoot, size_t keptFiles = 0);
    std::optional<Stat> read(pid_t pid);
    // Ends a round: the files of processes not read since the last call are closed.
    void endRound();

private:
    struct Kept {
        UniqueFd fd;
        bool read = false;  // in this round
    };
    UniqueFd m_root;
    size_t m_keptFiles;
    std::unordered_map<pid_t, Kept> m_kept;
    std::string m_buffer;
};

// The fields of /proc/<pid>/status the program uses. Sizes in bytes.
struct Status {
    std::optional<uid_t> realUid;
    std::optional<uid_t> effectiveUid;
    std::optional<uint64_t> rssAnon;
    std::optional<uint64_t> vmSwap;
    std::optional<uint64_t> vmRss;
    std::optional<int> allowedProcessors;   // how many "Cpus_allowed_list" names
};
Status parseStatus(std::string_view text);

// /proc/<pid>/statm, in pages: resident = anonymous + file + shared memory, shared = file + shared
// memory, so resident - shared is the anonymous part (RssAnon) at a fraction of the status file's cost.
struct Statm {
    uint64_t size = 0;
    uint64_t resident = 0;
    uint64_t shared = 0;
};
std::optional<Statm> parseStatm(std::string_view text);

// The soft value of one row of /proc/<pid>/limits, by its name ("Max nice priority").
std::optional<uint64_t> parseSoftLimit(std::string_view limitsText, std::string_view name);

// The number of processors in a kernel processor list such as "0-3,6,8-11" (ascending, disjoint
// ranges, as the kernel writes them); nothing for anything else.
std::optional<int> parseCpuList(std::string_view list);

// The processors this process may run on: "Cpus_allowed_list:" of <root>/self/status; when that cannot
// be read or parsed, the kernel's affinity call, else the processors online. At least 1.
int allowedProcessors(const std::string& root = kRoot);

// The soft limit of open descriptors: the "Max open files" row of <root>/self/limits ("unlimited" gives
// UINT64_MAX); when that cannot be read or parsed, getrlimit's. Nothing when neither answers.
std::optional<uint64_t> openFilesLimit(const std::string& root = kRoot);

// How many /proc files a reader that looks at every process every few seconds may keep open: an eighth of
// the descriptor limit, at most 2048 (the disk scanner keeps far more open).
size_t keptFileBudget();

// The loginuid of a process that no login started (a system service, a kernel thread).
inline constexpr uint64_t kNoLoginUid = 4294967295u;
// The path of the "0::" line of /proc/<pid>/cgroup; nothing without one.
std::optional<std::string> parseUnifiedCgroup(std::string_view text);

// NUL-separated arguments; a trailing NUL does not make an empty last argument.
std::vector<std::string> parseCmdline(std::string_view bytes);

// One process's folder, held open: every read goes through the same descriptor, so once the process
// has ended the reads fail instead of reaching a newer process that was given the same number.
class ProcessDir {
public:
    static std::optional<ProcessDir> open(pid_t pid, const std::string& root = kRoot);

    pid_t pid() const { return m_pid; }
    std::optional<Stat> stat() const;
    std::optional<Status> status() const;
    std::optional<Statm> statm() const;
    // The executable's path; nothing when the link cannot be read (another user's process, a kernel
    // thread). An executable removed while running loses its " (deleted)" mark.
    std::optional<std::string> exe() const;
    std::optional<std::vector<std::string>> cmdline() const;
    // The process's threads (task/), in ascending order, and one thread's stat, read through the same
    // descriptor: once the process has ended both give nothing.
    std::vector<pid_t> threads() const;
    std::optional<Stat> threadStat(pid_t tid) const;
    // One of the folder's files opened for reading, for a caller that reads it again and again: like
    // the folder, it stops giving anything once the process has ended.
    UniqueFd openFile(const char* leaf) const;
    // A soft limit of limits ("Max nice priority"); "unlimited" gives UINT64_MAX.
    std::optional<uint64_t> softLimit(std::string_view name) const;
    // The user the process's login session belongs to (loginuid); kNoLoginUid outside any session.
    // Nothing on a kernel without audit support.
    std::optional<uint64_t> loginUid() const;
    // The process's control group on the unified hierarchy ("0::" line of cgroup).
    std::optional<std::string> cgroup() const;

private:
    ProcessDir(pid_t pid, UniqueFd fd) : m_pid(pid), m_fd(std::move(fd)) {}
    std::optional<std::string> read(const char* leaf) const;

    pid_t m_pid = 0;
    UniqueFd m_fd;
};

// Shorthands that open the folder for one read.
std::optional<Stat> stat(pid_t pid, const std::string& root = kRoot);
std::optional<Status> status(pid_t pid, const std::string& root = kRoot);
std::optional<std::string> exe(pid_t pid, const std::string& root = kRoot);
std::optional<std::vector<std::string>> cmdline(pid_t pid, const std::string& root = kRoot);

// Whole decimal numbers with a range check (no sign, no white space, nothing left over).
std::optional<uint64_t> parseUnsigned(std::string_view text);
// Multiplies with an overflow check.
std::optional<uint64_t> multiplied(uint64_t value, uint64_t factor);

}  // namespace ProcFs
