/*
 * Keeps a small text file per run that lists held processes with the thread settings they had
 * before, and uses the files of ended runs to restore those settings. open() checks the folder and
 * keeps its descriptor; later file work is relative to that descriptor, so the folder's path is
 * not resolved again. write() makes the text with format() and swaps it in by a rename.
 * releaseLeftovers() picks out names whose run is no longer alive, reads them through parse() and
 * hands the holds to ThreadPriority::restore(). The boot id guards this, as pids and start times
 * mean nothing after a restart.
 */
#include "platform/HoldRecord.h"

#include "platform/Env.h"
#include "platform/FileIO.h"
#include "platform/OpenDir.h"
#include "platform/Paths.h"
#include "platform/ProcFs.h"
#include "platform/Text.h"

#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::string_view kHeader = "tidelark holds 1";
constexpr const char* kFolder = "tidelark-holds";
constexpr size_t kMaxRecord = 4 * 1024 * 1024;

// A folder only this user may change: its own, written by no one else.
bool isPrivate(int fd)
{
    struct stat st {};
    return fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 022) == 0;
}

template <typename T> std::optional<T> number(std::string_view text)
{
    // from_chars stops at the first byte it cannot use, so the end pointer is compared as well:
    // "12x" is refused, as are an empty text and a value too large for T.
    T value {};
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || ptr != text.data() + text.size())
        return std::nullopt;
    return value;
}

// "holds-<pid>-<start time>".
std::optional<RunningApps::ProcessID> runOf(std::string_view name)
{
    if (!name.starts_with("holds-"))
        return std::nullopt;
    name.remove_prefix(6);
    // "holds-4321-98765" splits here into pid 4321 and start time 98765; a further dash would make
    // the second number fail.
    const size_t dash = name.find('-');
    if (dash == std::string_view::npos)
        return std::nullopt;
    const auto pid = number<pid_t>(name.substr(0, dash));
    const auto start = number<uint64_t>(name.substr(dash + 1));
    if (!pid || !start || *pid <= 0)
        return std::nullopt;
    return RunningApps::ProcessID {*pid, *start};
}

std::string bootIdNow()
{
    // Empty when the id cannot be read, and open() then gives no record, since its holds could not
    // be told from those of another boot.
    auto text = FileIO::readFile(std::string(ProcFs::kRoot) + "/sys/kernel/random/boot_id", 256);
    std::string id = text ? *text : std::string();
    while (!id.empty() && (id.back() == '\n' || id.back() == ' '))
        id.pop_back();
    return id;
}

}  // namespace

std::string HoldRecord::defaultBase()
{
    const auto runtime = Env::get("XDG_RUNTIME_DIR");
    if (runtime && !runtime->empty() && runtime->front() == '/')
        return *runtime;
    return Paths::cacheHome();
}

