#include "platform/RunningApps.h"

#include "platform/FileIO.h"
#include "platform/OpenDir.h"
#include "platform/PathText.h"
#include "platform/Plist.h"
#include "platform/ProcFs.h"
#include "platform/Unicode.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <map>
#include <poll.h>
#include <sys/syscall.h>
#include <thread>
#include <unordered_set>
#include <unistd.h>

namespace RunningApps {

namespace {

// Through syscall(): the C library's header of this Debian release lacks C linkage for these.
int pidfdOpen(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

int pidfdSendSignal(int fd, int signo) { return static_cast<int>(syscall(SYS_pidfd_send_signal, fd, signo, nullptr, 0)); }

std::string procPath(pid_t pid, const char* leaf) { return "/proc/" + std::to_string(pid) + "/" + leaf; }

// The real user id of a process (first number of the "Uid:" line).
std::optional<uid_t> ownerOf(pid_t pid)
{
    auto status = FileIO::readFile(procPath(pid, "status"), 1 << 16);
    if (!status)
        return std::nullopt;
    const size_t at = status->find("\nUid:");
    if (at == std::string::npos)
        return std::nullopt;
    char* end = nullptr;
    const unsigned long uid = std::strtoul(status->c_str() + at + 5, &end, 10);
    if (end == status->c_str() + at + 5)
        return std::nullopt;
    return static_cast<uid_t>(uid);
}

std::optional<std::string> executableOf(pid_t pid)
{
    char buf[PATH_MAX];
    const ssize_t n = readlink(procPath(pid, "exe").c_str(), buf, sizeof buf - 1);
    if (n <= 0)
        return std::nullopt;
    std::string exe(buf, static_cast<size_t>(n));
    // An executable replaced or removed while running keeps its old path with this mark.
    const std::string deleted = " (deleted)";
    if (exe.size() > deleted.size() && exe.compare(exe.size() - deleted.size(), deleted.size(), deleted) == 0)
        exe.resize(exe.size() - deleted.size());
    return exe;
}

struct BundleInfo {
    std::optional<std::string> identifier;
    bool uiElement = false;
    bool backgroundOnly = false;
};

// Launch Services reads these flags as booleans, or as the strings "1"/"YES"/"true".
bool flag(const PlistValue& info, const char* key)
{
    const PlistValue* v = info.get(key);
    if (!v)
        return false;
    if (auto b = v->asBool())
        return *b;
    if (auto i = v->asInteger())
        return *i != 0;
    if (auto s = v->asString()) {
        const std::string l = Unicode::lowercased(*s);
        return l == "1" || l == "yes" || l == "true";
    }
    return false;
}

BundleInfo readBundle(const std::string& bundle)
{
    BundleInfo out;
    auto info = Plist::readFile(PathText::appending(bundle, "Contents/Info.plist"), 8 * 1024 * 1024);
    if (!info || !info->isDictionary())
        return out;
    out.identifier = info->string("CFBundleIdentifier");
    out.uiElement = flag(*info, "LSUIElement");
    out.backgroundOnly = flag(*info, "LSBackgroundOnly");
    return out;
}

}  // namespace

pid_t ownPid() { return getpid(); }

std::optional<uint64_t> startTime(pid_t pid)
{
    auto stat = FileIO::readFile(procPath(pid, "stat"), 1 << 16);
    if (!stat)
        return std::nullopt;
    // The command name may hold spaces and parentheses: count fields after the last ")".
    size_t at = stat->rfind(')');
    if (at == std::string::npos)
        return std::nullopt;
    ++at;
    // Fields 3..22 follow; the start time is the 20th of them.
    for (int field = 0; field < 19; ++field) {
        at = stat->find(' ', at + 1);
        if (at == std::string::npos)
            return std::nullopt;
    }
    char* end = nullptr;
    const unsigned long long value = std::strtoull(stat->c_str() + at + 1, &end, 10);
    if (end == stat->c_str() + at + 1)
        return std::nullopt;
    return value;
}

std::optional<std::string> innermostBundle(const std::string& executable)
{
    const std::vector<std::string> parts = PathText::components(executable);
    // parts[i] is X.app, followed by Contents and MacOS, with the executable somewhere below.
    for (size_t i = parts.size(); i-- > 0;) {
        if (i + 3 >= parts.size() || parts[i + 1] != "Contents" || parts[i + 2] != "MacOS")
            continue;
        if (Unicode::lowercased(PathText::extension(parts[i])) != "app")
            continue;
        std::string bundle;
        for (size_t k = 0; k <= i; ++k)
            bundle = k == 0 ? parts[0] : PathText::appending(bundle, parts[k]);
        return bundle;
    }
    return std::nullopt;
}

namespace {

using Bundles = std::map<std::string, BundleInfo>;

// The application a process with that executable is, when it runs from a bundle as this user.
std::optional<App> appOf(pid_t pid, const std::string& exe, uid_t me, Bundles& bundles)
{
    auto bundle = innermostBundle(exe);
    if (!bundle || ownerOf(pid) != me)
        return std::nullopt;
    auto start = startTime(pid);
    if (!start)
        return std::nullopt;
    auto it = bundles.find(*bundle);
    if (it == bundles.end())
        it = bundles.emplace(*bundle, readBundle(*bundle)).first;
    App app;
    app.process = {pid, *start};
    app.executable = exe;
    app.bundlePath = *bundle;
    app.bundleIdentifier = it->second.identifier;
    app.uiElement = it->second.uiElement;
    app.backgroundOnly = it->second.backgroundOnly;
    return app;
}

}  // namespace

std::vector<App> list()
{
    std::vector<App> out;
    const uid_t me = getuid();
    Bundles bundles;
    for (pid_t pid : ProcFs::listPids()) {
        // The executable's link first: it is the cheapest read, and few processes run from inside a
        // bundle, so the status file (costly for the kernel to write) is read for those few only.
        if (auto exe = executableOf(pid))
            if (auto app = appOf(pid, *exe, me, bundles))
                out.push_back(std::move(*app));
    }
    return out;
}

Lister::Lister(int checkEvery, int settleAfter)
    : m_listing(ProcFs::kRoot, checkEvery), m_settleAfter(std::max(settleAfter, 1))
{
}

std::vector<App> Lister::list()
{
    const bool checkNow = m_listing.refresh();
    const int now = m_lists++;
    const std::optional<pid_t> lastPid = m_listing.lastPid();
    // Whether the kernel gave that number out since the last list (it counts up and starts again from
    // the bottom): a process known by it may be another one now.
    const auto givenSince = [&](pid_t pid) {
        if (!lastPid || !m_lastPid)
            return true;
        if (*lastPid == *m_lastPid)
            return false;
        return *m_lastPid < *lastPid ? pid > *m_lastPid && pid <= *lastPid : pid > *m_lastPid || pid <= *lastPid;
    };
    std::vector<App> out;
    const uid_t me = getuid();
    Bundles bundles;
    std::vector<pid_t> listed;
    listed.reserve(m_listing.pids().size());
    std::unordered_set<pid_t> kernelThreads;
    std::unordered_map<pid_t, Seen> seen;
    seen.reserve(m_listing.pids().size());
    for (const pid_t pid : m_listing.pids()) {
        const bool renumbered = givenSince(pid);
        if (m_kernelThreads.contains(pid) && !checkNow && !renumbered) {
            listed.push_back(pid);
            kernelThreads.insert(pid);
            continue;
        }
        const auto known = m_seen.find(pid);
        Seen look = known == m_seen.end() || renumbered ? Seen {now, false} : known->second;
        if (!look.app && now - look.since >= m_settleAfter && !checkNow) {
            listed.push_back(pid);
            seen.emplace(pid, look);
            continue;
        }
        errno = 0;
        if (auto exe = executableOf(pid)) {
            listed.push_back(pid);
            auto app = appOf(pid, *exe, me, bundles);
            look.app = app.has_value();
            seen.emplace(pid, look);
            if (app)
                out.push_back(std::move(*app));
            continue;
        }
        // Another user's process stays listed; without an executable it is a kernel thread, a process
        // that is ending, or gone.
        if (errno == EACCES) {
            listed.push_back(pid);
            seen.emplace(pid, Seen {look.since, false});
            continue;
        }
        const auto stat = ProcFs::stat(pid);
        if (!stat)
            continue;
        listed.push_back(pid);
        if (stat->isKernelThread())
            kernelThreads.insert(pid);
        else
            seen.emplace(pid, Seen {look.since, false});
    }
    m_listing.pids() = std::move(listed);
    m_kernelThreads = std::move(kernelThreads);
    m_seen = std::move(seen);
    m_lastPid = lastPid;
    return out;
}

std::optional<App> app(const ProcessID& id)
{
    if (id.pid <= 0 || ownerOf(id.pid) != getuid())
        return std::nullopt;
    auto exe = executableOf(id.pid);
    if (!exe)
        return std::nullopt;
    auto bundle = innermostBundle(*exe);
    if (!bundle || startTime(id.pid) != id.startTime)
        return std::nullopt;
    const BundleInfo info = readBundle(*bundle);
    App out;
    out.process = id;
    out.executable = *exe;
    out.bundlePath = *bundle;
    out.bundleIdentifier = info.identifier;
    out.uiElement = info.uiElement;
    out.backgroundOnly = info.backgroundOnly;
    return out;
}

std::vector<App> withBundleIdentifier(const std::string& bundleID)
{
    std::vector<App> out;
    for (App& app : list())
        if (app.bundleIdentifier == bundleID && app.process.pid != getpid())
            out.push_back(std::move(app));
    return out;
}

std::optional<Handle> Handle::open(const ProcessID& id)
{
    if (id.pid <= 0 || id.pid == getpid())
        return std::nullopt;
    UniqueFd fd(pidfdOpen(id.pid));
    if (!fd)
        return std::nullopt;
    // Checked after the pidfd is held: from now on the pid cannot name another process for us.
    if (startTime(id.pid) != id.startTime || ownerOf(id.pid) != getuid())
        return std::nullopt;
    return Handle(id, std::move(fd));
}

bool Handle::signal(int signo) const { return m_fd && pidfdSendSignal(m_fd.get(), signo) == 0; }

bool Handle::isAlive() const
{
    if (!m_fd)
        return false;
    pollfd p {m_fd.get(), POLLIN, 0};
    // A pidfd becomes readable when its process has ended.
    return poll(&p, 1, 0) == 0;
}

bool waitForExit(const std::vector<Handle>& handles, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        const bool anyAlive = std::any_of(handles.begin(), handles.end(), [](const Handle& h) { return h.isAlive(); });
        if (!anyAlive)
            return true;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return false;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(std::chrono::milliseconds(200),
                                                                                   deadline - now));
    }
}

}  // namespace RunningApps
