/*
 * Checks how caches are found, grouped, measured and checked again before a clean, by building
 * small homes on disk and comparing exact lists of paths. Most scan tests go through scanHome,
 * then pick a group by name and flatten its items with paths, so the order of results is tested
 * along with their content. The swap tests carry items and their ways from a scan into unchanged,
 * with the disk altered in between. System groups are called directly with a temporary or cache
 * folder of the test's own. The closing tests cover the follow-up commands, first through a
 * recording callback, then with real processes and the probe program.
 */
#include "TestEnv.h"
#include "cleaning/CacheCleaner.h"
#include "cleaning/DiskScanner.h"
#include "platform/Process.h"
#include "removal/Protection.h"
#include "ui/FileSize.h"

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <map>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Paths = std::vector<std::string>;
using CacheCleaner::AfterClean;

// A fixed present makes age limits exact: an entry can be placed at precisely one day old, or one
// second short of it.
constexpr int64_t kNow = 2'000'000'000;
constexpr int64_t kDay = 86400;

// Relative to the home, like the patterns in the table, so tests join it as home + "/" + kChrome.
const std::string kChrome = "Library/Application Support/Google/Chrome";

std::string dir(const std::string& path) { return TestEnv::makeDirs(path); }

// Sets access and modification times together, and dates a link rather than its target. A failed
// ASSERT leaves this helper but not the test that called it.
void setModified(const std::string& path, int64_t seconds)
{
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Keeps the order and any duplicates, so comparing the result also checks sorting and that nothing
// is offered twice.
Paths paths(const std::vector<FoundItemRef>& items)
{
    Paths out;
    for (const auto& item : items)
        out.push_back(item->path);
    return out;
}

// Gives the first group of that name, or null when there is none; tests rely on the null to assert
// that a group is absent.
CacheGroupRef group(const std::vector<CacheGroupRef>& groups, const std::string& name)
{
    for (const auto& g : groups)
        if (g->name == name)
            return g;
    return nullptr;
}

// Passes neither a temporary folder nor a user cache folder, so results come from the fixture home
// alone and not from the machine running the test.
std::vector<CacheGroupRef> scanHome(const std::string& home, const std::vector<InstalledAppRef>& apps = {})
{
    return CacheCleaner::scan(apps, {home, std::nullopt, std::nullopt, kNow});
}

// The bundle path is not created on disk. What the attribution tests vary is the identifier.
InstalledAppRef app(const std::string& name, const std::string& id)
{
    return std::make_shared<InstalledApp>("/Applications/" + name + ".app", name, Paths {name}, id, "1");
}

// The totals catch a pattern lost or added anywhere in the table, and the indexed checks further
// down also fix the order of rows. A deliberate change to the table needs both brought up to date.
TEST(CacheTargets, TheTableHoldsItsRowsWithTheirPatterns)
{
    const auto& targets = CacheCleaner::targets();
    ASSERT_EQ(targets.size(), 30u);
    size_t caches = 0, cookies = 0;
    for (const auto& t : targets) {
        caches += t.paths.size();
        cookies += t.cookies.size();
        // Only browsers keep cookies, and cookie patterns never name a folder's entries.
        if (!t.cookies.empty()) {
            EXPECT_EQ(t.category, "Navegador") << t.name;
        }
        for (const auto& c : t.cookies)
            EXPECT_NE(c.back(), '/') << t.name;
        // CachedData belongs to Electron applications only, never to a Chromium browser.
        const bool cachedData = std::any_of(t.paths.begin(), t.paths.end(), [](const std::string& p) {
            // "/CachedData" has 11 characters, so the last 11 are compared. The length test comes
            // first to keep the subtraction from wrapping round on a shorter pattern.
            return p.size() > 11 && p.compare(p.size() - 11, 11, "/CachedData") == 0;
        });
        if (t.category == "Navegador") {
            EXPECT_FALSE(cachedData) << t.name;
        }
    }
    EXPECT_EQ(caches, 274u);
    EXPECT_EQ(cookies, 40u);

    const auto& arc = targets[7];
    EXPECT_EQ(arc.name, "Arc");
    EXPECT_EQ(arc.paths[2], "Library/Application Support/Arc/User Data/*/Cache");
    EXPECT_EQ(arc.cookies.front(), "Library/Application Support/Arc/User Data/*/Cookies");
    EXPECT_EQ(targets[0].paths.back(), "Library/Application Support/Google/Chrome/GPUPersistentCache");
    EXPECT_EQ(targets[13].bundleIDs, (Paths {"com.microsoft.teams2", "com.microsoft.teams"}));
    EXPECT_EQ(targets[11].paths[10], "Library/Application Support/Slack/CachedData");
    EXPECT_EQ(targets[27].paths, (Paths {".npm/_cacache"}));
    // The last five rows, 25 to 29, have no application to tie them to; the npm cache at row 27 is
    // one of them.
    for (size_t row = 25; row < 30; ++row)
        EXPECT_TRUE(targets[row].bundleIDs.empty()) << targets[row].name;
}

TEST(CacheScan, NestedFoldersAreOfferedOnceThroughTheOuterOneAndLookAlikeSiblingsStay)
{
    const std::string home = TestEnv::makeFolder("home-nesting");
    // "*/Cache" with the profile ShaderCache finds a folder inside ShaderCache, which is offered itself.
    dir(home + "/" + kChrome + "/ShaderCache/Cache");
    // An ordinary profile beside the nested case: its Cache folder must survive the removal of
    // nested results.
    dir(home + "/" + kChrome + "/Default/Cache");
    dir(home + "/Library/Caches/com.tinyspeck.slackmacgap");
    // The first Slack path is a textual prefix of this one, yet neither folder contains the other.
    // Nesting therefore has to be decided at a slash, or this folder would be dropped.
    dir(home + "/Library/Caches/com.tinyspeck.slackmacgap.ShipIt");
    // A file where a cache folder is expected is not a cache.
    TestEnv::writeFile(home + "/" + kChrome + "/Default/GPUCache", "not a folder");

    const auto groups = scanHome(home);
    ASSERT_TRUE(group(groups, "Google Chrome"));
    EXPECT_EQ(paths(group(groups, "Google Chrome")->items),
              (Paths {home + "/" + kChrome + "/Default/Cache", home + "/" + kChrome + "/ShaderCache"}));
    ASSERT_TRUE(group(groups, "Slack"));
    EXPECT_EQ(paths(group(groups, "Slack")->items), (Paths {home + "/Library/Caches/com.tinyspeck.slackmacgap",
                                                            home + "/Library/Caches/com.tinyspeck.slackmacgap.ShipIt"}));
    const auto& item = group(groups, "Slack")->items.front();
    EXPECT_EQ(item->location, "~/Library/Caches");
    EXPECT_EQ(item->reason, "Slack");
    EXPECT_EQ(item->confidence, Confidence::high);
    EXPECT_TRUE(item->selected());
    // A scan leaves sizes unset; they are measured separately.
    EXPECT_FALSE(item->size());
}

// Here the folder itself stays and its entries become the items. Plain files count as well, which
// is why Cache.db is expected although a file in place of a cache folder is refused elsewhere.
TEST(CacheScan, EntriesModeOffersAFolderEntriesButNeverTheKeptNamesAndNeverThroughALink)
{
    const std::string home = TestEnv::makeFolder("home-entries");
    const std::string safari = dir(home + "/Library/Caches/com.apple.Safari");
    dir(safari + "/WebKit");
    TestEnv::writeFile(safari + "/Cache.db", "x");
    // This file and the next two folders are the kept names: they are in the folder but missing
    // from the expected list.
    TestEnv::writeFile(safari + "/.DS_Store", "x");
    dir(safari + "/CloudKit");
    dir(safari + "/com.apple.nsurlsessiond");
    // The container's caches folder is a link elsewhere: its entries are not this folder's to clean.
    const std::string elsewhere = TestEnv::makeFolder("entries-elsewhere");
    TestEnv::writeFile(elsewhere + "/precious", "x");
    dir(home + "/Library/Containers/com.apple.Safari/Data/Library");
    ASSERT_EQ(symlink(elsewhere.c_str(), (home + "/Library/Containers/com.apple.Safari/Data/Library/Caches").c_str()), 0);
    // An entries-mode folder that does not exist offers nothing.
    const auto groups = scanHome(home);
    ASSERT_TRUE(group(groups, "Safari"));
    // Two of the five entries remain, in path order, and nothing from the linked container folder
    // joins them.
    EXPECT_EQ(paths(group(groups, "Safari")->items), (Paths {safari + "/Cache.db", safari + "/WebKit"}));
    EXPECT_FALSE(group(groups, "Xcode (DerivedData)"));
}

// Between the scan and the clean, a folder the scan went through is swapped: for a link to the user's
// documents, or for another folder. The clean must not follow the swap into what it now leads to.
TEST(CacheCleanAttack, AScannedFolderSwappedForALinkToDocumentsIsLeftOutOfTheClean)
{
    // One exchange to try: the folder to replace, the item whose path runs through it, and what
    // takes its place.
    struct Swap {
        const char* what;
        std::string entered;   // home-relative folder the scan went through
        std::string item;      // home-relative item found inside it
        bool link;             // swapped for a link to Documents; else for a fresh real folder
    };
    // The replaced folder is the item's direct parent in some cases and further up in another, so
    // checking the parent alone would not be enough. In the last case the path is again made of
    // real folders, and just their identity has changed.
    const Swap swaps[] = {
        {"an entries-mode folder", "Library/Caches/com.apple.Safari", "Library/Caches/com.apple.Safari/fsCachedData", true},
        {"a profile met by a wildcard", kChrome + "/Default", kChrome + "/Default/Cache", true},
        {"a folder above both", "Library/Application Support/Google", kChrome + "/Default/Cache", true},
        {"an entries-mode folder made anew", "Library/Caches/com.apple.Safari",
         "Library/Caches/com.apple.Safari/fsCachedData", false},
    };
    for (const Swap& swap : swaps) {
        SCOPED_TRACE(swap.what);
        const std::string home = TestEnv::makeFolder("home-swap");
        const std::string documents = dir(home + "/Documents");
        const std::string item = dir(home + "/" + swap.item);
        TestEnv::writeFile(item + "/blob", "cache");
        // What the swapped folder would lead to: a same-named folder among the documents.
        const std::string precious = dir(documents + "/" + swap.item.substr(swap.entered.size() + 1));
        TestEnv::writeFile(precious + "/thesis.txt", "keep me");
        // A second item off the swapped path, to show that one changed folder does not empty the
        // whole clean.
        dir(home + "/Library/Caches/com.tinyspeck.slackmacgap");

        const auto groups = scanHome(home);
        // Items and ways of all groups are pooled, since unchanged takes one list of items and one
        // map in which to look up how they were reached.
        std::vector<FoundItemRef> items;
        std::map<std::string, CacheCleaner::Way> ways;
        for (const auto& g : groups) {
            items.insert(items.end(), g->items.begin(), g->items.end());
            ways.insert(g->ways.begin(), g->ways.end());
        }
        const Paths found = paths(items);
        // Guards the later check: an item the scan had missed would also be absent after the swap,
        // and the test would prove nothing.
        ASSERT_NE(std::find(found.begin(), found.end(), home + "/" + swap.item), found.end());
        // Untouched, everything found is cleaned.
        EXPECT_EQ(paths(CacheCleaner::unchanged(items, ways)), found);

        const std::string entered = home + "/" + swap.entered;
        // The original is moved aside rather than deleted. It goes on existing, so a folder made
        // anew at the same path cannot be given its inode number.
        ASSERT_EQ(rename(entered.c_str(), (entered + ".old").c_str()), 0);
        if (swap.link)
            ASSERT_EQ(symlink(documents.c_str(), entered.c_str()), 0);
        else
            dir(home + "/" + swap.item);

        const Paths kept = paths(CacheCleaner::unchanged(items, ways));
        EXPECT_EQ(std::find(kept.begin(), kept.end(), home + "/" + swap.item), kept.end());
        // What the swap did not touch is still cleaned.
        EXPECT_NE(std::find(kept.begin(), kept.end(), home + "/Library/Caches/com.tinyspeck.slackmacgap"), kept.end());
    }
}

// Zero and unknown are different answers: a link or a missing path measures 0, while a folder that
// cannot be listed gives FileSize::unknown, so it is not shown as empty.
TEST(CacheMeasure, AFolderIsWalkedWholeAndAnUnreadableOneIsUnknownNotEmpty)
{
    const std::string root = TestEnv::makeFolder("measure");
    const std::string readable = dir(root + "/readable");
    TestEnv::writeFile(dir(readable + "/sub/deeper") + "/blob", std::string(10000, 'x'));
    TestEnv::writeFile(readable + "/top", std::string(5000, 'x'));
    const std::string file = TestEnv::writeFile(root + "/file", std::string(3000, 'x'));
    ASSERT_EQ(symlink(readable.c_str(), (root + "/link").c_str()), 0);
    const std::string locked = dir(root + "/locked");
    TestEnv::writeFile(locked + "/blob", std::string(10000, 'x'));

    // The expected total comes from a separate walk by DiskScanner rather than from adding 10,000
    // and 5,000. It must be above zero, or two walks that both found nothing would agree.
    const auto walked = DiskScanner::scan(readable, DiskScanner::defaultBigFile, {}, {}, 1);
    ASSERT_TRUE(walked);
    EXPECT_GT(walked->size, 0);
    EXPECT_EQ(CacheCleaner::measure(readable), walked->size);
    EXPECT_EQ(CacheCleaner::measure(file), FileSize::of(file));
    // The link leads to the readable folder with its 15,000 bytes of content, so a result of 0
    // shows that it was not followed.
    EXPECT_EQ(CacheCleaner::measure(root + "/link"), 0);
    EXPECT_EQ(CacheCleaner::measure(root + "/missing"), 0);

    // Mode 0000 denies everything. Mode 0300 lets the owner enter and write but not list, so the
    // contents cannot be counted even though the folder can be entered.
    for (const mode_t mode : {0000, 0300}) {
        ASSERT_EQ(chmod(locked.c_str(), mode), 0);
        std::string measured;
        // Root ignores permission bits and would read the locked folder, so under root the
        // measuring is handed to an ordinary user and the figure comes back as text.
        if (geteuid() != 0) {
            measured = std::to_string(CacheCleaner::measure(locked));
        } else {
            if (!TestEnv::canRunUnprivileged())
                GTEST_SKIP() << "no ordinary user to measure as";
            const auto r = TestEnv::runUnprivileged([&] { return std::to_string(CacheCleaner::measure(locked)); });
            ASSERT_TRUE(r.ran);
            measured = r.output;
        }
        // Opened again before the result is compared, since an ordinary user cannot list or empty
        // a folder left in these modes.
        chmod(locked.c_str(), 0755);
        EXPECT_EQ(measured, std::to_string(FileSize::unknown)) << std::oct << mode;
    }
}

// A folder reached through a link at the scan could not be told from a swapped one at the clean.
TEST(CacheCleanAttack, NothingIsOfferedThroughALinkOnTheWay)
{
    const std::string home = TestEnv::makeFolder("home-linked-way");
    const std::string elsewhere = TestEnv::makeFolder("linked-way-elsewhere");
    dir(elsewhere + "/Slack/Cache");
    dir(home + "/Library/Application Support");
    ASSERT_EQ(symlink((elsewhere + "/Slack").c_str(), (home + "/Library/Application Support/Slack").c_str()), 0);
    // The linked folder holds the one Slack cache in this home, so the whole group is missing
    // rather than present and empty.
    EXPECT_FALSE(group(scanHome(home), "Slack"));
    EXPECT_FALSE(CacheCleaner::wayTo(home, home + "/Library/Application Support/Slack/Cache"));
    // The last part of the path need not exist: what has to be sound is the chain of folders
    // leading to it.
    EXPECT_TRUE(CacheCleaner::wayTo(home, home + "/Library/Application Support/x"));
    EXPECT_FALSE(CacheCleaner::wayTo(home, elsewhere + "/Slack/Cache"));  // not below the base
}

// The position of the link decides. As a folder on the way it hides what lies behind it; as the
// last part of the path it is an item in its own right, listed under its own path and not its
// target's.
TEST(CacheScan, ALinkFoundByAPatternIsOfferedAsTheLinkItself)
{
    const std::string home = TestEnv::makeFolder("home-links");
    const std::string outside = TestEnv::makeFolder("links-outside");
    dir(outside + "/Cache");
    dir(home + "/" + kChrome);
    // A linked profile: nothing inside it is offered. A linked cache folder: the link is the item.
    ASSERT_EQ(symlink(outside.c_str(), (home + "/" + kChrome + "/Profile 1").c_str()), 0);
    dir(home + "/" + kChrome + "/Default");
    ASSERT_EQ(symlink((outside + "/Cache").c_str(), (home + "/" + kChrome + "/Default/Cache").c_str()), 0);

    const auto groups = scanHome(home);
    ASSERT_TRUE(group(groups, "Google Chrome"));
    EXPECT_EQ(paths(group(groups, "Google Chrome")->items), (Paths {home + "/" + kChrome + "/Default/Cache"}));
}

TEST(CacheScan, ABrowserWithOnlyCookieFilesIsAGroupWithoutCacheItems)
{
    const std::string home = TestEnv::makeFolder("home-cookies");
    const std::string profile = dir(home + "/Library/Application Support/Firefox/Profiles/ab12.default");
    TestEnv::writeFile(profile + "/cookies.sqlite", "c");
    // SQLite keeps recent changes in this companion file, so it is listed together with the
    // database.
    TestEnv::writeFile(profile + "/cookies.sqlite-wal", "c");
    dir(home + "/Library/Application Support/Firefox/Profiles/x/cookies.sqlite");  // a folder: not a cookie file

    const auto g = group(scanHome(home), "Firefox");
    ASSERT_TRUE(g);
    EXPECT_TRUE(g->items.empty());
    EXPECT_EQ(paths(g->cookieItems), (Paths {profile + "/cookies.sqlite", profile + "/cookies.sqlite-wal"}));
    EXPECT_EQ(g->cookieItems.front()->reason, "Firefox (cookies)");
    // The group starts selected but its cookies do not, so they take a separate choice by the
    // user.
    EXPECT_FALSE(g->includeCookies);
    EXPECT_TRUE(g->selected);
}

// Names are matched to identifiers without regard to case, and either in full or up to a dot. The
// toolbox folder therefore does not belong to com.example.tool, although its name begins with it.
TEST(CacheScan, CachesFoldersGoToTheInstalledApplicationTheirNameBelongsTo)
{
    const std::string home = TestEnv::makeFolder("home-attribution");
    const std::string caches = dir(home + "/Library/Caches");
    // com.example.tool.helper.data fits both Tool and Helper; the longer identifier wins, so it
    // goes to Helper.
    for (const char* name : {"com.example.tool", "COM.Example.Tool.Cache", "com.example.tool.x", "com.example.toolbox",
                             "com.example.tool.helper.data", "com.apple.notes", "CloudKit", "com.spotify.client",
                             "com.spotify.client.extra", "com.oclp.thing"})
        dir(caches + "/" + name);
    TestEnv::writeFile(caches + "/com.example.file", "a file, not a folder");
    // Notes, File, Cloud and OpenCore-Patcher each have an entry in the caches folder that fits
    // their identifier, so their absence below shows that the entry or the application was
    // refused, not that the match failed.
    const std::vector<InstalledAppRef> apps = {
        app("Tool", "com.example.tool"), app("Helper", "com.example.tool.helper"), app("Spotify", "com.spotify.client"),
        app("Notes", "com.apple.notes"), app("File", "com.example.file"), app("Cloud", "cloudkit"),
        std::make_shared<InstalledApp>("/Applications/OpenCore-Patcher.app", "OpenCore-Patcher", Paths {},
                                       "com.oclp.thing", "1"),
    };
    const auto groups = scanHome(home, apps);

    const auto tool = group(groups, "Tool");
    ASSERT_TRUE(tool);
    EXPECT_EQ(tool->category, "Outros apps");
    EXPECT_EQ(tool->bundleIDs, (Paths {"com.example.tool"}));
    // The capitalised folder comes first because paths are ordered by byte value, where C precedes
    // c.
    EXPECT_EQ(paths(tool->items),
              (Paths {caches + "/COM.Example.Tool.Cache", caches + "/com.example.tool", caches + "/com.example.tool.x"}));
    EXPECT_EQ(tool->items.front()->reason, "Tool");
    ASSERT_TRUE(group(groups, "Helper"));
    EXPECT_EQ(paths(group(groups, "Helper")->items), (Paths {caches + "/com.example.tool.helper.data"}));
    // Spotify's own folder is the table's; the further one joins the table's group.
    ASSERT_TRUE(group(groups, "Spotify"));
    // The category stays that of the table and does not become "Outros apps": the extra folder is
    // merged into the existing group instead of making a second one.
    EXPECT_EQ(group(groups, "Spotify")->category, "Mídia");
    EXPECT_EQ(paths(group(groups, "Spotify")->items),
              (Paths {caches + "/com.spotify.client", caches + "/com.spotify.client.extra"}));
    for (const char* absent : {"Notes", "File", "Cloud", "OpenCore-Patcher"})
        EXPECT_FALSE(group(groups, absent)) << absent;
}

// npm and pip between Homebrew and Xcode show that case is ignored; by byte value both would
// follow Yarn. Zed, found through its application, comes after Yarn because its category does.
TEST(CacheScan, GroupsSortByCategoryThenByNameIgnoringCase)
{
    const std::string home = TestEnv::makeFolder("home-order");
    for (const char* p : {"Library/Caches/Yarn", "Library/Caches/pip", "Library/Caches/Homebrew", ".npm/_cacache",
                          "Library/Developer/Xcode/DerivedData/Proj-1", "Library/Caches/com.example.zed",
                          "Library/Caches/us.zoom.xos", "Library/Caches/Firefox"})
        dir(home + "/" + p);
    TestEnv::writeFile(home + "/Library/Application Support/com.apple.sharedfilelist/"
                                  "com.apple.LSSharedFileList.RecentDocuments.sfl3");
    Paths names;
    for (const auto& g : scanHome(home, {app("Zed", "com.example.zed")}))
        names.push_back(g->name);
    EXPECT_EQ(names, (Paths {"Firefox", "Zoom", "Homebrew", "npm", "pip (Python)", "Xcode (DerivedData)", "Yarn", "Zed",
                             "Lista de itens recentes"}));
}

// /home/al is a textual prefix of /home/alice/x but not a folder above it, so that path must come
// back unshortened.
TEST(CacheLocation, TheHomeFolderBecomesATildeOnlyAtAFolderBoundary)
{
    // The label names the folder holding the item, while the abbreviated form keeps the item's own
    // name. An empty label means that locationLabel is not tried for the case, as with the home
    // folder itself.
    struct Case {
        std::string path, home, label, abbreviated;
    };
    const std::vector<Case> cases = {
        {"/home/al/Library/Caches/x", "/home/al", "~/Library/Caches", "~/Library/Caches/x"},
        {"/home/al/x", "/home/al", "~", "~/x"},
        {"/home/alice/x", "/home/al", "/home/alice", "/home/alice/x"},
        {"/home/al", "/home/al", "", "~"},
        {"/var/folders/x/T/tmp1", "/home/al", "/var/folders/x/T", "/var/folders/x/T/tmp1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CacheCleaner::abbreviatingHome(c.path, c.home), c.abbreviated) << c.path;
        if (!c.label.empty()) {
            EXPECT_EQ(CacheCleaner::locationLabel(c.path, c.home), c.label) << c.path;
        }
    }
}

// Each instance gets its own home and a temporary folder private to the owner, the state in which
// old entries are offered. Tests then change one condition at a time.
struct TempFixture {
    std::string home = TestEnv::makeFolder("home-temp");
    std::string tmp = TestEnv::makeFolder("private-tmp");

    TempFixture() { chmod(tmp.c_str(), 0700); }

    // The age is in seconds before kNow. The date is set last, because creating the entry stamps
    // it with the real time.
    std::string entry(const std::string& name, int64_t age, bool folder = false)
    {
        const std::string path = tmp + "/" + name;
        if (folder)
            dir(path);
        else
            TestEnv::writeFile(path, "t");
        setModified(path, kNow - age);
        return path;
    }

    // An absent group and an empty one both give an empty list, so tests using this do not tell
    // them apart.
    Paths offered()
    {
        const auto groups = CacheCleaner::systemGroups(home, tmp, std::nullopt, kNow);
        const auto g = group(groups, "Arquivos temporários do usuário");
        return g ? paths(g->items) : Paths {};
    }
};

// The limit includes the full day: an entry aged 86,400 seconds is offered, one aged 86,399 is
// not. Folders qualify like files, here by the date set on the folder itself.
TEST(CacheSystemGroups, TemporaryFilesUnusedForADayAreOfferedAndNothingElse)
{
    TempFixture f;
    const std::string old = f.entry("old.txt", kDay);
    const std::string oldFolder = f.entry("build-cache", 5 * kDay, true);
    f.entry("young.txt", kDay - 1);
    // All are ten days old, so age cannot be what holds them back. The last one shows that a
    // reserved name counts in capitals too, and in the middle of a longer name.
    for (const char* kept : {".hidden", "com.apple.x", "TemporaryItems", "Cleanup At Startup", "Tidelark-swap",
                             "x.COM.VELMORCADE.TIDELARK.y"})
        f.entry(kept, 10 * kDay);
    // A link, however old, is never offered.
    ASSERT_EQ(symlink(old.c_str(), (f.tmp + "/old-link").c_str()), 0);
    setModified(f.tmp + "/old-link", kNow - 10 * kDay);
    // An entry of another user, in the user's own folder.
    const std::string foreign = f.entry("foreign.txt", 10 * kDay);
    // Giving a file to another user needs root, so the test has to run with that right. The
    // modification date is unaffected, which leaves the owner as the reason for refusal.
    ASSERT_EQ(lchown(foreign.c_str(), TestEnv::kNobody, TestEnv::kNobody), 0);

    EXPECT_EQ(f.offered(), (Paths {oldFolder, old}));
    // This home has no recent-items lists and no cache folder is passed, so the temporary files
    // are the first group.
    const auto g = CacheCleaner::systemGroups(f.home, f.tmp, std::nullopt, kNow).front();
    EXPECT_EQ(g->category, "Sistema");
    EXPECT_TRUE(g->selected);
    EXPECT_EQ(g->symbol, "clock.badge.xmark");
    EXPECT_EQ(g->detail, "Sem uso há mais de 24 horas");
    EXPECT_FALSE(g->afterClean);
}

// Any access for group or others is enough to withhold the folder: the sticky bit in 01777 does
// not make up for it, nor does 0701 pass for granting others entry alone.
TEST(CacheSystemGroups, ATemporaryFolderSharedWithOthersOffersNothing)
{
    for (mode_t mode : {0777, 01777, 0750, 0701}) {
        TempFixture f;
        f.entry("old.txt", 10 * kDay);
        ASSERT_EQ(chmod(f.tmp.c_str(), mode), 0);
        EXPECT_TRUE(f.offered().empty()) << std::oct << mode;
    }
    // The mode is still 0700 here, so the owner is the one thing that differs from a folder that
    // is offered.
    TempFixture owned;
    owned.entry("old.txt", 10 * kDay);
    ASSERT_EQ(chown(owned.tmp.c_str(), TestEnv::kNobody, TestEnv::kNobody), 0);
    EXPECT_TRUE(owned.offered().empty());
}

// Documents come before applications and servers, which is not alphabetical order. The
// per-application lists follow, sorted by name. Both sfl2 and sfl3 endings are accepted, and
// notes.txt is left out.
TEST(CacheSystemGroups, RecentItemListsComeInTheirFixedOrderAndThumbnailsNeedTheCacheFolder)
{
    const std::string home = TestEnv::makeFolder("home-recents");
    const std::string base = home + "/Library/Application Support/com.apple.sharedfilelist";
    const std::string perApp = base + "/com.apple.LSSharedFileList.ApplicationRecentDocuments";
    for (const char* name : {"com.apple.LSSharedFileList.RecentServers.sfl2",
                             "com.apple.LSSharedFileList.RecentDocuments.sfl3",
                             "com.apple.LSSharedFileList.RecentApplications.sfl2"})
        TestEnv::writeFile(base + "/" + name);
    for (const char* name : {"org.b.sfl2", "com.a.sfl3", "notes.txt"})
        TestEnv::writeFile(perApp + "/" + name);
    const std::string cache = TestEnv::makeFolder("user-cache");
    dir(cache + "/com.apple.quicklook.ThumbnailsAgent/com.apple.QuickLook.thumbnailcache");

    // The cache folder is passed with a trailing slash, yet the paths expected below have a single
    // one, so the join must not double it.
    const auto groups = CacheCleaner::systemGroups(home, std::nullopt, cache + "/", kNow);
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0]->name, "Lista de itens recentes");
    EXPECT_EQ(paths(groups[0]->items),
              (Paths {base + "/com.apple.LSSharedFileList.RecentDocuments.sfl3",
                      base + "/com.apple.LSSharedFileList.RecentApplications.sfl2",
                      base + "/com.apple.LSSharedFileList.RecentServers.sfl2", perApp + "/com.a.sfl3",
                      perApp + "/org.b.sfl2"}));
    // Neither of these two groups starts selected, unlike the temporary files, and each names a
    // step to run after its clean.
    EXPECT_FALSE(groups[0]->selected);
    EXPECT_EQ(groups[0]->afterClean, AfterClean::restartRecents);
    EXPECT_EQ(groups[1]->name, "Miniaturas da pré-visualização");
    EXPECT_EQ(paths(groups[1]->items),
              (Paths {cache + "/com.apple.quicklook.ThumbnailsAgent/com.apple.QuickLook.thumbnailcache"}));
    EXPECT_EQ(groups[1]->afterClean, AfterClean::resetThumbnails);
    EXPECT_FALSE(groups[1]->selected);

    // Without a cache folder the thumbnails group disappears and the recent items remain.
    EXPECT_EQ(CacheCleaner::systemGroups(home, std::nullopt, std::nullopt, kNow).size(), 1u);
}