std::optional<HoldRecord> HoldRecord::open(const std::string& base, const RunningApps::ProcessID& self, std::string bootId)
{
    if (bootId.empty())
        return std::nullopt;
    UniqueFd baseFd(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!baseFd || !isPrivate(baseFd.get()))
        return std::nullopt;
    if (mkdirat(baseFd.get(), kFolder, 0700) != 0 && errno != EEXIST)
        return std::nullopt;
    UniqueFd dir(openat(baseFd.get(), kFolder, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
    if (!dir || !isPrivate(dir.get()))
        return std::nullopt;
    // isPrivate() rules out writing by others; this folder must be closed to their reading and
    // searching too. Mode 0755 passes the first test and fails here, since 0755 & 077 is 055.
    struct stat st {};
    if (fstat(dir.get(), &st) != 0 || (st.st_mode & 077) != 0)
        return std::nullopt;
    return HoldRecord(std::move(dir), self, std::move(bootId));
}

std::optional<HoldRecord> HoldRecord::forThisRun()
{
    const pid_t pid = getpid();
    const auto start = RunningApps::startTime(pid);
    if (!start)
        return std::nullopt;
    const std::string base = defaultBase();
    // The cache home may not exist yet; the runtime folder is the session's to make.
    if (base == Paths::cacheHome())
        FileIO::makeDirectories(base, 0700);
    return open(base, {pid, *start}, bootIdNow());
}

std::string HoldRecord::fileName(const RunningApps::ProcessID& run)
{
    return "holds-" + std::to_string(run.pid) + "-" + std::to_string(run.startTime);
}

std::string HoldRecord::format(std::string_view bootId, const std::vector<ThreadPriority::Hold>& holds)
{
    std::string out = std::string(kHeader) + "\nboot " + std::string(bootId) + "\n";
    for (const ThreadPriority::Hold& h : holds) {
        // Thread lines belong to the process line above them; parse() relies on that and on the
        // order of the six numbers.
        out += "process " + std::to_string(h.process.pid) + " " + std::to_string(h.process.startTime) + "\n";
        for (const ThreadPriority::ThreadState& t : h.earlier)
            out += "thread " + std::to_string(t.tid) + " " + std::to_string(t.startTime) + " " + std::to_string(t.policy)
                 + " " + std::to_string(t.rtPriority) + " " + std::to_string(t.nice) + " " + std::to_string(t.ioprio) + "\n";
    }
    return out;
}

std::optional<std::vector<ThreadPriority::Hold>> HoldRecord::parse(std::string_view text, std::string_view bootId)
{
    const std::vector<std::string_view> lines = Text::words(text, '\n');
    if (lines.size() < 2 || lines[0] != kHeader || bootId.empty() || lines[1] != "boot " + std::string(bootId))
        return std::nullopt;
    std::vector<ThreadPriority::Hold> holds;
    // One bad line discards the whole record, so a partial list is never returned.
    for (size_t i = 2; i < lines.size(); ++i) {
        const std::vector<std::string_view> f = Text::words(lines[i], ' ');
        if (f.size() == 3 && f[0] == "process") {
            const auto pid = number<pid_t>(f[1]);
            const auto start = number<uint64_t>(f[2]);
            if (!pid || !start || *pid <= 1)
                return std::nullopt;
            holds.push_back({{*pid, *start}, {}});
        } else if (f.size() == 7 && f[0] == "thread" && !holds.empty()) {
            // A thread line before the first process line falls through to the refusal below, so
            // holds.back() has an element here.
            ThreadPriority::ThreadState t;
            const auto tid = number<pid_t>(f[1]);
            const auto start = number<uint64_t>(f[2]);
            const auto policy = number<int>(f[3]);
            const auto rt = number<int>(f[4]);
            const auto nice = number<int>(f[5]);
            const auto ioprio = number<int>(f[6]);
            if (!tid || !start || !policy || !rt || !nice || !ioprio || *tid <= 0)
                return std::nullopt;
            t.tid = *tid;
            t.startTime = *start;
            t.policy = *policy;
            t.rtPriority = *rt;
            t.nice = *nice;
            t.ioprio = *ioprio;
            holds.back().earlier.push_back(t);
        } else {
            return std::nullopt;
        }
    }
    return holds;
}

bool HoldRecord::write(const std::vector<ThreadPriority::Hold>& holds)
{
    const std::string name = fileName(m_self);
    if (holds.empty())
        return unlinkat(m_dir.get(), name.c_str(), 0) == 0 || errno == ENOENT;
    const std::string temporary = "." + name + ".tmp";
    const std::string text = format(m_bootId, holds);
    // The text goes to a temporary name first, so a failure part way leaves the earlier record
    // untouched. O_TRUNC clears what an interrupted try may have left.
    UniqueFd fd(openat(m_dir.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd)
        return false;
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            unlinkat(m_dir.get(), temporary.c_str(), 0);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    // The order matters: the data is flushed before the rename, so the final name does not point
    // to text still on its way to the disk. release() gives up the descriptor as it is closed,
    // which keeps the UniqueFd from closing the same number again.
    if (fsync(fd.get()) != 0 || close(fd.release()) != 0
        || renameat(m_dir.get(), temporary.c_str(), m_dir.get(), name.c_str()) != 0) {
        unlinkat(m_dir.get(), temporary.c_str(), 0);
        return false;
    }
    return true;
}

int HoldRecord::releaseLeftovers()
{
    std::vector<std::string> names;
    {
        OpenDir listing(fdopendir(dup(m_dir.get())));
        if (!listing)
            return 0;
        // The duplicate shares its read position with m_dir, so without the rewind a second call
        // would start where the first one ended.
        rewinddir(listing.get());
        while (const dirent* e = readdir(listing.get()))
            names.emplace_back(e->d_name);
    }
    int released = 0;
    for (const std::string& name : names) {
        std::string_view recordName = name;
        const bool temporary = recordName.starts_with(".") && recordName.ends_with(".tmp");
        // ".holds-4321-98765.tmp" loses one byte in front and four at the end. For a bare ".tmp"
        // the count wraps round to npos and leaves "tmp", which runOf() refuses.
        if (temporary)
            recordName = recordName.substr(1, recordName.size() - 5);
        const auto run = runOf(recordName);
        if (!run || *run == m_self || ThreadPriority::isAlive(*run))
            continue;
        // A temporary file may be incomplete, so it is deleted without being read.
        if (!temporary) {
            // O_NONBLOCK keeps a FIFO with a record's name from blocking the open; the checks on
            // the descriptor then admit just a regular file of this user's.
            UniqueFd fd(openat(m_dir.get(), name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
            struct stat st {};
            if (fd && fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid()) {
                const auto text = FileIO::readAll(fd.get(), kMaxRecord);
                if (const auto holds = text ? parse(*text, m_bootId) : std::nullopt)
                    for (const ThreadPriority::Hold& hold : *holds)
                        if (ThreadPriority::restore(hold) == ThreadPriority::Outcome::done)
                            ++released;
            }
        }
        // The file goes whether or not its holds could be read or restored, so a failed restore is
        // not tried again from it.
        unlinkat(m_dir.get(), name.c_str(), 0);
    }
    return released;
}
