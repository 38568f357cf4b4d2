#pragma once

#include "platform/RunningApps.h"
#include "platform/ThreadPriority.h"
#include "platform/UniqueFd.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The processes a run of the program holds in the background, written down before each change so that
// a run that dies without letting them go (killed, crashed, its display gone) leaves a record the next
// run releases. Each run keeps one file, named after its own (pid, start time), in a folder of the
// user's that no one else may write: "tidelark-holds" in $XDG_RUNTIME_DIR, else in the cache home.
// A record names the boot it was made in, and a process is only released while its number and start
// time still match.
class HoldRecord {
public:
    // The record of the run `self` in "<base>/tidelark-holds", the folder created when missing. Nothing
    // when `base` or the folder is not this user's, or others may write to it.
    static std::optional<HoldRecord> open(const std::string& base, const RunningApps::ProcessID& self,
                                          std::string bootId);
    // This run's record in the default folder.
    static std::optional<HoldRecord> forThisRun();
    // $XDG_RUNTIME_DIR when set and absolute, else the cache home.
    static std::string defaultBase();

    // Replaces this run's record with these holds; none removes it. False when it could not be written.
    bool write(const std::vector<ThreadPriority::Hold>& holds);

    // Lets go of what runs that have ended left held, and removes their records; records of runs still
    // going are left alone. Returns how many processes were returned.
    int releaseLeftovers();

    // The record's text, and its holds back (nothing when the text is not a record or was made in
    // another boot).
    static std::string format(std::string_view bootId, const std::vector<ThreadPriority::Hold>& holds);
    static std::optional<std::vector<ThreadPriority::Hold>> parse(std::string_view text, std::string_view bootId);

    // The file name a run's record has.
    static std::string fileName(const RunningApps::ProcessID& run);

private:
    HoldRecord(UniqueFd dir, RunningApps::ProcessID self, std::string bootId)
        : m_dir(std::move(dir)), m_self(self), m_bootId(std::move(bootId))
    {
    }

    UniqueFd m_dir;
    RunningApps::ProcessID m_self;
    std::string m_bootId;
};
