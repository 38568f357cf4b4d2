#pragma once

#include "platform/AdminRunner.h"
#include "platform/Trash.h"
#include "removal/FoundItem.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// One item that stays where it was, with the reason (a key shown through L).
struct RemovalFailure {
    std::string path;
    std::string reason;
};

// What a removal did.
struct RemovalResult {
    std::vector<std::string> trashed;       // in the order they went to the Trash
    std::vector<RemovalFailure> failed;
    int64_t bytes = 0;                      // known sizes of the trashed items
    bool adminCancelled = false;
    // Trashed by the administrator step, but holding files that kept their owner: a file with more than
    // one link is never given to the user, since its other names lie outside the Trash.
    std::vector<std::string> ownerKept;
};

// The only place where anything leaves its place: applications are quit, launchd jobs about to
// disappear are booted out, and every item goes to the user's Trash, the ones the user may not move
// through one administrator script. Nothing is ever deleted. Synchronous and slow: never on the main
// thread.
namespace Remover {

// What the engine reaches outside itself. The defaults are the real programs; tests pass their own.
struct Environment {
    std::string launchctl;                    // the launchd stand-in program; its absence fails harmlessly
    std::string mover;                        // tidelark-trash-mover, run with administrator rights
    AdminRunner::ProgramRunner runAdmin;      // runs the mover with administrator rights
    std::chrono::milliseconds terminateGrace {6000};
    std::function<Trash::MoveResult(const Trash::OpenedItem& item, const std::string& stamp)> trashItem;
};

// tidelark-launchctl and tidelark-trash-mover beside the running executable, the real administrator
// runner, the 6 s grace and the freedesktop Trash.
Environment defaultEnvironment();

RemovalResult perform(const std::vector<FoundItemRef>& items, const std::vector<std::string>& terminate, bool allowOCLP);
RemovalResult perform(const std::vector<FoundItemRef>& items, const std::vector<std::string>& terminate, bool allowOCLP,
                      const Environment& environment);

// Quits every running instance of the application: SIGTERM, up to `grace` to end, then SIGKILL.
void terminateApp(const std::string& bundleID);
void terminateApp(const std::string& bundleID, std::chrono::milliseconds grace);

// The administrator move of items the user could not move, as this process prepares it: each path is
// judged (its text, and the real path of the folder that holds it, opened), a name is reserved in the
// trash folder's files/ (its .trashinfo written now, by the user), and the list for
// tidelark-trash-mover names each item by its folder's real path, its name and the device and inode of
// both as judged. The mover acts on nothing else: a folder or item swapped meanwhile is not moved. The
// identity the moved items are given to is this process's real user.
struct AdminMove {
    std::string input;  // the mover's standard input
    struct Move {
        size_t source = 0;  // index in the paths given
        std::string path;   // the judged path
        Trash::Reservation reservation;
        uint64_t dev = 0;   // the item as judged
        uint64_t ino = 0;
    };
    std::vector<Move> moves;  // the items listed, in order
};

AdminMove buildAdminMove(const std::vector<std::string>& paths, const std::string& trashFolder, const std::string& stamp);

// One line of the mover's answer, for the move at `index`.
struct MoverReport {
    bool moved = false;
    long ownerKept = 0;  // files that kept their owner
    int error = 0;
};
std::vector<MoverReport> parseMoverOutput(const std::string& output, size_t moves);

}  // namespace Remover
