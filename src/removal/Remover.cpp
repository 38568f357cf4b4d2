#include "removal/Remover.h"

#include "platform/PathText.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/RunningApps.h"
#include "removal/Protection.h"
#include "ui/FileSize.h"

#include <algorithm>
#include <csignal>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace Remover {

namespace {

// launchctl answers at once; a stand-in that hangs must not hold the removal forever.
constexpr std::chrono::seconds kLaunchctlTimeout {30};

bool isLaunchdPlist(const std::string& path)
{
    return path.find("/LaunchDaemons/") != std::string::npos || path.find("/LaunchAgents/") != std::string::npos;
}

bool isSymbolicLink(const std::string& path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// True when the path lies in the system folder (given as "/Library/..."), as written or below the root.
bool inSystemFolder(const std::string& path, const std::string& folder)
{
    if (path.rfind(folder, 0) == 0)
        return true;
    const auto stripped = Paths::strippingRoot(path);
    return stripped && stripped->rfind(folder, 0) == 0;
}

std::string userAgentsFolder() { return PathText::appending(Paths::home(), "Library/LaunchAgents") + "/"; }

// The bootout arguments for a launchd property list about to move, or nothing when it is no job of a
// domain we can name.
std::optional<std::vector<std::string>> bootoutArguments(const std::string& path, bool forAdministrator)
{
    const std::string gui = "gui/" + std::to_string(getuid());
    if (path.rfind(userAgentsFolder(), 0) == 0 && !forAdministrator)
        return std::vector<std::string> {"bootout", gui, path};
    // System jobs: the administrator script boots them out; so do we when we already run as root and
    // move them ourselves, so no job outlives its file.
    if (forAdministrator || geteuid() == 0) {
        if (inSystemFolder(path, "/Library/LaunchDaemons/"))
            return std::vector<std::string> {"bootout", "system", path};
        if (inSystemFolder(path, "/Library/LaunchAgents/"))
            return std::vector<std::string> {"bootout", gui, path};
    }
    return std::nullopt;
}

void runLaunchctl(const std::string& launchctl, const std::vector<std::string>& arguments)
{
    if (launchctl.empty() || access(launchctl.c_str(), X_OK) != 0)
        return;  // no stand-in: a failed bootout, which never stops the move
    std::vector<std::string> argv = {launchctl};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    Process::Options options;
    options.timeout = kLaunchctlTimeout;
    Process::run(argv, options);
}

struct Kept {
    FoundItemRef item;
    std::string path;  // the judged path, acted on
    int64_t size;
};

}  // namespace

Environment defaultEnvironment()
{
    Environment env;
    env.launchctl = PathText::appending(Paths::executableFolder(), "tidelark-launchctl");
    env.runAdmin = [](const std::string& script) { return AdminRunner::run(script); };
    env.trashItem = [](const std::string& path, const std::string& stamp) { return Trash::moveToTrash(path, stamp); };
    return env;
}

void terminateApp(const std::string& bundleID) { terminateApp(bundleID, std::chrono::milliseconds(6000)); }

void terminateApp(const std::string& bundleID, std::chrono::milliseconds grace)
{
    std::vector<RunningApps::Handle> handles;
    for (const RunningApps::App& app : RunningApps::withBundleIdentifier(bundleID))
        if (auto handle = RunningApps::Handle::open(app.process))
            handles.push_back(std::move(*handle));
    if (handles.empty())
        return;
    for (const auto& h : handles)
        h.signal(SIGTERM);
    RunningApps::waitForExit(handles, grace);
    for (const auto& h : handles)
        if (h.isAlive())
            h.signal(SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

AdminMove buildAdminMove(const std::vector<std::string>& paths, const std::string& trashFolder,
                         const std::string& stamp, const std::string& launchctl)
{
    using Process::shellQuote;
    AdminMove out;
    // The identity the moved items are given back to: the real user of this process, never a value
    // handed in from outside.
    const std::string owner = std::to_string(getuid()) + ":" + std::to_string(getgid());
    const std::string files = PathText::appending(trashFolder, "files");
    std::vector<std::string> lines = {"/bin/mkdir -p -- " + shellQuote(files)};
    std::set<std::string> chosen;
    for (const std::string& path : paths) {
        if (path.find('\0') != std::string::npos)
            continue;
        const Protection::Verdict verdict = Protection::canRemove(path, true);
        if (!verdict.allowed)
            continue;
        const std::string& judged = verdict.path;
        auto reservation = Trash::reserve(trashFolder, judged, judged, stamp, chosen);
        if (!reservation)
            continue;  // no restore record, no move
        chosen.insert(reservation->name);
        if (auto bootout = bootoutArguments(judged, true); bootout && !launchctl.empty()) {
            std::string line = shellQuote(launchctl);
            for (const std::string& a : *bootout)
                line += " " + shellQuote(a);
            lines.push_back(line + " 2>/dev/null");
        }
        const std::string src = shellQuote(judged);
        const std::string dst = shellQuote(reservation->filesPath);
        // Only a rename: mv would copy and delete across file systems, so an item on another file system
        // than the Trash stays where it is. -T: never into an existing folder; -n: never over an existing
        // item. Ownership is handed back only when the item really left its place, never through a link.
        lines.push_back("[ \"$(/usr/bin/stat -c %d -- " + src + ")\" = \"$(/usr/bin/stat -c %d -- " + shellQuote(files)
                        + ")\" ] && /bin/mv -n -T -- " + src + " " + dst + " && [ ! -e " + src + " ] && [ ! -L "
                        + src + " ] && /bin/chown -h -R " + owner + " -- " + dst);
        out.moves.push_back({path, *reservation});
    }
    lines.push_back("exit 0");
    for (size_t i = 0; i < lines.size(); ++i)
        out.script += (i ? "; " : "") + lines[i];
    return out;
}

RemovalResult perform(const std::vector<FoundItemRef>& items, const std::vector<std::string>& terminate, bool allowOCLP)
{
    return perform(items, terminate, allowOCLP, defaultEnvironment());
}

RemovalResult perform(const std::vector<FoundItemRef>& items, const std::vector<std::string>& terminate, bool allowOCLP,
                      const Environment& env)
{
    RemovalResult result;
    for (const std::string& id : terminate)
        terminateApp(id, env.terminateGrace);

    std::vector<FoundItemRef> ordered;
    for (const auto& item : items)
        if (item && isLaunchdPlist(item->path))
            ordered.push_back(item);
    for (const auto& item : items)
        if (item && !isLaunchdPlist(item->path))
            ordered.push_back(item);

    const std::string stamp = Trash::timeStamp();
    std::vector<Kept> kept;
    for (const auto& item : ordered) {
        const Protection::Verdict verdict = Protection::canRemove(item->path, allowOCLP);
        if (!verdict.allowed) {
            result.failed.push_back({item->path, verdict.reason.value_or("Protegido")});
            continue;
        }
        const std::string& path = verdict.path;
        if (!pathExists(path))
            continue;
        if (auto bootout = bootoutArguments(path, false))
            runLaunchctl(env.launchctl, *bootout);
        // A symbolic link moves as the link, and frees only what the link itself occupies.
        const int64_t size = isSymbolicLink(path) ? 0 : item->size().value_or(0);
        const Trash::MoveResult moved = env.trashItem ? env.trashItem(path, stamp) : Trash::moveToTrash(path, stamp);
        if (moved.ok) {
            result.trashed.push_back(item->path);
            result.bytes += size;
        } else {
            kept.push_back({item, path, size});
        }
    }
    if (kept.empty())
        return result;

    const std::string trashFolder = Trash::homeTrash();
    std::vector<std::string> paths;
    for (const Kept& k : kept)
        paths.push_back(k.path);
    AdminMove move;
    if (Trash::prepare(trashFolder))
        move = buildAdminMove(paths, trashFolder, stamp, env.launchctl);
    AdminRunner::Result ran;
    if (!move.moves.empty())
        ran = env.runAdmin ? env.runAdmin(move.script) : AdminRunner::run(move.script);
    const bool cancelled = ran.text.find("-128") != std::string::npos;

    for (const Kept& k : kept) {
        const auto m = std::find_if(move.moves.begin(), move.moves.end(),
                                    [&](const AdminMove::Move& mv) { return mv.path == k.path; });
        if (pathExists(k.path)) {
            const char* reason = cancelled ? "Senha de administrador cancelada"
                : ran.status == 0          ? "Sem permissão (conceda Acesso Total ao Disco)"
                                           : "Falha ao mover";
            result.failed.push_back({k.item->path, reason});
            if (m != move.moves.end())
                Trash::release(m->reservation);  // the move did not happen: no restore record for it
        } else {
            result.trashed.push_back(k.item->path);
            result.bytes += k.size;
            if (m != move.moves.end() && !pathExists(m->reservation.filesPath))
                Trash::release(m->reservation);  // gone some other way: nothing in the Trash to restore
        }
    }
    result.adminCancelled = cancelled;
    return result;
}

}  // namespace Remover