// The steps arrive in a set, which does not remember the order they were written in. The third
// case lists thumbnails first and still expects killall ahead of qlmanage, so finish has to settle
// the order itself.
TEST(CacheFinish, TheRecentItemsRestartRunsFirstAndEveryCommandIsBounded)
{
    using Call = std::pair<Paths, std::chrono::milliseconds>;
    const std::vector<std::pair<std::set<AfterClean>, std::vector<Paths>>> cases = {
        {{}, {}},
        {{AfterClean::resetThumbnails}, {{"/usr/bin/qlmanage", "-r", "cache"}}},
        {{AfterClean::resetThumbnails, AfterClean::restartRecents},
         {{"/usr/bin/killall", "sharedfilelistd"}, {"/usr/bin/qlmanage", "-r", "cache"}}},
    };
    for (const auto& [steps, expected] : cases) {
        std::vector<Call> calls;
        // The callback records the command and its time limit instead of running it, so the test
        // does not disturb the real system services.
        CacheCleaner::finish(steps, [&](const Paths& argv, std::chrono::milliseconds timeout) {
            calls.push_back({argv, timeout});
        });
        // Stops here on a mismatch, because the loop indexes both lists by the same position.
        ASSERT_EQ(calls.size(), expected.size());
        for (size_t i = 0; i < calls.size(); ++i) {
            EXPECT_EQ(calls[i].first, expected[i]);
            EXPECT_EQ(calls[i].second, std::chrono::seconds(30));
        }
    }
}

