#include "memory/ProcessMemory.h"

#include "text/Localization.h"
#include "platform/EssentialProcesses.h"
#include "platform/PathText.h"
#include "platform/ProcFs.h"
#include "platform/SystemFacts.h"
#include "platform/Text.h"
#include "removal/Protection.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <mutex>
#include <unistd.h>
#include <unordered_map>

namespace ProcessMemory {

namespace {

// A decimal 32-bit integer with an optional sign.
std::optional<int32_t> parsePid(std::string_view word)
{
    if (!word.empty() && word.front() == '+')
        word.remove_prefix(1);
    int32_t value = 0;
    const auto [ptr, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (word.empty() || ec != std::errc() || ptr != word.data() + word.size())
        return std::nullopt;
    return value;
}

// A decimal number in the C convention, an optional sign, nothing left over.
std::optional<double> parseDecimal(std::string_view word)
{
    if (!word.empty() && word.front() == '+')
        word.remove_prefix(1);
    if (word.empty() || word.front() == '+')
        return std::nullopt;
    double value = 0;
    const auto [ptr, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (ec != std::errc() || ptr != word.data() + word.size())
        return std::nullopt;
    return value;
}

const std::string kOwnText = "É o próprio Tidelark. Para fechá-lo, use o menu Tidelark > Encerrar Tidelark.";
const std::string kEssentialText =
    "Faz parte do macOS e mantém a tela, o Dock ou a sua sessão funcionando. Encerrar pode travar a tela ou fechar "
    "tudo o que está aberto.";
const std::string kSystemText =
    "É um processo do sistema. O macOS não deixa outros apps encerrá-lo e, se ele parasse, o próprio macOS o abriria "
    "de novo. A memória dele volta sozinha quando não é mais necessária.";

// The fan service's program, as built and as installed.
bool isFanService(const std::optional<std::string>& executable)
{
    if (!executable)
        return false;
    const std::string name = PathText::lastComponent(*executable);
    return name == "tidelark-fan-helper" || name == "com.velmorcade.tidelark.fanhelper";
}

}  // namespace

std::map<int32_t, uint64_t> parseTop(std::string_view text)
{
    std::map<int32_t, uint64_t> out;
    bool header = false;
    for (std::string_view line : Text::words(text, '\n')) {
        const std::vector<std::string_view> words = Text::words(line, ' ');
        if (words.size() < 2)
            continue;
        if (!header) {
            header = words[0] == "PID";
            continue;
        }
        const auto pid = parsePid(words[0]);
        if (!pid)
            continue;
        std::string_view value = words[1];
        while (!value.empty() && (value.back() == '+' || value.back() == '-'))
            value.remove_suffix(1);
        if (value.empty())
            continue;
        const char unit = value.back();
        value.remove_suffix(1);
        const auto number = parseDecimal(value);
        if (!number)
            continue;
        double multiplier = 0;
        switch (unit) {
        case 'B': multiplier = 1; break;
        case 'K': multiplier = 1024; break;
        case 'M': multiplier = 1048576; break;
        case 'G': multiplier = 1073741824; break;
        default: continue;
        }
        const double bytes = *number * multiplier;
        // 2^64 itself is not a count; 18446744073709551616.0 is exactly 2^64.
        if (!std::isfinite(bytes) || bytes < 0 || bytes >= 18446744073709551616.0)
            continue;
        out.insert_or_assign(*pid, static_cast<uint64_t>(bytes));
    }
    return out;
}

std::map<int32_t, uint64_t> parseResidentSizes(std::string_view text)
{
    std::map<int32_t, uint64_t> out;
    for (std::string_view line : Text::words(text, '\n')) {
        const std::vector<std::string_view> words = Text::words(line, ' ');
        if (words.size() < 2)
            continue;
        const auto pid = parsePid(words[0]);
        std::string_view kb = words[1];
        if (!kb.empty() && kb.front() == '+')
            kb.remove_prefix(1);
        const auto kilobytes = ProcFs::parseUnsigned(kb);
        if (!pid || !kilobytes)
            continue;
        if (const auto bytes = ProcFs::multiplied(*kilobytes, 1024))
            out.insert_or_assign(*pid, *bytes);
    }
    return out;
}

std::optional<std::string> outermostApp(const std::string& path)
{
    const size_t at = path.find(".app/");
    if (at != std::string::npos)
        return path.substr(0, at) + ".app";
    if (path.ends_with(".app"))
        return path;
    return std::nullopt;
}

std::string displayName(const std::string& appPath)
{
    static std::mutex lock;
    static std::unordered_map<std::string, std::string> cache;
    std::lock_guard guard(lock);
    if (const auto it = cache.find(appPath); it != cache.end())
        return it->second;
    // The file manager's name of a bundle is its file name; ".app" goes wherever it stands.
    std::string name = PathText::lastComponent(appPath);
    for (size_t at; (at = name.find(".app")) != std::string::npos;)
        name.erase(at, 4);
    cache.emplace(appPath, name);
    return name;
}

const std::set<std::string, std::less<>>& essential()
{
    static const std::set<std::string, std::less<>> names {"loginwindow", "launchd",       "WindowServer", "kernel_task",
                                                           "Dock",        "SystemUIServer", "ControlCenter", "coreaudiod",
                                                           "cfprefsd",    "distnoted"};
    return names;
}

std::vector<Sample> sample(const std::string& procRoot) { return Sampler(procRoot).sample(); }

namespace {

struct Footprint {
    uint64_t bytes = 0;  // 0: none of its own (a kernel thread, a zombie)
    bool estimated = false;
};

// From statm without swap in use, else from status (see Sampler::sample). Nothing when it does not parse.
std::optional<Footprint> footprintOf(std::string_view text, bool swapInUse, uint64_t pageSize)
{
    Footprint f;
    if (!swapInUse) {
        const auto statm = ProcFs::parseStatm(text);
        if (!statm)
            return std::nullopt;
        if (statm->resident > statm->shared)
            f.bytes = ProcFs::multiplied(statm->resident - statm->shared, pageSize).value_or(0);
        return f;
    }
    const ProcFs::Status status = ProcFs::parseStatus(text);
    if (status.rssAnon) {
        const uint64_t swap = status.vmSwap.value_or(0);
        f.bytes = std::numeric_limits<uint64_t>::max() - *status.rssAnon < swap ? std::numeric_limits<uint64_t>::max()
                                                                                : *status.rssAnon + swap;
    } else if (status.vmRss) {
        f.bytes = *status.vmRss;
        f.estimated = true;
    }
    return f;
}

}  // namespace

Sampler::Sampler(std::string procRoot, size_t keptFiles, int checkEvery)
    : m_root(std::move(procRoot)),
      m_keptFiles(keptFiles),
      m_pageSize(SystemFacts::pageSize()),
      m_meminfo(m_root + "/meminfo"),
      m_listing(m_root, checkEvery)
{
}

void Sampler::forget(Tracked& t)
{
    m_open -= (t.memory ? 1 : 0) + (t.stat ? 1 : 0);
    t.memory.reset();
    t.stat.reset();
}

std::vector<Sample> Sampler::sample()
{
    // Without swap in use no process has any swapped out, and the anonymous memory comes from the
    // short statm file instead of the status file, which is several times costlier for the kernel to
    // write. Unknown swap counts as in use.
    const auto text = m_meminfo.read();
    const auto info = text ? std::optional(ProcFs::parseMeminfo(*text)) : std::nullopt;
    const auto swapTotal = info ? info->find("SwapTotal") : ProcFs::MemInfo::const_iterator {};
    const auto swapFree = info ? info->find("SwapFree") : ProcFs::MemInfo::const_iterator {};
    const bool swapInUse = !info || swapTotal == info->end() || swapFree == info->end()
        || swapTotal->second > swapFree->second;
    if (swapInUse != m_swapInUse) {
        // The files held are the other kind now.
        for (auto& [pid, t] : m_tracked)
            forget(t);
        m_tracked.clear();
        m_swapInUse = swapInUse;
    }

    const bool checkNow = m_listing.refresh();
    std::unordered_map<pid_t, Tracked> now;
    now.reserve(m_tracked.size() + 16);
    std::vector<Sample> out;
    std::vector<pid_t> listed;
    listed.reserve(m_listing.pids().size());
    for (const pid_t pid : m_listing.pids()) {
        std::optional<Sample> s;
        bool lookAgain = true;
        bool exists = true;
        if (const auto it = m_tracked.find(pid); it != m_tracked.end()) {
            lookAgain = false;
            if (!it->second.kernelThread || checkNow)
                s = sampleTracked(it->second, lookAgain);
            if (lookAgain)
                forget(it->second);
            else
                now.emplace(pid, std::move(it->second));
        }
        if (lookAgain)
            s = sampleNew(pid, now, exists);
        if (exists)
            listed.push_back(pid);
        if (s)
            out.push_back(std::move(*s));
    }
    m_listing.pids() = std::move(listed);
    // The processes that ended close their files here.
    for (auto& [pid, t] : m_tracked)
        forget(t);
    m_tracked = std::move(now);
    return out;
}

std::optional<Sample> Sampler::sampleTracked(Tracked& t, bool& lookAgain)
{
    // A read fails once the process has ended, even when its number already belongs to another.
    const auto memoryText = FileIO::readFromStart(t.memory.get(), m_buffer);
    if (!memoryText) {
        lookAgain = true;
        return std::nullopt;
    }
    const auto footprint = footprintOf(*memoryText, m_swapInUse, m_pageSize);
    if (!footprint || footprint->bytes == 0)
        return std::nullopt;
    if (!t.stat || t.kernelThread) {
        lookAgain = true;
        return std::nullopt;
    }
    // An exec gives the process another address space, and a number given to another process is
    // another process's memory: either changes the memory file. While it reads as before (an idle
    // process), the stat file is not read; most processes of a desktop are idle at any time.
    const size_t memorySeen = std::hash<std::string_view> {}(*memoryText);
    if (memorySeen == t.memorySeen)
        return sampleOf(t, footprint->bytes, footprint->estimated);
    const auto statText = FileIO::readFromStart(t.stat.get(), m_buffer);
    if (!statText) {
        lookAgain = true;
        return std::nullopt;
    }
    const auto stat = ProcFs::parseStat(*statText);
    if (!stat || stat->isKernelThread())
        return std::nullopt;
    if (stat->startTime != t.startTime) {
        lookAgain = true;
        return std::nullopt;
    }
    t.memorySeen = memorySeen;
    // The executable changes only by an exec, which keeps the pid and start time but gives the process
    // the new program's short name: read again only then.
    if (stat->comm != t.command) {
        t.command = stat->comm;
        t.executable = ProcFs::exe(t.pid, m_root);
    }
    return sampleOf(t, footprint->bytes, footprint->estimated);
}

Sample Sampler::sampleOf(const Tracked& t, uint64_t bytes, bool estimated)
{
    Sample s;
    s.id = {t.pid, t.startTime};
    s.bytes = bytes;
    s.estimated = estimated;
    s.executable = t.executable;
    s.command = t.command;
    return s;
}

std::optional<Sample> Sampler::sampleNew(pid_t pid, std::unordered_map<pid_t, Tracked>& now, bool& exists)
{
    // One open folder for every read of the process, so the reads describe the same process.
    const auto dir = ProcFs::ProcessDir::open(pid, m_root);
    if (!dir) {
        exists = false;
        return std::nullopt;
    }
    Tracked t;
    t.pid = pid;
    t.memory = dir->openFile(m_swapInUse ? "status" : "statm");
    const auto memoryText = t.memory ? FileIO::readFromStart(t.memory.get(), m_buffer) : std::nullopt;
    const auto footprint = memoryText ? footprintOf(*memoryText, m_swapInUse, m_pageSize) : std::nullopt;
    if (!footprint)
        return std::nullopt;
    const size_t memorySeen = std::hash<std::string_view> {}(*memoryText);  // before the buffer is read into again
    const auto keep = [&](Tracked&& kept) {
        const size_t files = (kept.memory ? 1 : 0) + (kept.stat ? 1 : 0);
        if (m_open + files > m_keptFiles)
            return;
        m_open += files;
        now.insert_or_assign(pid, std::move(kept));
    };
    // Kernel threads have no memory of their own: only the memory file is held, to know when one ended.
    // Of another process without a footprint (one that is ending) the memory file is read again at each
    // sample, and the rest once it has one.
    UniqueFd statFile = dir->openFile("stat");
    const auto statText = statFile ? FileIO::readFromStart(statFile.get(), m_buffer) : std::nullopt;
    const auto stat = statText ? ProcFs::parseStat(*statText) : std::nullopt;
    if (stat && stat->isKernelThread()) {
        t.kernelThread = true;
        keep(std::move(t));
        return std::nullopt;
    }
    if (!stat || footprint->bytes == 0) {
        keep(std::move(t));
        return std::nullopt;
    }
    t.stat = std::move(statFile);
    t.memorySeen = memorySeen;
    t.startTime = stat->startTime;
    t.command = stat->comm;
    t.executable = dir->exe();
    Sample s = sampleOf(t, footprint->bytes, footprint->estimated);
    keep(std::move(t));
    return s;
}

std::vector<MemoryConsumer> group(const std::vector<Sample>& samples, bool groupByApp)
{
    std::vector<MemoryConsumer> rows;
    std::unordered_map<std::string, size_t> byKey;
    for (const Sample& s : samples) {
        if (s.id.pid <= 0)
            continue;
        const std::optional<std::string> bundle = s.executable ? outermostApp(*s.executable) : std::nullopt;
        std::string key;
        if (groupByApp && bundle)
            key = *bundle;
        else
            key = "pid:" + std::to_string(s.id.pid);
        auto it = byKey.find(key);
        if (it == byKey.end()) {
            if (groupByApp && bundle) {
                rows.emplace_back(key, displayName(*bundle), *bundle, true);
            } else {
                std::string name;
                if (s.executable && !PathText::lastComponent(*s.executable).empty())
                    name = PathText::lastComponent(*s.executable);
                else if (!s.command.empty())
                    name = s.command;
                else
                    name = "Processo " + std::to_string(s.id.pid);
                rows.emplace_back(key, name, bundle ? bundle : s.executable, false);
            }
            it = byKey.emplace(key, rows.size() - 1).first;
        }
        MemoryConsumer& row = rows[it->second];
        row.bytes = std::numeric_limits<uint64_t>::max() - row.bytes < s.bytes ? std::numeric_limits<uint64_t>::max()
                                                                              : row.bytes + s.bytes;
        row.pids.push_back(s.id.pid);
        row.processes.push_back(s.id);
        row.estimated = row.estimated || s.estimated;
    }
    std::stable_sort(rows.begin(), rows.end(),
                     [](const MemoryConsumer& a, const MemoryConsumer& b) { return a.bytes > b.bytes; });
    return rows;
}

std::vector<MemoryConsumer> consumers(bool groupByApp) { return group(sample(), groupByApp); }

std::vector<MemoryConsumer> consumers(Sampler& sampler, bool groupByApp)
{
    return group(sampler.sample(), groupByApp);
}

Access accessOf(const RunningApps::ProcessID& id, const std::string& procRoot)
{
    // PID 1 is the system's own process manager; kill(-1) and kill(0) would reach many processes.
    if (id.pid <= 1)
        return Access::denied;
    const auto dir = ProcFs::ProcessDir::open(id.pid, procRoot);
    if (!dir)
        return Access::gone;
    const auto stat = dir->stat();
    if (!stat || stat->startTime != id.startTime)
        return Access::gone;
    if (stat->isKernelThread() || stat->pid == 2 || stat->ppid == 2)
        return Access::denied;
    const auto status = dir->status();
    if (!status)
        return Access::gone;
    // Running as root the kernel would let us signal anything: the permission test is ours instead, so
    // other users' processes stay out of reach as they would for an ordinary user.
    if (!status->realUid || *status->realUid != SystemFacts::realUserId())
        return Access::denied;
    if (isFanService(dir->exe()))
        return Access::denied;
    return Access::allowed;
}

Role roleOf(const RunningApps::ProcessID& id) { return roleOf(id, ProcFs::kRoot, getuid(), getpid()); }

Role roleOf(const RunningApps::ProcessID& id, const std::string& procRoot, uid_t ownUid, pid_t ownPid)
{
    const auto dir = ProcFs::ProcessDir::open(id.pid, procRoot);
    if (!dir)
        return Role::ordinary;
    const auto stat = dir->stat();
    if (!stat || stat->startTime != id.startTime)
        return Role::ordinary;
    if (EssentialProcesses::isEssential(EssentialProcesses::identityOf(*dir)))
        return Role::essential;
    const auto status = dir->status();
    if (status && status->realUid && ownUid == 0) {
        const auto self = ProcFs::ProcessDir::open(ownPid, procRoot);
        const auto selfLogin = self ? EssentialProcesses::loginOf(*self) : EssentialProcesses::Login::unknown;
        if (EssentialProcesses::isSystemDaemon(*status->realUid, EssentialProcesses::loginOf(*dir), selfLogin))
            return Role::systemDaemon;
    }
    return Role::ordinary;
}

std::optional<RunningApps::App> runningApp(const MemoryConsumer& consumer)
{
    for (const RunningApps::ProcessID& id : consumer.processes) {
        auto app = RunningApps::app(id);
        // A background-only bundle is no application to the user.
        if (!app || app->backgroundOnly)
            continue;
        if (consumer.path && app->bundlePath == *consumer.path)
            return app;
    }
    return std::nullopt;
}

QuitContext systemContext()
{
    QuitContext c;
    c.ownPid = getpid();
    c.ownBundleID = Protection::ownBundleID();
    c.runningApp = [](const MemoryConsumer& consumer) { return runningApp(consumer); };
    c.access = [](const RunningApps::ProcessID& id) { return accessOf(id); };
    c.role = [](const RunningApps::ProcessID& id) { return roleOf(id); };
    return c;
}

std::optional<std::string> whyCannotQuit(const MemoryConsumer& consumer, const QuitContext& context)
{
    if (std::find(consumer.pids.begin(), consumer.pids.end(), context.ownPid) != consumer.pids.end())
        return L(kOwnText);
    const auto app = context.runningApp ? context.runningApp(consumer) : std::nullopt;
    if (app && app->bundleIdentifier == context.ownBundleID)
        return L(kOwnText);
    if (app)
        return std::nullopt;
    if (essential().contains(consumer.name))
        return L(kEssentialText);
    // The desktop session's own processes, whatever the row is named after.
    for (const RunningApps::ProcessID& id : consumer.processes)
        if (context.role && context.role(id) == Role::essential)
            return L(kEssentialText);
    for (const RunningApps::ProcessID& id : consumer.processes) {
        Access access = context.access ? context.access(id) : Access::denied;
        // Root may signal a system daemon, but it is the system's as much as another user's process is.
        if (access == Access::allowed && context.role && context.role(id) == Role::systemDaemon)
            access = Access::denied;
        // A process that already ended counts as quittable: the refresh shows it gone.
        if (access != Access::denied)
            return std::nullopt;
    }
    return L(kSystemText);
}

std::optional<std::string> whyCannotQuit(const MemoryConsumer& consumer)
{
    return whyCannotQuit(consumer, systemContext());
}

int signal(const std::vector<RunningApps::ProcessID>& processes, int signo)
{
    int sent = 0;
    for (const RunningApps::ProcessID& id : processes) {
        if (id.pid <= 0 || accessOf(id) != Access::allowed)
            continue;
        // The handle checks the start time again once the pidfd pins the process.
        if (const auto handle = RunningApps::Handle::open(id); handle && handle->signal(signo))
            ++sent;
    }
    return sent;
}

}  // namespace ProcessMemory
