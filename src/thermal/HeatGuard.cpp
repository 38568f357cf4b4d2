#include "thermal/HeatGuard.h"

#include "text/Localization.h"
#include "platform/Accounts.h"
#include "platform/EndingSignals.h"
#include "platform/CpuTimes.h"
#include "platform/EssentialProcesses.h"
#include "platform/HoldRecord.h"
#include "platform/PathText.h"
#include "platform/ProcFs.h"
#include "platform/SystemFacts.h"
#include "platform/SerialQueue.h"
#include "platform/Text.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace {

// A whole floating-point number in the POSIX form; infinities and NaN are no CPU share.
std::optional<double> parseReal(std::string_view text)
{
    if (text.size() > 1 && text[0] == '+' && text[1] != '-' && text[1] != '+')
        text.remove_prefix(1);
    double value = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || ptr != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<int32_t> parsePid(std::string_view text)
{
    if (text.size() > 1 && text[0] == '+' && text[1] != '-' && text[1] != '+')
        text.remove_prefix(1);
    int32_t value = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
    if (text.empty() || ec != std::errc() || ptr != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::string_view lastComponent(std::string_view command)
{
    const size_t slash = command.rfind('/');
    return slash == std::string_view::npos ? command : command.substr(slash + 1);
}

// The fan service's program, as built and as installed: it runs as root, but a user running the
// application as root must not be offered to slow it down.
bool isFanService(std::string_view executableName)
{
    return executableName == "tidelark-fan-helper" || executableName == "com.velmorcade.tidelark.fanhelper";
}

// Friendly names of busy system processes; the labels are keys of the English table.
const std::map<std::string, const char*, std::less<>>& apelidos()
{
    static const std::map<std::string, const char*, std::less<>> table {
        {"mediaanalysisd", "Fotos (análise das imagens)"},
        {"photoanalysisd", "Fotos (análise das imagens)"},
        {"photolibraryd", "Fotos"},
        {"backupd", "Time Machine"},
        {"mds", "Spotlight"},
        {"mds_stores", "Spotlight"},
        {"mdworker", "Spotlight"},
        {"cloudd", "iCloud"},
        {"bird", "iCloud Drive"},
        {"fileproviderd", "iCloud Drive"},
        {"corespotlightd", "Spotlight"},
        {"syspolicyd", "Segurança do macOS"},
        {"XProtectRemediatorMacOS", "Antivírus do macOS"},
        {"XprotectService", "Antivírus do macOS"},
        {"softwareupdated", "Atualização do macOS"},
        {"appstoreagent", "App Store"},
    };
    return table;
}


}  // namespace

const std::set<std::string, std::less<>>& HeatGuard::neverHold()
{
    static const std::set<std::string, std::less<>> names {
        "kernel_task", "WindowServer", "launchd",     "loginwindow",   "Finder", "Dock", "SystemUIServer",
        "coreaudiod",  "hidd",         "Tidelark",    "backboardd",    "runningboardd", "logd", "opendirectoryd",
    };
    return names;
}

std::string HeatGuard::friendlyName(std::string_view command)
{
    // Every process inside an application bundle carries the application's name.
    if (const size_t app = command.find(".app/"); app != std::string_view::npos)
        return std::string(lastComponent(command.substr(0, app)));
    const std::string_view name = lastComponent(command);
    const auto& table = apelidos();
    if (const auto it = table.find(name); it != table.end())
        return L(it->second);
    return std::string(name);
}

std::vector<HeatGuard::HotApp> HeatGuard::select(const std::vector<ProcessRow>& rows, const Self& self)
{
    std::vector<const ProcessRow*> order;
    for (const ProcessRow& r : rows)
        order.push_back(&r);
    std::stable_sort(order.begin(), order.end(), [](const ProcessRow* a, const ProcessRow* b) { return a->cpu > b->cpu; });

    std::vector<HotApp> out;
    std::set<std::string, std::less<>> taken;
    for (const ProcessRow* r : order) {
        if (out.size() >= maximumCandidates)
            break;
        if (!(r->cpu >= minimumCPU) || r->user != self.user || r->pid == self.pid)
            continue;
        // PID 1, kernel threads, the fan service and processes that could not be read stay out also
        // when the application runs as root, where the user test alone would let them in.
        if (r->pid <= 1 || r->kernelThread || !r->readable || r->command.empty() || r->essential || r->systemDaemon)
            continue;
        const std::string_view executable = lastComponent(r->command);
        if (isFanService(executable))
            continue;
        std::string name = friendlyName(r->command);
        if (neverHold().contains(name) || neverHold().contains(executable) || taken.contains(name))
            continue;
        taken.insert(name);
        out.push_back(HotApp {r->pid, std::move(name), r->cpu, r->startTime});
    }
    return out;
}

std::vector<HeatGuard::ProcessRow> HeatGuard::parsePs(std::string_view text)
{
    std::vector<ProcessRow> out;
    const std::vector<std::string_view> lines = Text::words(text, '\n');
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::vector<std::string_view> f = Text::words(lines[i], ' ');
        if (f.size() < 4)
            continue;
        const auto cpu = parseReal(f[0]);
        const auto pid = parsePid(f[1]);
        if (!cpu || !pid)
            continue;
        ProcessRow row;
        row.cpu = *cpu;
        row.pid = *pid;
        row.user = std::string(f[2]);
        for (size_t k = 3; k < f.size(); ++k) {
            if (k > 3)
                row.command += ' ';
            row.command += f[k];
        }
        out.push_back(std::move(row));
    }
    return out;
}

HeatGuard::Self HeatGuard::self() { return Self {Accounts::nameOf(SystemFacts::effectiveUserId()), static_cast<int32_t>(SystemFacts::processId())}; }

std::string HeatGuard::CpuSampler::userName(uid_t uid)
{
    auto it = m_users.find(uid);
    if (it == m_users.end())
        it = m_users.emplace(uid, Accounts::nameOf(uid)).first;
    return it->second;
}

HeatGuard::ProcessRow HeatGuard::CpuSampler::describe(pid_t pid, const Key& key)
{
    ProcessRow row;
    row.pid = key.first;
    row.startTime = key.second;
    row.readable = false;
    // One open folder for the reads, so they all describe the same process.
    const auto dir = ProcFs::ProcessDir::open(pid, m_procRoot);
    const auto stat = dir ? dir->stat() : std::nullopt;
    if (!stat || stat->startTime != key.second)
        return row;
    row.kernelThread = stat->isKernelThread() || stat->pid == 2 || stat->ppid == 2;
    const auto status = dir->status();
    const auto exe = dir->exe();
    if (status && status->effectiveUid && exe) {
        row.user = userName(*status->effectiveUid);
        row.command = *exe;
        row.readable = true;
    }
    row.essential = EssentialProcesses::isEssential(EssentialProcesses::identityOf(*dir));
    if (!m_selfLogin) {
        const auto self = ProcFs::ProcessDir::open(SystemFacts::processId(), m_procRoot);
        m_selfLogin = self ? EssentialProcesses::loginOf(*self) : EssentialProcesses::Login::unknown;
    }
    if (status && status->realUid)
        row.systemDaemon = EssentialProcesses::isSystemDaemon(*status->realUid, EssentialProcesses::loginOf(*dir), *m_selfLogin);
    return row;
}

bool HeatGuard::QuietCheck::quietSinceLastLook(double now)
{
    static const long ticksPerSecond = SystemFacts::clockTicksPerSecond();
    const auto busy = m_cpu.busyTicks();
    const bool quiet = busy && m_busy && m_time && now > *m_time && *busy >= *m_busy && ticksPerSecond > 0
        && static_cast<double>(*busy - *m_busy) / static_cast<double>(ticksPerSecond) / (now - *m_time) * 100.0
            < minimumCPU / 2;
    m_busy = busy;
    m_time = now;
    return quiet;
}

std::vector<HeatGuard::ProcessRow> HeatGuard::CpuSampler::scan(double now)
{
    // A quiet machine: the kernel's one count answers, and the walk over every process is left out. The
    // shares are then measured afresh from the next walk on.
    if (m_quiet.quietSinceLastLook(now)) {
        m_ticks.clear();
        m_time.reset();
        return {};
    }
    return walk(now, false);
}

std::vector<HeatGuard::ProcessRow> HeatGuard::CpuSampler::walk(double now, bool afresh)
{
    static const long ticksPerSecond = SystemFacts::clockTicksPerSecond();
    if (afresh) {
        m_ticks.clear();
        m_time.reset();
    }
    // Nothing to compare with on the first scan, nor when the clock has not moved.
    const double elapsed = m_time ? now - *m_time : 0;
    std::map<Key, uint64_t> ticks;
    std::vector<ProcessRow> rows;
    // The stat file alone: this runs for every process every few seconds.
    m_listing.refresh();
    std::vector<pid_t>& pids = m_listing.pids();
    std::erase_if(pids, [&](pid_t pid) {
        const auto stat = m_stats.read(pid);
        if (!stat)
            return true;  // ended
        const Key key(static_cast<int32_t>(pid), stat->startTime);
        const uint64_t total = stat->utime + stat->stime;
        ticks[key] = total;
        const auto before = m_ticks.find(key);
        if (elapsed <= 0 || ticksPerSecond <= 0 || before == m_ticks.end() || total < before->second)
            return false;
        const double cpu = static_cast<double>(total - before->second) / static_cast<double>(ticksPerSecond) / elapsed * 100.0;
        // Only the busy ones are read further: the user and executable of every process would cost a
        // scan several times as much.
        if (cpu < minimumCPU)
            return false;
        auto it = m_known.find(key);
        if (it == m_known.end())
            it = m_known.emplace(key, describe(pid, key)).first;
        ProcessRow row = it->second;
        row.cpu = cpu;
        rows.push_back(std::move(row));
        return false;
    });
    m_stats.endRound();
    // Descriptions are kept while their process runs.
    std::erase_if(m_known, [&](const auto& entry) { return !ticks.contains(entry.first); });
    m_ticks = std::move(ticks);
    m_time = now;
    return rows;
}

HeatGuard::Backend HeatGuard::systemBackend(std::shared_ptr<MonotonicClock> clock)
{
    Backend b;
    auto sampler = std::make_shared<CpuSampler>();
    // The machine's count is looked at on the main thread, so a quiet machine wakes no queue; the walk
    // after a quiet spell measures the shares afresh.
    auto check = std::make_shared<QuietCheck>();
    auto afresh = std::make_shared<std::atomic<bool>>(false);
    b.quiet = [check, afresh, clock] {
        const bool quiet = check->quietSinceLastLook(clock->now());
        if (quiet)
            afresh->store(true);
        return quiet;
    };
    b.listProcesses = [sampler, afresh, clock] { return sampler->walk(clock->now(), afresh->exchange(false)); };
    b.isAlive = [](const RunningApps::ProcessID& id) { return ThreadPriority::isAlive(id); };
    b.isOurs = [](const RunningApps::ProcessID& id) { return ThreadPriority::isOwnedBy(id, SystemFacts::effectiveUserId()); };
    b.background = [](const RunningApps::ProcessID& id, const std::function<bool(const ThreadPriority::Hold&)>& before) {
        return ThreadPriority::background(id, ThreadPriority::current(), SystemFacts::effectiveUserId(), before);
    };
    b.restore = [](const ThreadPriority::Hold& hold) { return ThreadPriority::restore(hold); };
    // Who this process runs as is asked once: looking a name up reads the accounts file.
    b.self = [] {
        static const Self self = HeatGuard::self();
        return self;
    };
    b.canHold = [] { return ThreadPriority::canHoldOwnProcesses(); };
    // The record is opened at the first hold: a run that holds nothing writes nothing.
    auto record = std::make_shared<std::optional<HoldRecord>>();
    b.record = [record](const std::vector<ThreadPriority::Hold>& holds) {
        ThreadPriority::publishForEmergency(holds);
        if (!*record)
            *record = HoldRecord::forThisRun();
        return *record ? (*record)->write(holds) : holds.empty();
    };
    return b;
}

int HeatGuard::releaseLeftovers()
{
    auto record = HoldRecord::forThisRun();
    return record ? record->releaseLeftovers() : 0;
}

HeatGuard::HeatGuard(std::shared_ptr<MonotonicClock> clock, Backend backend, std::shared_ptr<SerialQueue> queue)
    : m_clock(std::move(clock)), m_backend(std::move(backend)), m_queue(std::move(queue)),
      m_alive(std::make_shared<bool>(true))
{
    if (!m_queue)
        m_queue = std::make_shared<SerialQueue>("tidelark.heat", SerialQueue::Priority::Utility);
}

HeatGuard::~HeatGuard() { m_alive.reset(); }

HeatGuard& HeatGuard::shared()
{
    // Never destroyed: the quit path and queued results may still reach it while the program ends.
    static HeatGuard* const instance = [] {
        auto* guard = new HeatGuard(MonotonicClock::system(), systemBackend(MonotonicClock::system()));
        EndingSignals::install(ThreadPriority::releaseInEmergency);
        return guard;
    }();
    return *instance;
}

void HeatGuard::temperatureUpdated(std::optional<double> cpu)
{
    const double now = m_clock->now();
    if (!m_lastScan || now - *m_lastScan >= scanInterval) {
        m_lastScan = now;
        scan();
    }
    if (cpu && !m_held.empty() && *cpu < releaseThreshold) {
        if (!m_coolSince)
            m_coolSince = now;
        if (now - *m_coolSince >= releaseDuration)
            releaseAll();
    } else {
        m_coolSince.reset();
    }
}

void HeatGuard::scan()
{
    // Nothing can have got hot on a quiet machine: with nothing listed or held there is nothing to look at.
    const bool quiet = m_backend.quiet && m_backend.quiet();
    if (quiet && m_top.empty() && m_held.empty())
        return;
    std::vector<Key> heldKeys;
    for (const auto& [key, held] : m_held)
        heldKeys.push_back(key);
    const std::weak_ptr<bool> alive = m_alive;
    m_queue->async([this, alive, heldKeys, list = m_backend.listProcesses, isAlive = m_backend.isAlive,
                    isOurs = m_backend.isOurs, self = m_backend.self, quietSent = m_quietSent] {
        std::vector<HotApp> hot = select(list ? list() : std::vector<ProcessRow> {}, self ? self() : Self {});
        // A held process stays while it is listed or still exists as the same process.
        std::vector<Key> gone, strayed;
        for (const Key& key : heldKeys) {
            const bool listed = std::any_of(hot.begin(), hot.end(), [&](const HotApp& a) {
                return a.pid == key.first && a.startTime == key.second;
            });
            if (!listed && !(isAlive && isAlive(RunningApps::ProcessID {key.first, key.second})))
                gone.push_back(key);
            else if (isOurs && !isOurs(RunningApps::ProcessID {key.first, key.second}))
                strayed.push_back(key);
        }
        const bool nothing = hot.empty() && gone.empty() && strayed.empty();
        if (nothing && *quietSent)
            return;
        *quietSent = nothing;
        MainQueue::async([this, alive, hot = std::move(hot), gone = std::move(gone), strayed = std::move(strayed)]() mutable {
            if (!alive.expired())
                applyScan(std::move(hot), gone, strayed);
        });
    });
}

void HeatGuard::applyScan(std::vector<HotApp> list, const std::vector<Key>& gone, const std::vector<Key>& strayed)
{
    for (const Key& key : gone)
        m_held.erase(key);
    bool heldChanged = false;
    for (const Key& key : strayed)
        if (const auto it = m_held.find(key); it != m_held.end()) {
            if (m_backend.restore)
                m_backend.restore(it->second.hold);
            m_held.erase(it);
            heldChanged = true;
        }
    if (!gone.empty() || heldChanged)
        record();
    if (heldChanged && list == m_top)
        changed();
    if (list != m_top) {
        m_top = std::move(list);
        changed();
    }
}

bool HeatGuard::hold(const HotApp& app)
{
    if (!m_backend.background || !canHold())
        return false;
    const RunningApps::ProcessID id {app.pid, app.startTime};
    const Key key {app.pid, app.startTime};
    const bool again = m_held.contains(key);
    // Written down before the change: a program killed right after it still leaves the record. A
    // process held again keeps the states from before its first hold.
    const auto before = [&](const ThreadPriority::Hold& hold) { return record(again ? nullptr : &hold); };
    ThreadPriority::HoldResult result = m_backend.background(id, before);
    if (result.outcome != ThreadPriority::Outcome::done) {
        record();
        return false;
    }
    if (auto it = m_held.find(key); it != m_held.end())
        it->second.name = app.name;
    else
        m_held.emplace(key, Held {app.name, std::move(result.hold)});
    m_coolSince.reset();
    changed();
    return true;
}

std::vector<ThreadPriority::Hold> HeatGuard::holds(const ThreadPriority::Hold* extra) const
{
    std::vector<ThreadPriority::Hold> out;
    for (const auto& [key, held] : m_held)
        out.push_back(held.hold);
    if (extra)
        out.push_back(*extra);
    return out;
}

bool HeatGuard::record(const ThreadPriority::Hold* extra)
{
    return !m_backend.record || m_backend.record(holds(extra));
}

void HeatGuard::releaseEverything()
{
    // Outcomes are ignored: a process that ended or can no longer be changed is forgotten all the same.
    for (const auto& [key, held] : m_held)
        if (m_backend.restore)
            m_backend.restore(held.hold);
    const bool any = !m_held.empty();
    m_held.clear();
    if (any)
        record();
}

void HeatGuard::releaseAll()
{
    releaseEverything();
    m_coolSince.reset();
    changed();
}

void HeatGuard::releaseAllSync() { releaseEverything(); }

std::vector<std::string> HeatGuard::heldNames() const
{
    std::set<std::string> names;
    for (const auto& [key, held] : m_held)
        names.insert(held.name);
    return {names.begin(), names.end()};
}

void HeatGuard::changed()
{
    if (onChange) {
        const auto handler = onChange;
        handler();
    }
}
