#pragma once

#include "platform/RunningApps.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

// Background priority for a whole process, and back: every thread is moved to SCHED_IDLE with the idle
// I/O class, and later returned to the scheduling and I/O priority it had. A process is named by
// (pid, start time) and every thread by (tid, start time), so a number the kernel has handed to a new
// process or thread is never changed.
namespace ThreadPriority {

// One thread's scheduling as it was read.
struct ThreadState {
    pid_t tid = 0;
    uint64_t startTime = 0;  // clock ticks after boot
    int policy = 0;          // SCHED_*, with SCHED_RESET_ON_FORK when the thread carries it
    int rtPriority = 0;
    int nice = 0;
    int ioprio = 0;          // as ioprio_get gives it

    bool operator==(const ThreadState&) const = default;
};

// The rights beyond an ordinary user's that decide what may be undone.
struct Privileges {
    bool sysNice = false;   // CAP_SYS_NICE
    bool sysAdmin = false;  // CAP_SYS_ADMIN
};
Privileges current();

// Whether this caller could return every thread to its state after moving it to the background. An
// unprivileged caller may leave SCHED_IDLE only while the target's RLIMIT_NICE allows the thread's nice
// value (20 - nice at most); real-time scheduling and the real-time I/O class come back only with the
// capability; deadline scheduling cannot be restored through this interface at all. `niceLimit` is the
// target's soft RLIMIT_NICE; unknown counts as 0.
bool canUndo(const std::vector<ThreadState>& threads, std::optional<uint64_t> niceLimit, const Privileges& privileges);

// Whether this caller could let go of a process of its own after holding it: with CAP_SYS_NICE, or a
// soft RLIMIT_NICE (the caller's, which its own processes share) that allows nice 0 again. `niceLimit`
// unknown counts as 0.
bool canHoldOwnProcesses(const Privileges& privileges, std::optional<uint64_t> niceLimit);
bool canHoldOwnProcesses();

// A process held in the background, with each thread's earlier state.
struct Hold {
    RunningApps::ProcessID process;
    std::vector<ThreadState> earlier;
};

enum class Outcome {
    done,
    gone,     // the process ended, or its number now belongs to another one
    refused,  // the change could not be undone by this caller (or is never made: PID 1, kernel threads)
    failed,   // the kernel refused a change; nothing was left changed
};

struct HoldResult {
    Outcome outcome = Outcome::failed;
    Hold hold;  // filled when done
};

// Moves every thread of the process to the background. All or nothing: when a thread cannot be
// changed, those already changed are returned.
HoldResult background(const RunningApps::ProcessID& process);
HoldResult background(const RunningApps::ProcessID& process, const Privileges& privileges);

// The same, for a process that must belong to `owner` (its real and effective user) when it is held: one
// that is another user's, or becomes another user's while it is being changed, is refused and left as it
// was. `beforeChange` is given the hold once the earlier states are read and before anything changes (to
// record it); when it answers false nothing is changed and the outcome is failed.
HoldResult background(const RunningApps::ProcessID& process, const Privileges& privileges, uid_t owner,
                      const std::function<bool(const Hold&)>& beforeChange);

// Returns the threads to their earlier state; a thread started during the hold takes the main thread's.
// Nothing is changed when the process is not the one held. Outcome::failed when a thread could not be
// returned (the others still are).
Outcome restore(const Hold& hold);

// The thread's current scheduling; nothing when it does not exist.
std::optional<ThreadState> read(pid_t tid);

// True while the process exists and has not ended (a zombie has ended).
bool isAlive(const RunningApps::ProcessID& process);

// True while it exists and both its real and effective user are `owner`.
bool isOwnedBy(const RunningApps::ProcessID& process, uid_t owner);

// The holds as a signal handler may use them: a copy in fixed memory, replaced whole by each call
// (from one thread at a time). At most `kEmergencyProcesses` processes with `kEmergencyThreads` threads
// each are kept; a thread beyond that returns to what its process's main thread had.
inline constexpr size_t kEmergencyProcesses = 32;
inline constexpr size_t kEmergencyThreads = 256;
void publishForEmergency(const std::vector<Hold>& holds);

// Returns what was last published, for a program that is ending: from a signal handler or an exit
// handler, on any thread. Only async-signal-safe calls (open, read, getdents64, the scheduling system
// calls); a process or thread whose start time no longer matches is left alone. Runs once; later
// calls do nothing until something is published again.
void releaseInEmergency();

}  // namespace ThreadPriority