// Left alone, the first program would run for 600 seconds against a limit of 200 ms. The 60-second
// bound is loose enough for a slow machine and still far below the full run. The missing program
// must return quietly, without an exception.
TEST(CacheFinish, AProgramThatHangsIsKilledAndAMissingOneIsIgnored)
{
    const auto start = std::chrono::steady_clock::now();
    CacheCleaner::runQuietly({"/bin/sleep", "600"}, std::chrono::milliseconds(200));
    CacheCleaner::runQuietly({"/nonexistent/qlmanage", "-r", "cache"}, std::chrono::milliseconds(200));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
}

TEST(CacheProbe, TheCommandsPrintTheTableTheScanAndTheStepsAndRefuseBadArguments)
{
    const std::string home = TestEnv::makeFolder("home-probe");
    const std::string sysroot = TestEnv::makeFolder("root-probe");
    dir(home + "/Library/Caches/com.example.tool");
    // The property list gives an identifier but no name, so the "Tool" expected in the output has
    // to come from the bundle's folder name.
    TestEnv::writeFile(sysroot + "/Applications/Tool.app/Contents/Info.plist",
                       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
                       "<key>CFBundleIdentifier</key><string>com.example.tool</string></dict></plist>");
    const std::string tmp = TestEnv::makeFolder("probe-tmp");
    chmod(tmp.c_str(), 0700);
    TestEnv::writeFile(tmp + "/old");
    setModified(tmp + "/old", kNow - 2 * kDay);
    Process::Options options;
    // HOME and the system root both point into the fixture, so the probe reads neither the real
    // home nor the installed applications.
    options.env = {{"HOME", home}, {"TIDELARK_SYSROOT", sysroot}};

    // The probe gets the same fixed present as the other tests; measured against it, the old file
    // is two days old and past the one-day limit.
    const auto scan = Process::run({TIDELARK_PROBE, "cache-scan", "--tmp", tmp, "--now", std::to_string(kNow)}, options);
    ASSERT_TRUE(scan.succeeded()) << scan.err;
    // These are fragments searched for in the printed text, so the space after the colon counts
    // but the order of fields does not.
    for (const std::string& expected :
         {std::string("\"name\": \"Tool\""), std::string("\"category\": \"Outros apps\""),
          "\"path\": \"" + home + "/Library/Caches/com.example.tool\"", "\"path\": \"" + tmp + "/old\"",
          std::string("\"location\": \"~/Library/Caches\""), std::string("\"cookieSize\": null")})
        EXPECT_NE(scan.out.find(expected), std::string::npos) << expected << "\n" << scan.out;

    const auto targets = Process::run({TIDELARK_PROBE, "cache-targets"}, options);
    ASSERT_TRUE(targets.succeeded());
    EXPECT_NE(targets.out.find("\"Library/Application Support/Arc/User Data/*/Cache\""), std::string::npos);

    // The steps are named in the reverse of the order expected in the output, and --dry-run prints
    // the commands without running them.
    const auto steps = Process::run({TIDELARK_PROBE, "after-clean", "--dry-run", "thumbnails", "recents"}, options);
    ASSERT_TRUE(steps.succeeded());
    EXPECT_LT(steps.out.find("killall"), steps.out.find("qlmanage"));

    // In turn: an option without its value, a time that is not a number, a relative folder, no
    // step at all, an unknown step, and an argument where none is taken. All must end with exit
    // status 2.
    for (const Paths& bad : {Paths {"cache-scan", "--now"}, Paths {"cache-scan", "--now", "soon"},
                             Paths {"cache-scan", "--tmp", "relative"}, Paths {"after-clean", "--dry-run"},
                             Paths {"after-clean", "everything"}, Paths {"cache-targets", "x"}}) {
        Paths argv = {TIDELARK_PROBE};
        argv.insert(argv.end(), bad.begin(), bad.end());
        EXPECT_EQ(Process::run(argv, options).exitStatus, 2) << bad[0] << " " << (bad.size() > 1 ? bad[1] : "");
    }
}

}  // namespace
