/*
 * Reads the kernel's process and system files as text and turns them into checked numbers, strings
 * and small structs. Loading and parsing are kept apart: small helpers open a file below a given
 * root or folder descriptor and read it, while the parsers work on text alone and share one
 * splitter and the strict number readers. Failure travels up as an empty optional, an empty list
 * or a skipped line, so callers test for a missing value instead of catching errors. ProcessDir
 * ties its reads to one opened process folder, and the free functions near the end open such a
 * folder for a single read. StatScanner, PidListing and ZramDevices keep state between calls so
 * that repeated polling costs fewer opens and listings; a StatScanner round is a series of read()
 * calls closed by endRound().
 */
#include "platform/ProcFs.h"

#include "platform/FileIO.h"
#include "platform/OpenDir.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace ProcFs {

namespace {

// Splits at any of the separators, dropping empty pieces.
std::vector<std::string_view> words(std::string_view text, std::string_view separators = " \t")
{
    // The pieces are views into `text`, so the caller must keep that text alive and unchanged
    // while it uses them.
    std::vector<std::string_view> out;
    size_t at = 0;
    while (at < text.size()) {
        const size_t start = text.find_first_not_of(separators, at);
        // Only separators are left, as after the last word of "a b  "; stopping here keeps an
        // empty piece from being added.
        if (start == std::string_view::npos)
            break;
        size_t end = text.find_first_of(separators, start);
        if (end == std::string_view::npos)
            end = text.size();
        out.push_back(text.substr(start, end - start));
        // `end` sits on a separator or at the end of the text; the next search skips the whole
        // run, so "a  b" gives two pieces, not three.
        at = end;
    }
    return out;
}

// Blank lines vanish, because the splitter drops empty pieces; a line number cannot be derived
// from an index in the result.
std::vector<std::string_view> lines(std::string_view text) { return words(text, "\n"); }

// Lists the open folder `fd`, which it takes over whether or not that succeeds.
OpenDir listing(UniqueFd fd)
{
    if (!fd)
        return nullptr;
    OpenDir dir(fdopendir(fd.get()));
    // After a successful fdopendir the stream owns the descriptor and closes it, so ownership is
    // given up here; otherwise it would be closed twice. When fdopendir fails, `fd` still owns it
    // and closes it on return.
    if (dir)
        fd.release();
    return dir;
}

OpenDir listing(const std::string& path)
{
    return listing(UniqueFd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
}

// Accepts a leading minus, unlike parseUnsigned, so callers that need a positive number check the
// range themselves. Empty text, an overflow or leftover characters give nothing.
std::optional<int64_t> parseSigned(std::string_view text)
{
    int64_t value = 0;
    const char* first = text.data();
    const char* last = text.data() + text.size();
    if (first == last)
        return std::nullopt;
    const auto [ptr, ec] = std::from_chars(first, last, value);
    // from_chars stops at the first character it cannot use and still reports success, so "12x" is
    // caught only by comparing `ptr` with the end.
    if (ec != std::errc() || ptr != last)
        return std::nullopt;
    return value;
}

std::optional<double> parseReal(std::string_view text)
{
    double value = 0;
    const char* first = text.data();
    const char* last = text.data() + text.size();
    if (first == last)
        return std::nullopt;
    const auto [ptr, ec] = std::from_chars(first, last, value);
    // from_chars also reads "inf" and "nan" as doubles; the finite check keeps them out of later
    // arithmetic.
    if (ec != std::errc() || ptr != last || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// Reads a small file through a folder descriptor. /proc files report no size, so read to the end.
std::optional<std::string> readAt(int dirFd, const char* leaf, size_t maxBytes = 1 << 20)
{
    // O_NOFOLLOW refuses a symbolic link only in the last part of the path, so "self/status" still
    // works although "self" is itself a link.
    UniqueFd fd(openat(dirFd, leaf, O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd)
        return std::nullopt;
    return FileIO::readAll(fd.get(), maxBytes);
}

// AT_FDCWD makes a relative path start at the working directory; an absolute path ignores the
// descriptor altogether.
std::optional<std::string> readPath(const std::string& path) { return readAt(AT_FDCWD, path.c_str()); }

// Takes the words of one line, the first being "some" or "full", and reads the rest as name=value
// pairs in whatever order they come. One malformed pair rejects the whole line, and avg10 must be
// present; avg60, avg300 and total stay 0 when absent.
std::optional<PressureLine> parsePressureLine(const std::vector<std::string_view>& fields)
{
    PressureLine line;
    bool have10 = false;
    for (size_t i = 1; i < fields.size(); ++i) {
        const size_t eq = fields[i].find('=');
        if (eq == std::string_view::npos)
            return std::nullopt;
        const std::string_view name = fields[i].substr(0, eq);
        const std::string_view value = fields[i].substr(eq + 1);
        // The total is a whole counter and is read as an integer, since a double would lose
        // exactness above 2^53; the averages are fractions.
        if (name == "total") {
            const auto v = parseUnsigned(value);
            if (!v)
                return std::nullopt;
            line.total = *v;
            continue;
        }
        // The value is parsed before its name is looked at, so an unknown name is ignored only if
        // it carries a finite number.
        const auto v = parseReal(value);
        if (!v)
            return std::nullopt;
        if (name == "avg10") {
            line.avg10 = *v;
            have10 = true;
        } else if (name == "avg60") {
            line.avg60 = *v;
        } else if (name == "avg300") {
            line.avg300 = *v;
        }
    }
    if (!have10)
        return std::nullopt;
    return line;
}

}  // namespace

std::optional<uint64_t> parseUnsigned(std::string_view text)
{
    uint64_t value = 0;
    const char* first = text.data();
    const char* last = text.data() + text.size();
    // The emptiness test must come first, because the sign test reads the first character.
    if (first == last || *first == '-' || *first == '+')
        return std::nullopt;
    const auto [ptr, ec] = std::from_chars(first, last, value);
    if (ec != std::errc() || ptr != last)
        return std::nullopt;
    return value;
}

std::optional<uint64_t> multiplied(uint64_t value, uint64_t factor)
{
    uint64_t out = 0;
    // The builtin reports whether the true product fits in `out`; testing the wrapped result
    // afterwards could not tell reliably.
    if (__builtin_mul_overflow(value, factor, &out))
        return std::nullopt;
    return out;
}

MemInfo parseMeminfo(std::string_view text)
{
    // Read every two seconds: the lines are cut up in place, without lists of pieces.
    MemInfo out;
    // Cuts the next word off the front of `rest` and leaves the remainder there. An empty result
    // means no word is left, which the caller uses both for a missing unit and to check that
    // nothing follows it.
    const auto nextWord = [](std::string_view& rest) {
        const size_t start = rest.find_first_not_of(" \t");
        if (start == std::string_view::npos) {
            rest = {};
            return std::string_view();
        }
        const size_t end = rest.find_first_of(" \t", start);
        const std::string_view word = rest.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
        return word;
    };
    while (!text.empty()) {
        const size_t newline = text.find('\n');
        const std::string_view line = text.substr(0, newline);
        // Step past the newline before looking at the line, so that each `continue` below still
        // moves on and the loop ends.
        text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0)
            continue;
        std::string_view rest = line.substr(colon + 1);
        const std::string_view value = nextWord(rest);
        const std::string_view unit = nextWord(rest);
        // A line needs one value, at most one unit and nothing more; the third call to nextWord is
        // what detects extra words.
        if (value.empty() || !nextWord(rest).empty())
            continue;
        const auto number = parseUnsigned(value);
        if (!number)
            continue;
        std::optional<uint64_t> bytes = number;
        if (!unit.empty()) {
            if (unit != "kB")
                continue;
            // "MemTotal: 16 kB" is stored as 16 * 1024 = 16384 under "MemTotal". An overflow
            // leaves `bytes` empty and the line is dropped.
            bytes = multiplied(*number, 1024);
        }
        // If a name appears twice, the later line wins.
        if (bytes)
            out.insert_or_assign(std::string(line.substr(0, colon)), *bytes);
    }
    return out;
}

std::optional<MemInfo> meminfo(const std::string& root)
{
    const auto text = readPath(root + "/meminfo");
    if (!text)
        return std::nullopt;
    return parseMeminfo(*text);
}

// Each line is parsed on its own, so a broken "full" line does not cost the "some" line. Lines
// starting with another word are ignored.
std::optional<Pressure> parsePressure(std::string_view text)
{
    Pressure out;
    for (std::string_view line : lines(text)) {
        const std::vector<std::string_view> fields = words(line);
        if (fields.empty())
            continue;
        if (fields[0] == "some")
            out.some = parsePressureLine(fields);
        else if (fields[0] == "full")
            out.full = parsePressureLine(fields);
    }
    if (!out.some && !out.full)
        return std::nullopt;
    return out;
}

std::optional<uint64_t> parseZramUsed(std::string_view mmStat)
{
    // The newline counts as a separator because a file with exactly three fields would otherwise
    // leave it attached to the third, and parseUnsigned would refuse that.
    const std::vector<std::string_view> fields = words(mmStat, " \t\n");
    if (fields.size() < 3)
        return std::nullopt;
    return parseUnsigned(fields[2]);
}

// A fresh object has no listing yet, so this lists the folder on each call and skips devices it
// cannot read.
uint64_t zramUsed(const std::string& sysBlock) { return ZramDevices(sysBlock).used(); }

// An interval of zero or less becomes 1, which makes used() list the folder at each reading.
ZramDevices::ZramDevices(std::string sysBlock, int relistEvery)
    : m_sysBlock(std::move(sysBlock)), m_relistEvery(std::max(relistEvery, 1))
{
}

bool ZramDevices::list()
{
    m_files.clear();
    m_readings = 0;
    // Set before the folder is opened, so a folder that cannot be opened counts as a listing
    // without devices: used() then answers 0 from the empty list and tries the folder again only
    // after m_relistEvery further readings.
    m_listed = true;
    const OpenDir dir = listing(m_sysBlock);
    if (!dir)
        return false;
    while (const dirent* e = readdir(dir.get())) {
        const std::string_view name = e->d_name;
        if (name.starts_with("zram"))
            m_files.emplace_back(m_sysBlock + "/" + std::string(name) + "/mm_stat");
    }
    return true;
}

// With no files the sum is 0, not nothing. With `skipUnreadable` set the result always holds a
// value, which used() relies on.
std::optional<uint64_t> ZramDevices::sum(bool skipUnreadable)
{
    uint64_t total = 0;
    for (FileIO::KeptFile& file : m_files) {
        const auto text = file.read();
        const auto used = text ? parseZramUsed(*text) : std::nullopt;
        if (!used) {
            if (skipUnreadable)
                continue;
            return std::nullopt;
        }
        // The sum stops at the largest value instead of wrapping. The room left is compared first:
        // with 5 left and 10 to add, the result is the maximum.
        total = (std::numeric_limits<uint64_t>::max() - total < *used) ? std::numeric_limits<uint64_t>::max()
                                                                       : total + *used;
    }
    return total;
}

uint64_t ZramDevices::used()
{
    // A listed device that cannot be read went away (or another took its name): list again.
    if (m_listed && m_readings < m_relistEvery)
        if (const auto total = sum(false)) {
            ++m_readings;
            return *total;
        }
    if (!list())
        return 0;
    ++m_readings;
    // Right after a listing a device may still vanish; skipping it here avoids listing over and
    // over within one call.
    return *sum(true);
}

// If the root cannot be opened, the object is still built and read() gives nothing for any
// process.
StatScanner::StatScanner(const std::string& root, size_t keptFiles)
    : m_root(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)), m_keptFiles(keptFiles)
{
}

// Tries the kept file of this process first, then opens its stat file below the root. A process
// that cannot be opened, read or parsed gives nothing.
std::optional<Stat> StatScanner::read(pid_t pid)
{
    if (const auto it = m_kept.find(pid); it != m_kept.end()) {
        if (const auto text = FileIO::readFromStart(it->second.fd.get(), m_buffer)) {
            // Marked even if parsing then fails: the file could still be read, so it is kept past
            // endRound().
            it->second.read = true;
            return parseStat(*text);
        }
        // Ended; the number may already stand for a newer process.
        m_kept.erase(it);
    }
    if (!m_root)
        return std::nullopt;
    // The longest int has 11 characters; with "/stat" and the closing NUL that makes 17, well
    // within 32.
    char path[32];
    std::snprintf(path, sizeof path, "%d/stat", static_cast<int>(pid));
    UniqueFd fd(openat(m_root.get(), path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd)
        return std::nullopt;
    const auto text = FileIO::readFromStart(fd.get(), m_buffer);
    if (!text)
        return std::nullopt;
    auto stat = parseStat(*text);
    // Once the limit is reached, further processes are opened anew at each read and closed on
    // return; with a limit of 0 that holds for all of them. Room appears when endRound() or a
    // failed read removes an entry.
    if (m_kept.size() < m_keptFiles)
        m_kept.insert_or_assign(pid, Kept {std::move(fd), true});
    return stat;
}

void StatScanner::endRound()
{
    // Erase first, then clear the marks: in the other order each file would look unread and be
    // closed.
    std::erase_if(m_kept, [](const auto& entry) { return !entry.second.read; });
    for (auto& [pid, kept] : m_kept)
        kept.read = false;
}

std::optional<pid_t> parseLastPid(std::string_view loadavg)
{
    const std::vector<std::string_view> f = words(loadavg, " \n");
    // "0.00 0.01 0.05 1/123 4567" splits into five words, with the slash in the fourth; requiring
    // both guards against taking a number from a line of another shape.
    if (f.size() != 5 || f[3].find('/') == std::string_view::npos)
        return std::nullopt;
    const auto n = parseUnsigned(f[4]);
    if (!n || *n > static_cast<uint64_t>(std::numeric_limits<pid_t>::max()))
        return std::nullopt;
    return static_cast<pid_t>(*n);
}

std::vector<pid_t> listPids(const std::string& root)
{
    std::vector<pid_t> pids;
    const OpenDir dir = listing(root);
    if (!dir)
        return pids;
    while (const dirent* e = readdir(dir.get())) {
        // Names such as "self", "meminfo" and ".." are not whole numbers and drop out here, so no
        // list of exceptions is needed.
        const auto n = parseUnsigned(e->d_name);
        if (n && *n > 0 && *n <= static_cast<uint64_t>(std::numeric_limits<pid_t>::max()))
            pids.push_back(static_cast<pid_t>(*n));
    }
    // readdir promises no order.
    std::sort(pids.begin(), pids.end());
    return pids;
}

PidListing::PidListing(const std::string& root, int listEvery)
    : m_root(root), m_listEvery(std::max(listEvery, 1)), m_loadavg(root + "/loadavg", 4096)
{
}

bool PidListing::refresh()
{
    // With m_listEvery at 20, calls 0, 20, 40 and so on are due. The constructor keeps the
    // interval at 1 or more, so the remainder never divides by zero.
    const bool due = m_calls++ % m_listEvery == 0;
    // Read the last number before listing. A process started in between then changes the number
    // seen next time and forces a new listing; read afterwards, its number could be recorded while
    // the list lacks it.
    const auto loadavg = m_loadavg.read();
    const auto lastPid = loadavg ? parseLastPid(*loadavg) : std::nullopt;
    // Without a readable last number nothing shows that the list still holds, so it is built again
    // at each call. The result reports only whether the call was due, not whether the folder was
    // listed.
    if (due || !lastPid || lastPid != m_lastPid) {
        m_pids = listPids(m_root);
        m_lastPid = lastPid;
    }
    return due;
}

std::optional<Stat> parseStat(std::string_view text)
{
    // The command name may hold spaces and parentheses: it runs from the first "(" to the last ")".
    const size_t open = text.find('(');
    const size_t close = text.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open)
        return std::nullopt;
    // Just the process number may stand before the parenthesis; "42 (a) b) S 1 ..." gives 42 and
    // the name "a) b".
    const std::vector<std::string_view> head = words(text.substr(0, open));
    const auto pid = head.size() == 1 ? parseSigned(head[0]) : std::nullopt;
    if (!pid || *pid <= 0 || *pid > std::numeric_limits<pid_t>::max())
        return std::nullopt;
    // Fields from 3 (state) on; the start time is field 22.
    const std::vector<std::string_view> f = words(text.substr(close + 1), " \n");
    // Splitting starts after the name, so f[i] is field i + 3: f[1] is the parent, f[6] the flags,
    // f[11] and f[12] the times, f[19] field 22. Twenty words are therefore the minimum.
    if (f.size() < 20)
        return std::nullopt;
    Stat out;
    out.pid = static_cast<pid_t>(*pid);
    out.comm = std::string(text.substr(open + 1, close - open - 1));
    if (f[0].size() != 1)
        return std::nullopt;
    out.state = f[0][0];
    const auto ppid = parseSigned(f[1]);
    const auto flags = parseUnsigned(f[6]);
    const auto utime = parseUnsigned(f[11]);
    const auto stime = parseUnsigned(f[12]);
    const auto start = parseUnsigned(f[19]);
    // A parent of 0 is accepted, since the first processes have none, while the process's own
    // number must be above 0. The limits are checked before the casts below, which would otherwise
    // cut large values short.
    if (!ppid || *ppid < 0 || *ppid > std::numeric_limits<pid_t>::max() || !flags
        || *flags > std::numeric_limits<unsigned>::max() || !utime || !stime || !start)
        return std::nullopt;
    out.ppid = static_cast<pid_t>(*ppid);
    out.flags = static_cast<unsigned>(*flags);
    out.utime = *utime;
    out.stime = *stime;
    out.startTime = *start;
    return out;
}

// Never fails as a whole: each field stays empty if its line is absent or does not parse, as with
// the memory lines of a kernel thread. Callers must test the fields one by one.
Status parseStatus(std::string_view text)
{
    Status out;
    // Demands exactly a number and "kB", so a size in another unit gives nothing instead of a
    // wrong byte count.
    const auto kilobytes = [](std::string_view rest) -> std::optional<uint64_t> {
        const std::vector<std::string_view> f = words(rest);
        if (f.size() != 2 || f[1] != "kB")
            return std::nullopt;
        const auto n = parseUnsigned(f[0]);
        return n ? multiplied(*n, 1024) : std::nullopt;
    };
    const auto uid = [](std::string_view value) -> std::optional<uid_t> {
        const auto n = parseUnsigned(value);
        if (!n || *n > std::numeric_limits<uid_t>::max())
            return std::nullopt;
        return static_cast<uid_t>(*n);
    };
    for (std::string_view line : lines(text)) {
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        const std::string_view name = line.substr(0, colon);
        const std::string_view rest = line.substr(colon + 1);
        if (name == "Uid") {
            const std::vector<std::string_view> f = words(rest);
            // The line lists the real user first and the effective one second; any further ones
            // are ignored.
            if (f.size() >= 2) {
                out.realUid = uid(f[0]);
                out.effectiveUid = uid(f[1]);
            }
        } else if (name == "RssAnon") {
            out.rssAnon = kilobytes(rest);
        } else if (name == "VmSwap") {
            out.vmSwap = kilobytes(rest);
        } else if (name == "VmRSS") {
            out.vmRss = kilobytes(rest);
        } else if (name == "Cpus_allowed_list") {
            out.allowedProcessors = parseCpuList(rest);
        }
    }
    return out;
}

std::optional<Statm> parseStatm(std::string_view text)
{
    const std::vector<std::string_view> f = words(text, " \n");
    // Only the first three numbers are used, so extra ones do not matter. The values stay in
    // pages; turning them into bytes is left to the caller.
    if (f.size() < 3)
        return std::nullopt;
    const auto size = parseUnsigned(f[0]);
    const auto resident = parseUnsigned(f[1]);
    const auto shared = parseUnsigned(f[2]);
    if (!size || !resident || !shared)
        return std::nullopt;
    return Statm {*size, *resident, *shared};
}

// Does not use words(), which would drop empty arguments: "a", NUL, NUL, "b" must give "a", "" and
// "b".
std::vector<std::string> parseCmdline(std::string_view bytes)
{
    std::vector<std::string> out;
    size_t at = 0;
    while (at < bytes.size()) {
        size_t end = bytes.find('\0', at);
        if (end == std::string_view::npos)
            end = bytes.size();
        out.emplace_back(bytes.substr(at, end - at));
        // Skips the NUL. When the text ends with one, `at` equals the size and the loop stops
        // without an empty last argument; when the last NUL is missing, the rest still counts as
        // an argument.
        at = end + 1;
    }
    return out;
}

std::optional<ProcessDir> ProcessDir::open(pid_t pid, const std::string& root)
{
    if (pid <= 0)
        return std::nullopt;
    const std::string path = root + "/" + std::to_string(pid);
    // The leading "::" is needed, because inside this class plain `open` means the member
    // function.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd)
        return std::nullopt;
    return ProcessDir(pid, std::move(fd));
}

std::optional<std::string> ProcessDir::read(const char* leaf) const { return readAt(m_fd.get(), leaf); }

// The returned descriptor belongs to the caller and may outlive this object. It is empty when the
// file cannot be opened.
UniqueFd ProcessDir::openFile(const char* leaf) const
{
    return UniqueFd(openat(m_fd.get(), leaf, O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
}

std::optional<Stat> ProcessDir::stat() const
{
    const auto text = read("stat");
    return text ? parseStat(*text) : std::nullopt;
}

std::optional<Status> ProcessDir::status() const
{
    const auto text = read("status");
    if (!text)
        return std::nullopt;
    return parseStatus(*text);
}

std::optional<Statm> ProcessDir::statm() const
{
    const auto text = read("statm");
    return text ? parseStatm(*text) : std::nullopt;
}

std::optional<std::string> ProcessDir::exe() const
{
    char buf[4096];
    // readlinkat writes no closing NUL, so the length comes from its result. A result that fills
    // the buffer may have been cut short and is refused, which leaves 4095 bytes as the longest
    // path accepted.
    const ssize_t n = readlinkat(m_fd.get(), "exe", buf, sizeof buf);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buf)
        return std::nullopt;
    std::string path(buf, static_cast<size_t>(n));
    const std::string_view deleted = " (deleted)";
    if (path.size() > deleted.size() && path.ends_with(deleted))
        path.resize(path.size() - deleted.size());
    return path;
}

std::optional<std::vector<std::string>> ProcessDir::cmdline() const
{
    const auto bytes = read("cmdline");
    if (!bytes)
        return std::nullopt;
    return parseCmdline(*bytes);
}

std::vector<pid_t> ProcessDir::threads() const
{
    std::vector<pid_t> out;
    // Opened relative to the held folder, not by a path with the process number, so the threads
    // belong to the same process as the other reads.
    const OpenDir dir = listing(UniqueFd(openat(m_fd.get(), "task", O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW)));
    if (!dir)
        return out;
    while (const dirent* e = readdir(dir.get())) {
        const auto tid = parseUnsigned(e->d_name);
        if (tid && *tid > 0 && *tid <= static_cast<uint64_t>(std::numeric_limits<pid_t>::max()))
            out.push_back(static_cast<pid_t>(*tid));
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::optional<Stat> ProcessDir::threadStat(pid_t tid) const
{
    if (tid <= 0)
        return std::nullopt;
    const std::string leaf = "task/" + std::to_string(tid) + "/stat";
    const auto text = readAt(m_fd.get(), leaf.c_str());
    return text ? parseStat(*text) : std::nullopt;
}

std::optional<uint64_t> ProcessDir::softLimit(std::string_view name) const
{
    const auto text = read("limits");
    return text ? parseSoftLimit(*text, name) : std::nullopt;
}

std::optional<uint64_t> ProcessDir::loginUid() const
{
    const auto text = read("loginuid");
    if (!text)
        return std::nullopt;
    // parseUnsigned refuses leftover characters, so a line end must be trimmed before the number
    // is read.
    std::string_view value = *text;
    while (!value.empty() && (value.back() == '\n' || value.back() == ' '))
        value.remove_suffix(1);
    return parseUnsigned(value);
}

std::optional<std::string> ProcessDir::cgroup() const
{
    const auto text = read("cgroup");
    return text ? parseUnifiedCgroup(*text) : std::nullopt;
}

std::optional<std::string> parseUnifiedCgroup(std::string_view text)
{
    // The rest of the line is taken whole, so a path with spaces survives: "0::/a b" gives "/a b",
    // and a bare "0::" gives an empty string, not nothing.
    for (const std::string_view line : lines(text))
        if (line.starts_with("0::"))
            return std::string(line.substr(3));
    return std::nullopt;
}

std::optional<uint64_t> parseSoftLimit(std::string_view limitsText, std::string_view name)
{
    // "Max nice priority         0                    0                    " : the row's name, then
    // the soft and hard values, each column padded with spaces.
    for (std::string_view line : lines(limitsText)) {
        // The name must be followed by a space, so "Max open file" does not match the row "Max
        // open files". The length test keeps the index within the line.
        if (!line.starts_with(name) || line.size() == name.size() || line[name.size()] != ' ')
            continue;
        const std::vector<std::string_view> f = words(line.substr(name.size()));
        if (f.empty())
            return std::nullopt;
        if (f[0] == "unlimited")
            return std::numeric_limits<uint64_t>::max();
        // The first matching row decides, even if its value does not parse. For "Max open files
        // 1024  4096  files" the first word after the name is the soft value, 1024.
        return parseUnsigned(f[0]);
    }
    return std::nullopt;
}

std::optional<int> parseCpuList(std::string_view list)
{
    const size_t from = list.find_first_not_of(" \t\n");
    if (from == std::string_view::npos)
        return std::nullopt;
    // Trims both ends, since the text comes with a tab in front when taken from a status line, and
    // parseUnsigned accepts no white space.
    list = list.substr(from, list.find_last_not_of(" \t\n") + 1 - from);
    // Far above any kernel's processor numbers, and low enough that the count fits.
    constexpr uint64_t kMaxProcessor = 1u << 20;
    int count = 0;
    std::optional<uint64_t> previous;
    size_t at = 0;
    while (true) {
        size_t comma = list.find(',', at);
        if (comma == std::string_view::npos)
            comma = list.size();
        const std::string_view range = list.substr(at, comma - at);
        const size_t dash = range.find('-');
        const auto first = parseUnsigned(range.substr(0, dash));
        // A single number counts as a range from itself to itself. An empty piece, as after a
        // trailing comma, fails in parseUnsigned and rejects the list.
        const auto last = dash == std::string_view::npos ? first : parseUnsigned(range.substr(dash + 1));
        // Each range must start above the end of the one before, so no processor is counted twice
        // and the total stays at or below kMaxProcessor + 1, which fits an int.
        if (!first || !last || *last < *first || *last > kMaxProcessor || (previous && *first <= *previous))
            return std::nullopt;
        // Both ends count: "0-3,6,8-11" adds 4, 1 and 4 for a result of 9.
        count += static_cast<int>(*last - *first + 1);
        previous = last;
        if (comma == list.size())
            break;
        at = comma + 1;
    }
    return count;
}

int allowedProcessors(const std::string& root)
{
    if (const auto text = readPath(root + "/self/status")) {
        if (const auto n = parseStatus(*text).allowedProcessors)
            return *n;
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    // The set has a fixed size, and the call fails if the kernel's mask does not fit; the count of
    // online processors then answers instead.
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return CPU_COUNT(&set);
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf gives -1 on failure; falling back to 1 lets callers divide by the result or size a
    // pool with it.
    return n > 0 ? static_cast<int>(n) : 1;
}

std::optional<uint64_t> openFilesLimit(const std::string& root)
{
    if (const auto text = readPath(root + "/self/limits")) {
        if (const auto soft = parseSoftLimit(*text, "Max open files"))
            return soft;
    }
    rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return std::nullopt;
    // Mapped to the same value that parseSoftLimit gives for "unlimited", so callers need not know
    // which source answered.
    if (limit.rlim_cur == RLIM_INFINITY)
        return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(limit.rlim_cur);
}

size_t keptFileBudget()
{
    const std::optional<uint64_t> limit = openFilesLimit();
    if (!limit)
        return 128;
    // A limit of 1024 gives 128, and from 16384 up the cap of 2048 applies, also for an unlimited
    // one. A limit below 8 gives 0, with which StatScanner keeps no files open.
    return static_cast<size_t>(std::min<uint64_t>(*limit / 8, 2048));
}

// The folder is closed again on return, so two such calls with the same number may reach different
// processes. Values that must belong together should be read through one ProcessDir.
std::optional<Stat> stat(pid_t pid, const std::string& root)
{
    const auto dir = ProcessDir::open(pid, root);
    return dir ? dir->stat() : std::nullopt;
}

// Nothing means that the folder or file could not be read; a returned Status may still have empty
// fields.
std::optional<Status> status(pid_t pid, const std::string& root)
{
    const auto dir = ProcessDir::open(pid, root);
    return dir ? dir->status() : std::nullopt;
}

std::optional<std::string> exe(pid_t pid, const std::string& root)
{
    const auto dir = ProcessDir::open(pid, root);
    return dir ? dir->exe() : std::nullopt;
}

std::optional<std::vector<std::string>> cmdline(pid_t pid, const std::string& root)
{
    const auto dir = ProcessDir::open(pid, root);
    return dir ? dir->cmdline() : std::nullopt;
}

}  // namespace ProcFs
