#include "removal/Remover.h"

#include "platform/FileStatus.h"
#include "platform/PathText.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/RunningApps.h"
#include "platform/SystemFacts.h"
#include "platform/UniqueFd.h"
#include "removal/Protection.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <set>
#include <tuple>
#include <thread>

namespace Remover {

namespace {

// launchctl answers at once; a stand-in that hangs must not hold the removal forever.
constexpr std::chrono::seconds kLaunchctlTimeout {30};

bool isLaunchdPlist(const std::string& path)
{
    return path.find("/LaunchDaemons/") != std::string::npos || path.find("/LaunchAgents/") != std::string::npos;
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
    const std::string gui = "gui/" + std::to_string(SystemFacts::realUserId());
    if (path.rfind(userAgentsFolder(), 0) == 0 && !forAdministrator)
        return std::vector<std::string> {"bootout", gui, path};
    // System jobs: the administrator script boots them out; so do we when we already run as root and
    // move them ourselves, so no job outlives its file.
    if (forAdministrator || SystemFacts::effectiveUserId() == 0) {
        if (inSystemFolder(path, "/Library/LaunchDaemons/"))
            return std::vector<std::string> {"bootout", "system", path};
        if (inSystemFolder(path, "/Library/LaunchAgents/"))
            return std::vector<std::string> {"bootout", gui, path};
    }
    return std::nullopt;
}

void runLaunchctl(const std::string& launchctl, const std::vector<std::string>& arguments)
{
    if (!FileStatus::isExecutable(launchctl))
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

// What makes two items the same: the object itself (device and inode), or for a file with several
// links, which are separate names of one file, the name in its folder.
using ObjectKey = std::tuple<uint64_t, uint64_t, std::string>;

std::optional<ObjectKey> objectKey(const std::string& path, const FileStatus::Identity& object)
{
    if (object.folder || object.links <= 1)
        return ObjectKey {object.device, object.inode, std::string()};
    const auto parent = FileStatus::following(PathText::deletingLastComponent(path)).identity;
    if (!parent)
        return std::nullopt;
    return ObjectKey {parent->device, parent->inode, PathText::lastComponent(path)};
}

void appendField(std::string& out, const std::string& field)
{
    out += field;
    out += '\0';
}

bool sameObject(const std::string& path, uint64_t device, uint64_t inode)
{
    const auto found = FileStatus::item(path).identity;
    return found && found->device == device && found->inode == inode;
}

// Why an item that could not be looked at stays where it is.
const char* unreachableReason(int error)
{
    return error == EACCES || error == EPERM ? "Sem permissão (conceda Acesso Total ao Disco)" : "Falha ao mover";
}

}  // namespace

Environment defaultEnvironment()
{
    Environment env;
    env.launchctl = PathText::appending(Paths::executableFolder(), "tidelark-launchctl");
    env.mover = PathText::appending(Paths::executableFolder(), "tidelark-trash-mover");
    env.runAdmin = [](const std::vector<std::string>& argv, const std::string& input) {
        return AdminRunner::runProgram(argv, input);
    };
    env.trashItem = [](const Trash::OpenedItem& item, const std::string& stamp) { return Trash::moveToTrash(item, stamp); };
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

AdminMove buildAdminMove(const std::vector<std::string>& paths, const std::string& trashFolder, const std::string& stamp)
{
    AdminMove out;
    const auto trash = Trash::open(trashFolder, false);
    const auto filesReal = trash ? Trash::realPathOf(trash->files.get()) : std::nullopt;
    const auto files = filesReal ? FileStatus::descriptor(trash->files.get()).identity : std::nullopt;
    if (!files)
        return out;
    // The identity the moved items are given back to: the real user of this process, never a value
    // handed in from outside.
    appendField(out.input, "tidelark-trash-mover-1");
    appendField(out.input, std::to_string(SystemFacts::realUserId()));
    appendField(out.input, std::to_string(SystemFacts::realGroupId()));
    appendField(out.input, *filesReal);
    appendField(out.input, std::to_string(files->device));
    appendField(out.input, std::to_string(files->inode));

    std::set<std::string> chosen;
    for (size_t i = 0; i < paths.size(); ++i) {
        const std::string& path = paths[i];
        if (path.find('\0') != std::string::npos)
            continue;
        const Protection::Verdict verdict = Protection::canRemove(path, true);
        if (!verdict.allowed)
            continue;
        const std::string& judged = verdict.path;
        // Judge the folder that is held open, by its real path: that folder is what the mover checks.
        const auto opened = Trash::openItem(judged);
        if (!opened)
            continue;
        const std::string real = opened->realPath();
        if (real != judged && !Protection::canRemove(real, true).allowed)
            continue;
        auto reservation = Trash::reserve(trash, opened->name, real, stamp, chosen);
        if (!reservation)
            continue;  // no restore record, no move
        chosen.insert(reservation->name);
        std::string domain, plist;
        if (auto bootout = bootoutArguments(judged, true); bootout && bootout->size() == 3) {
            domain = (*bootout)[1];
            plist = real;
        }
        for (const std::string& field :
             {opened->realParent, opened->name, std::to_string(opened->parentStat.st_dev),
              std::to_string(opened->parentStat.st_ino), std::to_string(opened->itemStat.st_dev),
              std::to_string(opened->itemStat.st_ino), reservation->name, domain, plist})
            appendField(out.input, field);
        out.moves.push_back({i, judged, *reservation, opened->itemStat.st_dev, opened->itemStat.st_ino});
    }
    return out;
}

std::vector<MoverReport> parseMoverOutput(const std::string& output, size_t moves)
{
    std::vector<MoverReport> out(moves);
    size_t at = 0;
    while (at < output.size()) {
        size_t end = output.find('\n', at);
        if (end == std::string::npos)
            end = output.size();
        const std::string line = output.substr(at, end - at);
        at = end + 1;
        char word[16] = {};
        unsigned long index = 0;
        long value = 0;
        if (std::sscanf(line.c_str(), "%lu %15s %ld", &index, word, &value) != 3 || index >= moves)
            continue;
        if (std::string(word) == "moved")
            out[index] = {true, value, 0};
        else if (std::string(word) == "failed")
            out[index] = {false, 0, static_cast<int>(value)};
    }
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

    // Judge every item before acting on any. One item given twice (another spelling of its path, or
    // another path to the same object) is acted on, reported and counted once.
    std::vector<Kept> judged;
    std::set<std::string> seenPaths;
    std::set<ObjectKey> seenObjects;
    for (const auto& item : ordered) {
        const Protection::Verdict verdict = Protection::canRemove(item->path, allowOCLP);
        if (!seenPaths.insert(verdict.path).second)
            continue;
        if (!verdict.allowed) {
            result.failed.push_back({item->path, verdict.reason.value_or("Protegido")});
            continue;
        }
        const std::string& path = verdict.path;
        const FileStatus::Lookup found = path.size() >= PATH_MAX ? FileStatus::Lookup {std::nullopt, ENAMETOOLONG}
                                                                 : FileStatus::item(path);
        if (!found.identity) {
            // An item that is surely gone is nobody's business. One that cannot be reached (too long a
            // path, a folder on the way that may not be searched) may well be there: it stays, and says so.
            if (!found.absent())
                result.failed.push_back({item->path, unreachableReason(found.error)});
            continue;
        }
        if (const auto key = objectKey(path, *found.identity); key && !seenObjects.insert(*key).second)
            continue;
        // A symbolic link moves as the link, and frees only what the link itself occupies.
        judged.push_back({item, path, found.identity->symlink ? 0 : item->size().value_or(0)});
    }

    const std::string stamp = Trash::timeStamp();
    std::vector<Kept> kept;
    for (const Kept& j : judged) {
        // The folder holding the item is opened once and judged by its real path: the rename happens
        // in that folder, so a folder swapped for a link after the first judgement changes nothing.
        const auto opened = Trash::openItem(j.path);
        if (!opened) {
            if (errno == ENOENT || errno == ENOTDIR)
                continue;  // gone meanwhile
            kept.push_back(j);
            continue;
        }
        if (const std::string real = opened->realPath(); real != j.path) {
            const Protection::Verdict again = Protection::canRemove(real, allowOCLP);
            if (!again.allowed) {
                result.failed.push_back({j.item->path, again.reason.value_or("Protegido")});
                continue;
            }
        }
        if (auto bootout = bootoutArguments(j.path, false))
            runLaunchctl(env.launchctl, *bootout);
        const Trash::MoveResult moved = env.trashItem ? env.trashItem(*opened, stamp) : Trash::moveToTrash(*opened, stamp);
        if (moved.ok) {
            result.trashed.push_back(j.item->path);
            result.bytes += j.size;
        } else {
            kept.push_back(j);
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
        move = buildAdminMove(paths, trashFolder, stamp);
    AdminRunner::Result ran;
    if (!move.moves.empty()) {
        const std::string mover = env.mover.empty() ? defaultEnvironment().mover : env.mover;
        ran = env.runAdmin ? env.runAdmin({mover}, move.input) : AdminRunner::runProgram({mover}, move.input);
    }
    const bool cancelled = ran.text.find("-128") != std::string::npos;
    const std::vector<MoverReport> reports = parseMoverOutput(ran.out, move.moves.size());

    for (size_t i = 0; i < kept.size(); ++i) {
        const Kept& k = kept[i];
        const auto m = std::find_if(move.moves.begin(), move.moves.end(),
                                    [&](const AdminMove::Move& mv) { return mv.source == i; });
        const bool listed = m != move.moves.end();
        // Trashed only when the judged object is in the Trash under its reserved name; the mover's
        // word alone decides nothing.
        if (listed && sameObject(m->reservation.filesPath, m->dev, m->ino)) {
            Trash::arrived(m->reservation);
            result.trashed.push_back(k.item->path);
            result.bytes += k.size;
            if (reports[static_cast<size_t>(m - move.moves.begin())].ownerKept > 0)
                result.ownerKept.push_back(k.item->path);
            continue;
        }
        if (listed)
            Trash::release(m->reservation);  // no item in the Trash: no restore record for it
        if (!FileStatus::item(k.path).absent()) {
            const char* reason = cancelled ? "Senha de administrador cancelada"
                : ran.status == 0          ? "Sem permissão (conceda Acesso Total ao Disco)"
                                           : "Falha ao mover";
            result.failed.push_back({k.item->path, reason});
        } else {
            // Gone some other way.
            result.trashed.push_back(k.item->path);
            result.bytes += k.size;
        }
    }
    result.adminCancelled = cancelled;
    return result;
}

}  // namespace Remover
