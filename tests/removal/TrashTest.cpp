/*
 * Exercises the Trash from the choice of a name to the record that allows an item to be put back.
 * A move takes a free name, writes a record under info and places the item under files; the tests
 * check both halves, since an item without its record could not be traced to its old place.
 * Several tests swap a folder for a link between opening and using it, to show that work follows
 * the opened folder and not its path. Each test first sets up an OwnDataHome, and the expected
 * listings count just the items that test moved.
 */
#include "TestEnv.h"
#include "TestMounts.h"
#include "platform/FileIO.h"
#include "platform/PathText.h"
#include "platform/Paths.h"
#include "platform/Trash.h"

#include <functional>
#include <memory>
#include <gtest/gtest.h>
#include <regex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using TestEnv::OwnDataHome;

std::string filesOf(const std::string& trash) { return trash + "/files"; }
std::string infoOf(const std::string& trash, const std::string& name) { return trash + "/info/" + name + ".trashinfo"; }

bool exists(const std::string& path)
{
    // lstat does not follow a final link, so a dangling link still counts as existing.
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

TEST(Trash, CandidateNames)
{
    const OwnDataHome ownDataHome;
    struct Case {
        const char* name;
        int n;
        const char* expected;
    };
    // Number 0 is the plain name, 1 adds the time stamp and higher numbers add a counter after it,
    // each in front of the last extension. So a.tar.gz splits into a.tar and gz, while the leading
    // dot of .hidden starts no extension and the stamp goes to the end.
    const Case cases[] = {
        {"Foo.app", 0, "Foo.app"},          {"Foo.app", 1, "Foo 14.03.07.app"},
        {"Foo.app", 2, "Foo 14.03.07 2.app"}, {"Foo.app", 3, "Foo 14.03.07 3.app"},
        {"README", 1, "README 14.03.07"},   {".hidden", 1, ".hidden 14.03.07"},
        {"a.tar.gz", 2, "a.tar 14.03.07 2.gz"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Trash::candidateName(c.name, "14.03.07", c.n), c.expected) << c.name << " " << c.n;
    // The stamp is joined with dots because it becomes part of a file name.
    EXPECT_TRUE(std::regex_match(Trash::timeStamp(), std::regex("[0-2][0-9]\\.[0-5][0-9]\\.[0-6][0-9]")));
}

TEST(Trash, LongNamesAreShortenedSoTheRecordFits)
{
    const OwnDataHome ownDataHome;
    const std::string e = "\xc3\xa9";  // a two-byte character
    struct Case {
        std::string name;
        int n;
        std::string expected;
    };
    // A name may take 245 bytes, which is 255 less the 10 of ".trashinfo". With .txt that leaves
    // 241 for the stem; the 9 bytes of " 14.03.07" bring it to 232, and the 11 of " 14.03.07 2" to
    // 230. In the two-byte case 245 - 3 leaves 242, so exactly one é fits after the 240 letters.
    const Case cases[] = {
        {std::string(245, 'a'), 0, std::string(245, 'a')},
        {std::string(246, 'a'), 0, std::string(245, 'a')},
        {std::string(250, 'a') + ".txt", 0, std::string(241, 'a') + ".txt"},
        {std::string(250, 'a') + ".txt", 1, std::string(232, 'a') + " 14.03.07.txt"},
        {std::string(250, 'a') + ".txt", 2, std::string(230, 'a') + " 14.03.07 2.txt"},
        // Never half a character.
        {std::string(240, 'a') + e + e + e + ".md", 0, std::string(240, 'a') + e + ".md"},
        // An extension too long to keep apart is shortened with the rest.
        {"a." + std::string(240, 'x'), 1, "a." + std::string(234, 'x') + " 14.03.07"},
    };
    for (const Case& c : cases) {
        const std::string got = Trash::candidateName(c.name, "14.03.07", c.n);
        EXPECT_EQ(got, c.expected) << c.name.size() << " " << c.n;
        // Checks the size in bytes, not characters, because that is how the file system counts its
        // limit of 255.
        EXPECT_LE(got.size() + std::string(".trashinfo").size(), 255u);
    }
}

TEST(Trash, AnItemWithALongNameIsTrashedWithItsRecord)
{
    const OwnDataHome ownDataHome;
    const std::string folder = TestEnv::makeFolder("long");
    // All three lengths exceed 245, so by the rule above they shorten to the same 241 letters plus
    // .txt. The six moves therefore compete for one name and also test the numbering of shortened
    // names.
    for (size_t length : {246u, 251u, 255u}) {
        const std::string name = std::string(length - 4, 'n') + ".txt";
        for (int copy = 0; copy < 2; ++copy) {
            const std::string item = TestEnv::writeFile(folder + "/" + name, std::to_string(copy));
            const auto moved = Trash::moveToTrash(item, "10.15.00");
            ASSERT_TRUE(moved.ok) << length << " " << moved.error;
            EXPECT_FALSE(exists(item));
            EXPECT_EQ(PathText::extension(moved.trashedPath), "txt");
        }
    }
    const auto entries = Trash::list();
    EXPECT_EQ(entries.size(), 6u);
    for (const auto& entry : entries) {
        EXPECT_TRUE(entry.present) << entry.name;
        // The record holds the original path in full even though the stored name was cut.
        EXPECT_EQ(PathText::deletingLastComponent(entry.originalPath), folder);
    }
}

TEST(Trash, PathsAreEncodedAndDecodedByteForByte)
{
    const OwnDataHome ownDataHome;
    // Holds a space, a quote, a percent sign, a valid two-byte character, a lone 0xff byte that is
    // not UTF-8, and a newline. A raw newline would end the Path line of the record early.
    const std::string raw = "/Library/Application Support/Bob's Tool/100%/caf\xc3\xa9\xff\n=x";
    const std::string encoded = Trash::encodePath(raw);
    // Slashes stay readable, and whatever falls outside the plain set must appear as a percent
    // sign with two uppercase hex digits.
    EXPECT_TRUE(std::regex_match(encoded, std::regex("([A-Za-z0-9._~/-]|%[0-9A-F]{2})*"))) << encoded;
    EXPECT_EQ(Trash::decodePath(encoded), raw);
    EXPECT_EQ(Trash::encodePath("/a b/c"), "/a%20b/c");
}

TEST(Trash, MovesIntoFilesWithARestoreRecord)
{
    const OwnDataHome ownDataHome;
    const std::string folder = TestEnv::makeFolder("items");
    const std::string item = TestEnv::writeFile(folder + "/report one.txt", "data");
    const auto moved = Trash::moveToTrash(item, "10.15.00");
    ASSERT_TRUE(moved.ok) << moved.error;
    const std::string trash = Trash::homeTrash();
    EXPECT_EQ(trash, Paths::dataHome() + "/Trash");
    EXPECT_EQ(moved.trashedPath, filesOf(trash) + "/report one.txt");
    EXPECT_FALSE(exists(item));
    EXPECT_EQ(FileIO::readFile(moved.trashedPath), "data");
    const auto info = FileIO::readFile(infoOf(trash, "report one.txt"));
    ASSERT_TRUE(info);
    // The order of the lines is fixed: header, Path, DeletionDate. The date varies from run to
    // run, so the part after this head is matched by pattern.
    const std::string head = "[Trash Info]\nPath=" + Trash::encodePath(item) + "\nDeletionDate=";
    ASSERT_EQ(info->substr(0, head.size()), head);
    EXPECT_TRUE(std::regex_match(info->substr(head.size()), std::regex("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\n")))
        << *info;
    struct stat st {};
    ASSERT_EQ(stat((trash + "/info").c_str(), &st), 0);
    // The records reveal where the user's files were, so the folder must be closed to group and
    // others.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    const auto entries = Trash::list();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].originalPath, item);
    EXPECT_EQ(entries[0].name, "report one.txt");
    EXPECT_TRUE(entries[0].present);
}

TEST(Trash, NeverReplacesAnythingAlreadyThere)
{
    const OwnDataHome ownDataHome;
    const std::string trash = Trash::homeTrash();
    ASSERT_TRUE(Trash::prepare(trash));
    // A file with no record, and a record with no file, both hold their names.
    TestEnv::writeFile(filesOf(trash) + "/Info.plist", "older item");
    // This takes candidate 1 through its record alone, as the file above takes candidate 0. The
    // three moves therefore begin at candidate 2 and end at 4.
    TestEnv::writeFile(infoOf(trash, "Info 10.15.00.plist"), "[Trash Info]\nPath=/elsewhere\n");
    std::vector<std::string> names;
    for (int i = 0; i < 3; ++i) {
        const std::string item = TestEnv::writeFile(TestEnv::makeFolder("app") + "/Info.plist", std::to_string(i));
        const auto moved = Trash::moveToTrash(item, "10.15.00");
        ASSERT_TRUE(moved.ok);
        names.push_back(PathText::lastComponent(moved.trashedPath));
        EXPECT_EQ(FileIO::readFile(moved.trashedPath), std::to_string(i));
    }
    EXPECT_EQ(names, (std::vector<std::string> {"Info 10.15.00 2.plist", "Info 10.15.00 3.plist", "Info 10.15.00 4.plist"}));
    EXPECT_EQ(FileIO::readFile(filesOf(trash) + "/Info.plist"), "older item");
}

TEST(Trash, ASymbolicLinkMovesAsTheLink)
{
    const OwnDataHome ownDataHome;
    const std::string folder = TestEnv::makeFolder("links");
    const std::string target = TestEnv::writeFile(folder + "/Target.app/Contents/Info.plist", "x");
    const std::string link = folder + "/Link.app";
    ASSERT_EQ(symlink((folder + "/Target.app").c_str(), link.c_str()), 0);
    const auto moved = Trash::moveToTrash(link, "10.15.00");
    ASSERT_TRUE(moved.ok);
    struct stat st {};
    // Using stat here would follow the link and describe the application folder in its place.
    ASSERT_EQ(lstat(moved.trashedPath.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_TRUE(exists(target));
}

TEST(Trash, TheItemLeavesTheFolderThatWasOpenedWhateverThePathBecomes)
{
    const OwnDataHome ownDataHome;
    const std::string base = TestEnv::makeFolder("opened");
    const std::string folder = TestEnv::makeDirs(base + "/folder");
    TestEnv::writeFile(folder + "/item", "judged");
    // Has the same file name as the real item, so a move that went by path would succeed and be
    // caught by its content.
    const std::string decoy = TestEnv::writeFile(TestEnv::makeFolder("decoy") + "/item", "decoy");
    auto opened = Trash::openItem(folder + "/item");
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->realPath(), folder + "/item");
    // The folder is swapped for a link to another one after it was opened and judged.
    ASSERT_EQ(rename(folder.c_str(), (base + "/moved-away").c_str()), 0);
    ASSERT_EQ(symlink(PathText::deletingLastComponent(decoy).c_str(), folder.c_str()), 0);
    // Takes the opened item and not a path; by now the path leads to the decoy.
    const auto moved = Trash::moveToTrash(*opened, "10.15.00");
    ASSERT_TRUE(moved.ok) << moved.error;
    EXPECT_EQ(FileIO::readFile(moved.trashedPath), "judged");
    EXPECT_EQ(FileIO::readFile(decoy), "decoy");

    // Through a linked folder, the restore record holds where the item really was.
    const auto viaLink = Trash::moveToTrash(folder + "/item", "10.15.00");
    ASSERT_TRUE(viaLink.ok);
    // The folder path is still the link to the decoy's folder, so the record must name the decoy's
    // real path and not the one passed in. The surrounding newlines make the match cover the whole
    // line.
    EXPECT_NE(FileIO::readFile(viaLink.infoPath).value_or("").find("\nPath=" + Trash::encodePath(decoy) + "\n"),
              std::string::npos);
}

TEST(Trash, FailuresLeaveNoRecordBehind)
{
    const OwnDataHome ownDataHome;
    const auto missing = Trash::moveToTrash(TestEnv::base() + "/missing", "10.15.00");
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.error, ENOENT);
    EXPECT_FALSE(Trash::moveToTrash("relative/path", "10.15.00").ok);
    // A folder cannot go into its own Trash.
    const auto own = Trash::moveToTrash(Paths::dataHome(), "10.15.00");
    // The Trash lies inside the data home, and a folder cannot be renamed into its own subfolder.
    EXPECT_FALSE(own.ok);
    EXPECT_TRUE(Trash::list().empty());
}

// A move or reservation, through or failed, holds no descriptor afterwards.
TEST(Trash, NoDescriptorIsLeftOpen)
{
    const OwnDataHome ownDataHome;
    const std::string folder = TestEnv::makeFolder("items");
    const std::string noInfo = TestEnv::makeFolder("no-info");
    TestEnv::makeDirs(noInfo + "/files");
    // The second case writes the same file again after the first has moved it away, so its plain
    // name is already held in the Trash. The last one has files but no info folder, which makes
    // the reservation fail after the trash folder was found.
    const std::pair<const char*, std::function<bool()>> cases[] = {
        {"a move", [&] { return Trash::moveToTrash(TestEnv::writeFile(folder + "/a"), "10.15.00").ok; }},
        {"a move to a name already taken",
         [&] { return Trash::moveToTrash(TestEnv::writeFile(folder + "/a"), "10.15.00").ok; }},
        {"a missing item", [&] { return !Trash::moveToTrash(folder + "/missing", "10.15.00").ok; }},
        {"a trash folder without its records",
         [&] { return !Trash::reserve(noInfo, folder + "/b", folder + "/b", "10.15.00"); }},
    };
    for (const auto& [what, action] : cases) {
        // Taken anew for each case, so a descriptor leaked by one is not blamed on the next.
        const std::set<int> before = TestEnv::openDescriptors();
        EXPECT_TRUE(action()) << what;
        EXPECT_EQ(TestEnv::openDescriptors(), before) << what;
    }
}

TEST(Trash, ASymbolicLinkAsTheTrashIsRefused)
{
    const OwnDataHome ownDataHome;
    const std::string elsewhere = TestEnv::makeFolder("elsewhere");
    // The data home must exist before the link can be made in it.
    FileIO::makeDirectories(Paths::dataHome());
    ASSERT_EQ(symlink(elsewhere.c_str(), Trash::homeTrash().c_str()), 0);
    EXPECT_FALSE(Trash::prepare(Trash::homeTrash()));
    const std::string item = TestEnv::writeFile(TestEnv::makeFolder("x") + "/file");
    EXPECT_FALSE(Trash::moveToTrash(item, "10.15.00").ok);
    EXPECT_TRUE(exists(item));
    // Nothing may have been created through the link before it was refused.
    EXPECT_FALSE(exists(elsewhere + "/files"));
}

TEST(Trash, AnotherFileSystemUsesItsOwnTrashFolder)
{
    const OwnDataHome ownDataHome;
    // A tmpfs of the test's own where it may mount one (unseen by other programs, whose Trash listings
    // would otherwise show what lands there); else /dev/shm, a separate tmpfs on Linux hosts. The item
    // must go to its top folder's trash.
    std::string volume = "/dev/shm";
    // Declared outside the block so that the mount lasts until the end of the test.
    std::unique_ptr<Mounted> own;
    if (geteuid() == 0) {
        const std::string folder = TestEnv::makeFolder("volume");
        own = std::make_unique<Mounted>(folder);
        if (own->ok())
            volume = folder;
    }
    // Two different device numbers prove that the folders lie on separate file systems. With the
    // same one, the item would go to the home Trash and the test would prove nothing.
    struct stat shm {}, home {};
    if (stat(volume.c_str(), &shm) != 0 || stat(TestEnv::home().c_str(), &home) != 0 || shm.st_dev == home.st_dev
        || access(volume.c_str(), W_OK) != 0)
        GTEST_SKIP() << "no separate writable " << volume;
    // mkdtemp replaces the X characters in place, so it needs a writable string, and the folder
    // name is read from it afterwards.
    std::string tmpl = volume + "/tidelark-trash-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    const std::string folder = tmpl;
    const std::string item = TestEnv::writeFile(folder + "/moved.txt", "data");
    const auto moved = Trash::moveToTrash(item, "10.15.00");
    ASSERT_TRUE(moved.ok) << moved.error;
    const std::string trash = volume + "/.Trash-" + std::to_string(getuid());
    // Dropping the item name and then files from the stored path leaves the trash folder itself.
    EXPECT_EQ(PathText::deletingLastComponent(PathText::deletingLastComponent(moved.trashedPath)), trash);
    const auto info = FileIO::readFile(moved.infoPath);
    ASSERT_TRUE(info);
    // Relative to the top folder of that file system.
    EXPECT_NE(info->find("\nPath=" + Trash::encodePath(item.substr(volume.size() + 1)) + "\n"),
              std::string::npos)
        << *info;
    bool listed = false;
    // The record is relative, yet the listing must give the absolute path again, joined to the top
    // folder. Other entries are ignored because a shared volume may hold some.
    for (const auto& e : Trash::list())
        listed = listed || (e.originalPath == item && e.present);
    EXPECT_TRUE(listed);
    unlink(moved.trashedPath.c_str());
    unlink(moved.infoPath.c_str());
    rmdir(folder.c_str());
    // rmdir removes a folder just when it is empty, so a trash folder on a shared volume that
    // holds other items stays as it is.
    rmdir((trash + "/files").c_str());
    rmdir((trash + "/info").c_str());
    rmdir(trash.c_str());
}

// The folders on the way to a trash folder are entered without a link anyone else could have placed: a
// link in a folder another user may write leads nowhere, a link only root (or we) could have made is
// followed as usual.
TEST(Trash, OnTheWayToTheTrashOnlyLinksNoOtherUserControlsAreFollowed)
{
    const OwnDataHome ownDataHome;
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give folders to user 65534";
    // The target is closed to other users, so a refusal in the cases below is down to the link and
    // the folder holding it, not to where it leads.
    const std::string rootOnly = TestEnv::makeFolder("rootonly");
    chmod(rootOnly.c_str(), 0700);
    struct Case {
        const char* what;
        unsigned folderOwner;  // of the folder holding the link
        unsigned mode;
        unsigned linkOwner;
        bool followed;
    };
    // Both the folder and the link count. In a sticky folder others may add entries but not
    // replace someone else's, so there the link's owner decides: root's is followed, another
    // user's is not. Without the sticky bit a folder open to all is refused even when root owns
    // the link.
    const Case cases[] = {
        {"a link in another user's folder", TestEnv::kNobody, 0755, TestEnv::kNobody, false},
        {"a link in a folder others may write", 0, 0777, 0, false},
        {"another user's link in a sticky folder", 0, 01777, TestEnv::kNobody, false},
        {"root's link in a sticky folder", 0, 01777, 0, true},
        {"a link in root's own folder", 0, 0755, 0, true},
    };
    for (const Case& c : cases) {
        const std::string holder = TestEnv::makeFolder("holder");
        ASSERT_EQ(symlink(rootOnly.c_str(), (holder + "/share").c_str()), 0);
        ASSERT_EQ(lchown((holder + "/share").c_str(), c.linkOwner, c.linkOwner), 0);
        ASSERT_EQ(chown(holder.c_str(), c.folderOwner, c.folderOwner), 0);
        ASSERT_EQ(chmod(holder.c_str(), c.mode), 0);
        // The case's index keeps the names apart in the shared target, so a folder made by one
        // followed case cannot pass for the result of another.
        const std::string trash = holder + "/share/Trash-" + std::to_string(&c - cases);
        EXPECT_EQ(Trash::prepare(trash), c.followed) << c.what;
        EXPECT_EQ(exists(rootOnly + "/Trash-" + std::to_string(&c - cases)), c.followed) << c.what;
        EXPECT_EQ(Trash::open(trash, false) != nullptr, c.followed) << c.what;
    }
}

// A restore record is written and taken back in the trash folder that was opened and checked, whatever
// its path leads to afterwards.
TEST(Trash, RecordsGoToTheTrashFolderThatWasOpened)
{
    const OwnDataHome ownDataHome;
    const std::string base = TestEnv::makeFolder("opened-trash");
    const std::string elsewhere = TestEnv::makeFolder("elsewhere");
    // With both subfolders in place, a record written by path would succeed here, and the check
    // below would find it.
    TestEnv::makeDirs(elsewhere + "/files");
    TestEnv::makeDirs(elsewhere + "/info");
    const auto trash = Trash::open(base + "/Trash");
    ASSERT_TRUE(trash);
    ASSERT_EQ(rename((base + "/Trash").c_str(), (base + "/Trash-away").c_str()), 0);
    ASSERT_EQ(symlink(elsewhere.c_str(), (base + "/Trash").c_str()), 0);
    // Works from the opened trash, whose folder is now called Trash-away, while the old path is a
    // link to elsewhere.
    const auto r = Trash::reserve(trash, "/x/Info.plist", "/x/Info.plist", "10.15.00");
    ASSERT_TRUE(r);
    EXPECT_TRUE(exists(base + "/Trash-away/info/Info.plist.trashinfo"));
    EXPECT_FALSE(exists(elsewhere + "/info/Info.plist.trashinfo"));
    // A record of the same name elsewhere is not what is taken back.
    TestEnv::writeFile(elsewhere + "/info/Info.plist.trashinfo", "not ours");
    Trash::release(*r);
    // The record must go from the opened folder, while the one of the same name reached through
    // the path keeps its content.
    EXPECT_FALSE(exists(base + "/Trash-away/info/Info.plist.trashinfo"));
    EXPECT_EQ(FileIO::readFile(elsewhere + "/info/Info.plist.trashinfo"), "not ours");
    // Opened by path now, the link is refused.
    EXPECT_FALSE(Trash::open(base + "/Trash"));
}

}  // namespace
