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
};

// The only place where anything leaves its place: applications are quit, launchd jobs about to
// disappear are booted out, and every item goes to the user's Trash, the ones the user may not move
// through one administrator script. Nothing is ever deleted. Synchronous and slow: never on the main
// thread.
namespace Remover {

// What the engine reaches outside itself. The defaults are the real programs; tests pass their own.
struct Environment {
    std::string launchctl;                    // the launchd stand-in program; its absence fails harmlessly
    AdminRunner::Runner runAdmin;             // runs the administrator script
    std::chrono::milliseconds terminateGrace {6000};
    std::function<Trash::MoveResult(const std::string& path, const std::string& stamp)> trashItem;
};

// tidelark-launchctl beside the running executable, the real administrator runner, the 6 s grace and
// the freedesktop Trash.
Environment defaultEnvironment();

RemovalResult perform(const std::vector<FoundItemRef>& items, const std::vector<std::string>& terminate, bool allowOCLP);
RemovalResult perform(const std::vector<FoundItemRef>& items, const std::vector<std::string>& terminate, bool allowOCLP,
                      const Environment& environment);

// Quits every running instance of the application: SIGTERM, up to `grace` to end, then SIGKILL.
void terminateApp(const std::string& bundleID);
void terminateApp(const std::string& bundleID, std::chrono::milliseconds grace);

// The administrator move of items the user could not move: one shell script that moves each path into
// the trash folder's files/ under a name reserved beforehand (its .trashinfo written now, by the user),
// and boots launchd jobs out first. Every value in the script is quoted; the move never replaces an
// existing item and moves a symbolic link as the link. The user identity is the real user's.
struct AdminMove {
    std::string script;
    struct Move {
        std::string path;
        Trash::Reservation reservation;
    };
    std::vector<Move> moves;  // the paths the script moves, in order
};

AdminMove buildAdminMove(const std::vector<std::string>& paths, const std::string& trashFolder,
                         const std::string& stamp, const std::string& launchctl);

}  // namespace Remover
