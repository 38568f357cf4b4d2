#pragma once

#include "platform/UniqueFd.h"

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

// The user's Trash, in the freedesktop Trash layout (version 1.0), so that every Linux file
// manager can show and restore what we put there: a trash folder holds files/ (the items) and info/
// (one NAME.trashinfo per item, with its original path and the deletion date). The info file is
// created first, exclusively, and reserves the name; the item is then renamed into files/ without ever
// replacing anything. Items are never copied: an item on another file system goes to that file system's
// own trash folder ($topdir/.Trash/$uid or $topdir/.Trash-$uid).
namespace Trash {

// $XDG_DATA_HOME/Trash (by default ~/.local/share/Trash).
std::string homeTrash();

// A trash folder held open: the folder, its files/ and its info/, each a real folder of this process's
// user, each reached from the one before without following a link. Records are written and taken back,
// and items renamed in, through these descriptors only, so a folder exchanged for a link after it was
// checked leads nowhere.
struct OpenedTrash {
    std::string path;
    UniqueFd folder;
    UniqueFd files;
    UniqueFd info;
};

// Opens the trash folder, creating it and its files/ and info/ (mode 0700) where they are missing when
// `create` is true. The folders on the way are entered one at a time from "/"; a symbolic link among
// them is followed only where no other user could have placed it (its folder is root's or ours and
// writable by no one else, or sticky and the link root's or ours). Nothing when a folder cannot be made,
// is not a real folder of ours, or lies behind a link another user controls.
std::shared_ptr<const OpenedTrash> open(const std::string& trashFolder, bool create = true);

// Creates the trash folder with its files/ and info/ folders (mode 0700) where they are missing. False
// when one of them cannot be made or is not a real folder (a symbolic link is never trusted).
bool prepare(const std::string& trashFolder);

// The local time as "HH.mm.ss", the stamp that tells apart items of the same name.
std::string timeStamp();

// The n-th name tried for an item named `name` (n from 0): the name itself, then the name without its
// extension, a space and the stamp, from n = 2 on a space and n, then the extension ("Foo.app",
// "Foo 14.03.07.app", "Foo 14.03.07 2.app"). A name too long for its restore record ("NAME.trashinfo"
// must fit the file system's 255 bytes) is shortened before the stamp, on a character boundary, keeping
// its extension.
std::string candidateName(const std::string& name, const std::string& stamp, int n);

// The longest name of an item in a trash folder, so that its restore record's name fits.
constexpr size_t kMaxTrashName = 255 - 10;

// Percent-encoding of the Path key (every byte except letters, digits, "-", "_", ".", "~" and "/").
std::string encodePath(const std::string& path);
std::string decodePath(const std::string& text);

// A name reserved in a trash folder: its info file exists; the item is not moved yet.
struct Reservation {
    std::string trashFolder;
    std::string name;
    std::string filesPath;  // where the item goes
    std::string infoPath;   // the .trashinfo written for it
    std::shared_ptr<const OpenedTrash> trash;  // the folders it was made in
};

// Reserves the first free candidate name for the item at `originalPath` (free: nothing in files/ under
// that name, not in `taken`, and the info file could be created exclusively) and writes its info file.
// `pathInInfo` is the Path value to record (absolute, or relative to the top folder of a mount).
// Until the item arrives (arrived()) or the record is taken back (release()), the reservation is
// pending: closeForExit() takes it back if its item is not there.
std::optional<Reservation> reserve(const std::shared_ptr<const OpenedTrash>& trash, const std::string& originalPath,
                                   const std::string& pathInInfo, const std::string& stamp,
                                   const std::set<std::string>& taken = {});
// The same in the trash folder at the path, opened (not created) first.
std::optional<Reservation> reserve(const std::string& trashFolder, const std::string& originalPath,
                                   const std::string& pathInInfo, const std::string& stamp,
                                   const std::set<std::string>& taken = {});

// Removes the info file of a reservation whose item was not moved, through the folder it was made in.
void release(const Reservation& reservation);

// The reservation's item is in files/: its record stays.
void arrived(const Reservation& reservation);

// For the end of the program: waits for the move in progress (its record written, its item not yet
// renamed) to finish, takes back every pending record whose item is not in files/, and lets no later
// reservation be made. No record is then left without its item.
void closeForExit();

struct MoveResult {
    bool ok = false;
    std::string trashedPath;  // the item's path in the Trash
    std::string infoPath;
    int error = 0;            // errno of the failure
};

// An item opened for a move. Its folder is held open, so the folder that is judged (by its real path, as
// the kernel names the opened folder) is the folder the item is renamed out of, whatever happens to the
// path's text meanwhile.
struct OpenedItem {
    std::string path;        // as given
    UniqueFd parent;         // the folder holding the item (an O_PATH descriptor)
    std::string realParent;  // that folder's real path
    std::string name;
    struct stat parentStat {};
    struct stat itemStat {};  // the item itself; a symbolic link as the link

    std::string realPath() const;
};

// Opens the folder holding the absolute `path` and looks the item up in it without following a final
// symbolic link. Nothing (with errno set) when the path is not absolute, is PATH_MAX long or longer
// (ENAMETOOLONG), names no item, or the folder's real path cannot be read.
std::optional<OpenedItem> openItem(const std::string& path);

// The real path of a folder held open (from /proc/self/fd).
std::optional<std::string> realPathOf(int folderFd);

// Moves the opened item (a symbolic link moves as the link) into the user's Trash, renamed out of the
// held folder: the home trash when it is on the same mount, otherwise the trash folder at the top of the
// item's mount. The restore record holds the item's real path.
MoveResult moveToTrash(const OpenedItem& item, const std::string& stamp);

// The same for a path, opened first.
MoveResult moveToTrash(const std::string& path, const std::string& stamp);

// One item of a trash folder.
struct Entry {
    std::string trashFolder;
    std::string name;
    std::string filesPath;
    std::string originalPath;  // absolute; empty when the info file has none
    std::string deletionDate;
    bool present = false;      // the item exists in files/
};

// Everything in the home trash and in the trash folders of mounted file systems that belong to the user,
// ordered by trash folder, then name.
std::vector<Entry> list();

// The entries of one trash folder; `topdir` (when given) is the folder relative Path values start from.
std::vector<Entry> listFolder(const std::string& trashFolder, const std::optional<std::string>& topdir = {});

}  // namespace Trash
