#pragma once

#include <optional>
#include <set>
#include <string>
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

// Creates the trash folder with its files/ and info/ folders (mode 0700) where they are missing. False
// when one of them cannot be made or is not a real folder (a symbolic link is never trusted).
bool prepare(const std::string& trashFolder);

// The local time as "HH.mm.ss", the stamp that tells apart items of the same name.
std::string timeStamp();

// The n-th name tried for an item named `name` (n from 0): the name itself, then the name without its
// extension, a space and the stamp, from n = 2 on a space and n, then the extension ("Foo.app",
// "Foo 14.03.07.app", "Foo 14.03.07 2.app").
std::string candidateName(const std::string& name, const std::string& stamp, int n);

// Percent-encoding of the Path key (every byte except letters, digits, "-", "_", ".", "~" and "/").
std::string encodePath(const std::string& path);
std::string decodePath(const std::string& text);

// A name reserved in a trash folder: its info file exists; the item is not moved yet.
struct Reservation {
    std::string trashFolder;
    std::string name;
    std::string filesPath;  // where the item goes
    std::string infoPath;   // the .trashinfo written for it
};

// Reserves the first free candidate name for the item at `originalPath` (free: nothing in files/ under
// that name, not in `taken`, and the info file could be created exclusively) and writes its info file.
// `pathInInfo` is the Path value to record (absolute, or relative to the top folder of a mount).
std::optional<Reservation> reserve(const std::string& trashFolder, const std::string& originalPath,
                                   const std::string& pathInInfo, const std::string& stamp,
                                   const std::set<std::string>& taken = {});

// Removes the info file of a reservation whose item was not moved.
void release(const Reservation& reservation);

struct MoveResult {
    bool ok = false;
    std::string trashedPath;  // the item's path in the Trash
    std::string infoPath;
    int error = 0;            // errno of the failure
};

// Moves the item (a symbolic link moves as the link) into the user's Trash: the home trash when it is on
// the same mount, otherwise the trash folder at the top of the item's mount.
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
