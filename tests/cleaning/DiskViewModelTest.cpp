/*
 * Drives a disk analysis model by hand, with small trees in place of a real scan and a fake clock
 * in place of time. Each analysis starts with begin(), which hands out a number, and progress()
 * and finish() must bring that number back for their report to count. Once finish() has accepted a
 * tree, the rows, shares, advice and navigation are read from the model by row index. Measuring a
 * pruned folder follows the same pattern through beginMeasure() and finishMeasure(). The expected
 * texts are Portuguese unless a test switches the language.
 */
#include "TestEnv.h"
#include "text/Localization.h"
#include "cleaning/DiskViewModel.h"
#include "platform/Mounts.h"
#include "platform/Paths.h"

#include <gtest/gtest.h>

#include <numeric>
#include <thread>

namespace {

// Decimal, because the expected labels count in thousands: 500 * GB reads "500 GB".
constexpr int64_t GB = 1000LL * 1000 * 1000;
using Kind = DiskViewModel::Row::Kind;
using Color = DiskViewModel::BarColor;
using Level = DiskAdvice::Level;

// Makes the top of a tree, the one node here that stores a full path; nodes below it get theirs
// through their parents. The name is the last path component, so "/mnt/data" gives "data". For "/"
// that would leave an empty name, so it is kept whole.
std::shared_ptr<DiskNode> makeRoot(const std::string& path)
{
    return std::make_shared<DiskNode>(path == "/" ? "/" : path.substr(path.rfind('/') + 1), true,
                                      std::weak_ptr<DiskNode>(), path);
}

// Appends a child and adds its figures to its direct parent only. A grandchild added later does
// not reach the root, so give a folder its full size when it is added. Loose and other bytes are
// not counted either; tests that set them raise the parent's size themselves.
std::shared_ptr<DiskNode> add(const std::shared_ptr<DiskNode>& parent, const std::string& name, int64_t size,
                              bool isDirectory = true, int64_t files = 1)
{
    auto node = std::make_shared<DiskNode>(name, isDirectory, parent, std::nullopt);
    node->size = size;
    // A file counts as one, whatever was passed for files.
    node->fileCount = isDirectory ? files : 1;
    parent->children.push_back(node);
    parent->size += size;
    parent->fileCount += node->fileCount;
    return node;
}

// Takes the used bytes for readability but stores the free ones, from which used() is worked out
// again. A negative used therefore gives more free than total: -500 of 1000 stores 1500 free.
DiskScanner::Volume volume(int64_t total, int64_t used, std::string url = "/mnt/data", std::string name = "Dados")
{
    return {std::move(url), std::move(name), total, total - used};
}

// A model that has finished an analysis of `root`.
struct Analysed {
    // Must stay declared before the model: members are initialised in this order, and the model's
    // initialiser reads the clock.
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    DiskViewModel model {clock};

    // The root must come from makeRoot(), since its stored path is dereferenced here. Without a
    // volume the model treats the root as a chosen folder. The function passed to finish() answers
    // whether full disk access is granted.
    Analysed(const std::shared_ptr<DiskNode>& root, std::optional<DiskScanner::Volume> vol = std::nullopt)
    {
        const int g = model.begin(*root->rootPath, vol);
        model.finish(g, root, [] { return true; });
    }

    std::vector<std::string> titles()
    {
        std::vector<std::string> out;
        for (size_t i = 0; i < model.rows().size(); ++i)
            out.push_back(model.rowText(i).title);
        return out;
    }
};

TEST(DiskViewModel, VolumeUsageColoursAndLabel)
{
    struct Case {
        int64_t total;
        int64_t used;
        double fraction;
        Color color;
        const char* label;
    };
    const Case cases[] = {
        {500 * GB, 400 * GB, 0.8, Color::orange, "400 GB usados de 500 GB (80%)"},
        {500 * GB, 460 * GB, 0.92, Color::red, "460 GB usados de 500 GB (92%)"},
        {500 * GB, 300 * GB, 0.6, Color::accent, "300 GB usados de 500 GB (60%)"},
        // The thresholds are "above": exactly 0.75 and 0.9 stay in the lower colour.
        {1000, 750, 0.75, Color::accent, "750 bytes usados de 1 KB (75%)"},
        {1000, 900, 0.9, Color::orange, "900 bytes usados de 1 KB (90%)"},
        // The percentage rounds halves away from zero (12.5 gives 13, not the even 12).
        {1000, 125, 0.125, Color::accent, "125 bytes usados de 1 KB (13%)"},
        // More free than total: nothing used.
        {1000, -500, 0.0, Color::accent, "Zero KB usados de 1 KB (0%)"},
    };
    for (const Case& c : cases) {
        const auto u = DiskViewModel::usage(volume(c.total, c.used));
        EXPECT_DOUBLE_EQ(u.fraction, c.fraction) << c.label;
        EXPECT_EQ(u.color, c.color) << c.label;
        EXPECT_EQ(u.label, c.label);
    }
    // The title counts what is free, 500 - 400 = 100 GB, while the label above counts what is
    // used.
    EXPECT_EQ(DiskViewModel::volumeTitle(volume(500 * GB, 400 * GB)), "Dados — 100 GB livres de 500 GB");
}

TEST(DiskViewModel, PercentTextsInBothLanguages)
{
    struct Case {
        double share;
        const char* pt;
        const char* en;
    };
    // The cut for "<0,1%" is made on the share before rounding: 0.0009999 would round to 0.1 but
    // still gets the sign, while 0.001 does not. Zero is exempt, as nothing is there to hint at.
    const Case cases[] = {
        {0.0004, "<0,1%", "<0.1%"},
        {0.0009999, "<0,1%", "<0.1%"},
        {0.001, "0,1%", "0.1%"},
        {0.0, "0,0%", "0.0%"},
        {0.8, "80,0%", "80.0%"},
        {1.0, "100,0%", "100.0%"},
        {0.12345, "12,3%", "12.3%"},
        {12.3456, "1.234,6%", "1,234.6%"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DiskViewModel::percent(c.share, "pt_BR"), c.pt) << c.share;
        EXPECT_EQ(DiskViewModel::percent(c.share, "en_US"), c.en) << c.share;
    }
    // Without a language argument the text follows the global setting, which is Portuguese at this
    // point.
    EXPECT_EQ(DiskViewModel::percent(0.0004), "<0,1%");
    Localization::set(AppLanguage::en);
    EXPECT_EQ(DiskViewModel::percent(0.0004), "<0.1%");
    EXPECT_EQ(DiskViewModel::number(1234567), "1,234,567");
    // The language is shared by the whole process, so it must go back for the tests that run after
    // this one. The checks above are EXPECTs, which do not return on failure, so this line is
    // still reached.
    Localization::set(AppLanguage::pt);
}

TEST(DiskViewModel, SystemRowOnlyAtAVolumesRootAndAboveOnePercentOfItsUsedSpace)
{
    struct Case {
        const char* name;
        int64_t scanned;
        bool fromVolume;
        std::optional<int64_t> systemBytes;
    };
    // With 100 GB used, the row needs more than 1 GB that the scan did not find. 99.5 GB scanned
    // leaves 0.5 GB and no row, 98 GB leaves 2 GB, and 101 GB leaves a negative rest that must not
    // become a row.
    const Case cases[] = {
        {"half a GB missing is not above 1 GB", 99'500'000'000, true, std::nullopt},
        {"2 GB missing", 98 * GB, true, 2 * GB},
        {"more scanned than used", 101 * GB, true, std::nullopt},
        {"a chosen folder never has one", 50 * GB, false, std::nullopt},
    };
    for (const Case& c : cases) {
        auto root = makeRoot("/mnt/data");
        add(root, "big", c.scanned);
        Analysed a(root, c.fromVolume ? std::optional(volume(500 * GB, 100 * GB)) : std::nullopt);
        // Stays empty when no system row exists, which tells a missing row apart from one with 0
        // bytes.
        std::optional<int64_t> system;
        for (const auto& row : a.model.rows())
            if (row.kind == Kind::system)
                system = row.bytes;
        EXPECT_EQ(system, c.systemBytes) << c.name;
    }

    // Below the root, even of a volume, there is none.
    auto root = makeRoot("/mnt/data");
    // Only this call adds to the root's size, so the system row is 100 - 10 = 90 GB.
    auto sub = add(root, "sub", 10 * GB);
    add(sub, "inner", 10 * GB);
    Analysed a(root, volume(500 * GB, 100 * GB));
    ASSERT_EQ(a.model.rows().size(), 2u);
    EXPECT_EQ(a.model.rows()[0].kind, Kind::system);  // 90 GB, largest first
    a.model.show(sub);
    ASSERT_EQ(a.model.rows().size(), 1u);
    EXPECT_EQ(a.model.rows()[0].kind, Kind::node);
}

// A disk with root's 5 % reserve, as statvfs tells it: 45 GB in use, 55 GB free for the user. The
// analysis of "/" could read 20 GB of it. The reserve is no one's used space, and no row may be larger
// than the total it is a share of.
TEST(DiskViewModel, UsedSpaceLeavesTheRootReserveOutAndNoRowExceedsItsTotal)
{
    // The first three figures are counts of 1000-byte units: 105 GB in all, 60 GB free, 55 GB of
    // it free for the user. Used is 105 - 60 = 45 GB, and the total becomes 45 + 55 = 100 GB,
    // which leaves out the 5 GB reserve.
    const Mounts::Capacity capacity = Mounts::capacityOf({105 * GB / 1000, 60 * GB / 1000, 55 * GB / 1000, 1000, 1000});
    const DiskScanner::Volume disk {"/", "Sistema", capacity.total, capacity.available};
    EXPECT_EQ(disk.used(), 45 * GB);
    EXPECT_EQ(DiskViewModel::usage(disk).label, "45 GB usados de 100 GB (45%)");

    auto root = makeRoot("/");
    add(root, "usr", 12 * GB);
    add(root, "home", 8 * GB);
    Analysed a(root, disk);
    ASSERT_EQ(a.model.rows().size(), 3u);
    ASSERT_EQ(a.model.rows()[0].kind, Kind::system);
    // 45 GB used less the 12 + 8 GB that could be read. Taking the reserve as used would have
    // given 30.
    EXPECT_EQ(a.model.rows()[0].bytes, 25 * GB);
    // The rows share out the used space, and the folder total says so.
    EXPECT_EQ(a.model.folderTotal(), "45 GB");
    double sum = 0;
    for (size_t i = 0; i < a.model.rows().size(); ++i) {
        const auto t = a.model.rowText(i);
        EXPECT_LE(a.model.rows()[i].bytes, 45 * GB);
        EXPECT_LE(t.share, 1.0);
        sum += t.share;
    }
    // The shares 25/45, 12/45 and 8/45 are rounded doubles, so their sum may miss 1 by a hair.
    EXPECT_NEAR(sum, 1.0, 1e-12);
    // Below the root there is no system row and the total is the folder's own.
    a.model.show(root->children[0]);
    EXPECT_EQ(a.model.folderTotal(), "12 GB");
}

TEST(DiskViewModel, RowsAreSortedByBytesWithSummaryRowsAmongThem)
{
    auto root = makeRoot("/data");
    add(root, "b", 300);
    add(root, "a", 500);
    add(root, "c", 300);
    root->looseBytes = 400;
    root->looseCount = 7;
    root->otherBytes = 100;
    root->otherCount = 2;
    // The 400 loose and 100 other bytes are set directly on the node, so its total has to be
    // raised by hand.
    root->size += 500;
    Analysed a(root);
    // Sizes run 500, 400, 300, 300, 100. The summary rows get no fixed place at the end, and of
    // the two equal folders "b" stays before "c".
    EXPECT_EQ(a.titles(), (std::vector<std::string> {"a", "Arquivos soltos nesta pasta", "b", "c",
                                                     "Outras 2 pastas pequenas"}));
    EXPECT_EQ(a.model.rowText(1).subtitle, "7 arquivos");
    EXPECT_EQ(a.model.rowText(4).subtitle, "Somadas numa linha só");
}

TEST(DiskViewModel, SharesAddUpToTheVolumesUsedSpaceAndAreZeroInAnEmptyFolder)
{
    auto root = makeRoot("/");
    add(root, "usr", 60 * GB);
    add(root, "home", 20 * GB, true, 1234);
    root->looseBytes = 5 * GB;
    root->looseCount = 1;
    root->size += 5 * GB;
    // The scan found 60 + 20 + 5 = 85 GB of the 100 in use, so a system row of 15 GB joins in. By
    // size it comes third, ahead of the 5 GB of loose files.
    Analysed a(root, volume(500 * GB, 100 * GB, "/", "Sistema"));
    ASSERT_EQ(a.model.rows().size(), 4u);
    double sum = 0;
    for (size_t i = 0; i < a.model.rows().size(); ++i)
        sum += a.model.rowText(i).share;
    EXPECT_NEAR(sum, 1.0, 1e-12);
    const auto usr = a.model.rowText(0);
    // The share is taken of the used space: 60 / 100, not 60 / 85 of what was scanned.
    EXPECT_DOUBLE_EQ(usr.share, 0.6);
    EXPECT_EQ(usr.shareColor, Color::orange);
    EXPECT_EQ(usr.percent, "60,0%");
    const auto home = a.model.rowText(1);
    EXPECT_EQ(home.shareColor, Color::accent);
    EXPECT_EQ(home.subtitle, "1.234 arquivos");
    const auto system = a.model.rowText(2);
    EXPECT_EQ(system.kind, Kind::system);
    EXPECT_EQ(system.shareColor, Color::gray);
    EXPECT_EQ(system.percent, "15,0%");
    EXPECT_TRUE(system.titleSecondary);
    EXPECT_EQ(system.adviceLevel, Level::keep);
    EXPECT_EQ(system.adviceTitle, "● Não apague");
    EXPECT_EQ(system.adviceDetail, "Gerenciado pelo macOS: ele libera este espaço sozinho quando precisa.");
    EXPECT_EQ(a.model.pathLabel(), "Sistema");

    // A folder of size 0: every share is 0, not a division by zero.
    auto empty = makeRoot("/empty");
    add(empty, "nothing", 0);
    // Loose files with no bytes still get their row, because the count decides, so two rows are
    // expected.
    empty->looseCount = 3;
    Analysed b(empty);
    ASSERT_EQ(b.model.rows().size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(b.model.rowText(i).share, 0.0);
        EXPECT_EQ(b.model.rowText(i).percent, "0,0%");
    }

    // A share exactly at 0.4 is not orange; a tiny one still says it is there.
    auto root2 = makeRoot("/x");
    // The three sizes add up to 1,000,000, which makes this share exactly 0.4 and the last one
    // 0.0003. Sorted by size, "rest" takes row 0 and "forty" row 1.
    add(root2, "forty", 400'000);
    add(root2, "rest", 599'700);
    add(root2, "tiny", 300);
    Analysed c(root2);
    EXPECT_EQ(c.model.rowText(1).shareColor, Color::accent);
    EXPECT_EQ(c.model.rowText(2).percent, "<0,1%");
}

TEST(DiskViewModel, LooseAndOtherRowsTakeTheFoldersOwnAdviceOnlyWhenItIsDecisive)
{
    // The advice for a home folder depends on the current user's home, so the paths are built from
    // it rather than written out.
    const std::string home = Paths::home();
    struct Case {
        std::string folder;
        Level level;
        std::string detail;
    };
    const std::string generic = "Arquivos direto nesta pasta. Confira um por um antes de apagar.";
    const Case cases[] = {
        {home + "/Library/Caches", Level::safe, "Cache: os apps recriam estes arquivos quando precisam."},
        {home + "/Library", Level::keep,
         "Configurações e dados dos seus apps. Apagar tudo aqui faz os apps perderem as configurações."},
        {"/Applications", Level::apps,
         "Aplicativos. Para remover um app e os resíduos dele, use a aba Desinstalar apps."},
        {home + "/Documents", Level::review, generic},  // a review row of its own gives way to the generic text
        {home + "/projeto", Level::review, generic},    // neutral
    };
    for (const Case& c : cases) {
        auto root = makeRoot(c.folder);
        root->looseBytes = 10;
        root->looseCount = 1;
        root->otherBytes = 5;
        root->otherCount = 2;
        // Set outright to 10 + 5, since this folder has no children that could have added to it.
        root->size = 15;
        Analysed a(root);
        ASSERT_EQ(a.model.rows().size(), 2u);
        // Row 0 is the loose files with 10 bytes and row 1 the other folders with 5. Both must
        // carry the same advice.
        for (size_t i = 0; i < 2; ++i) {
            const auto t = a.model.rowText(i);
            EXPECT_EQ(t.adviceLevel, c.level) << c.folder;
            EXPECT_EQ(t.adviceDetail, c.detail) << c.folder;
        }
        EXPECT_EQ(a.model.rowText(0).subtitle, "1 arquivo");
    }
}

TEST(DiskViewModel, NavigationDownAndBackSelectsTheFolderLeft)
{
    auto root = makeRoot("/mnt/data");
    add(root, "big", 50 * GB);
    auto docs = add(root, "docs", 10 * GB, true, 2);
    auto inner = add(docs, "inner", 10 * GB);
    add(inner, "file.iso", 10 * GB, false);
    // The used space equals the 60 GB scanned, so no system row slips in and shifts the row
    // numbers used below.
    Analysed a(root, volume(500 * GB, 60 * GB));
    EXPECT_FALSE(a.model.canGoUp());
    EXPECT_EQ(a.model.pathLabel(), "Dados");
    EXPECT_EQ(a.model.folderTotal(), "60 GB");

    // Open "docs" (row 1), then "inner", then back up twice.
    auto open = a.model.openAction(1);
    ASSERT_EQ(open.kind, DiskViewModel::OpenAction::Kind::show);
    a.model.show(open.node);
    a.model.show(a.model.openAction(0).node);
    EXPECT_EQ(a.model.pathLabel(), "Dados  ›  docs  ›  inner");
    EXPECT_EQ(a.model.pathToolTip(), "/mnt/data/docs/inner");
    EXPECT_TRUE(a.model.canGoUp());
    const auto file = a.model.openAction(0);
    EXPECT_EQ(file.kind, DiskViewModel::OpenAction::Kind::reveal);
    EXPECT_EQ(file.node->path(), "/mnt/data/docs/inner/file.iso");

    // goUp() returns the row of the folder just left, so that the list can select it again:
    // "inner" is row 0 of "docs". At the root it returns nothing and stays where it is.
    EXPECT_EQ(a.model.goUp(), std::optional<size_t>(0));
    EXPECT_EQ(a.model.current(), docs);
    EXPECT_EQ(a.model.goUp(), std::optional<size_t>(1));  // "docs" is second after "big"
    EXPECT_EQ(a.model.current(), root);
    EXPECT_EQ(a.model.goUp(), std::nullopt);
    EXPECT_EQ(a.model.current(), root);

    // A chosen folder's root shows its full path.
    auto chosen = makeRoot("/srv/x");
    add(chosen, "y", 1);
    Analysed b(chosen);
    b.model.show(chosen->children[0]);
    EXPECT_EQ(b.model.pathLabel(), "/srv/x  ›  y");
}

TEST(DiskViewModel, SummaryRowsOpenNothingRevealTheFolderAndCopyNothing)
{
    auto root = makeRoot("/data");
    add(root, "a", 100);
    root->looseBytes = 50;
    root->looseCount = 2;
    root->size += 50;
    Analysed a(root);
    ASSERT_EQ(a.model.rows()[1].kind, Kind::loose);
    EXPECT_EQ(a.model.openAction(1).kind, DiskViewModel::OpenAction::Kind::nothing);
    EXPECT_EQ(a.model.revealPath(1), "/data");
    // No selection and an index past the end both fall back to the folder on show, as a summary
    // row does. Copying has no such fallback, since it would hand over a path other than the
    // row's.
    EXPECT_EQ(a.model.revealPath(std::nullopt), "/data");
    EXPECT_EQ(a.model.revealPath(7), "/data");
    EXPECT_EQ(a.model.copyPath(1), std::nullopt);
    EXPECT_EQ(a.model.copyPath(0), "/data/a");
    EXPECT_EQ(a.model.revealPath(0), "/data/a");

    // Before an analysis there is no folder to fall back to either.
    DiskViewModel empty;
    EXPECT_EQ(empty.revealPath(std::nullopt), std::nullopt);
    EXPECT_FALSE(empty.canReveal());
}

TEST(DiskViewModel, ANameThatIsNotUtf8IsShownRepairedButActedOnWithItsBytes)
{
    const std::string raw = "caf\xe9";  // Latin-1, not UTF-8
    auto root = makeRoot("/data");
    auto bad = add(root, raw, 100);
    Analysed a(root);
    const auto t = a.model.rowText(0);
    // The lone byte e9 becomes U+FFFD, which is ef bf bd in UTF-8.
    EXPECT_EQ(t.title, "caf\xef\xbf\xbd");
    EXPECT_EQ(t.toolTip, "/data/caf\xef\xbf\xbd");
    // The raw bytes must survive here: the repaired name would point at a file that does not
    // exist.
    EXPECT_EQ(a.model.copyPath(0), "/data/" + raw);
    EXPECT_EQ(a.model.revealPath(0), "/data/" + raw);
    a.model.show(bad);
    EXPECT_EQ(a.model.pathLabel(), "/data  ›  caf\xef\xbf\xbd");
}

TEST(DiskViewModel, StoppedAnalysisSaysSoAndTheNextOneRunsNormally)
{
    auto clock = std::make_shared<FakeClock>();
    DiskViewModel model(clock);
    EXPECT_EQ(model.status(), "Escolha um disco e clique em Analisar para ver as pastas mais pesadas.");
    const int g1 = model.begin("/data", std::nullopt);
    EXPECT_TRUE(model.busy());
    EXPECT_TRUE(model.spinning());
    EXPECT_EQ(model.status(), "Medindo /data…");
    const auto cancelled1 = model.cancelledCheck(g1);
    EXPECT_FALSE(cancelled1());
    EXPECT_TRUE(model.progress(g1, 4000, "/data/x"));
    EXPECT_EQ(model.status(), "4.000 arquivos lidos · /data/x");
    // stop() only raises the flag that the scan polls. The model leaves its busy state when the
    // scan reports back through finish(), here with no tree.
    model.stop();
    EXPECT_TRUE(cancelled1());
    // A null tree has two meanings. After stop() it reads as an interruption, and without one, as
    // at the end of this test, as a folder that could not be read.
    EXPECT_TRUE(model.finish(g1, nullptr, {}));
    EXPECT_FALSE(model.busy());
    EXPECT_EQ(model.status(), "Análise interrompida.");

    const int g2 = model.begin("/data", std::nullopt);
    EXPECT_NE(g1, g2);
    EXPECT_FALSE(model.cancelledCheck(g2)());
    EXPECT_TRUE(cancelled1());  // the first one stays stopped
    auto root = makeRoot("/data");
    add(root, "a", 1'500'000, true, 3);
    // The fake clock moves only when told to, so the analysis lasts exactly 2.5 s. It shows as 3,
    // a half rounded up; rounding to even would show 2.
    clock->advance(2.5);
    EXPECT_TRUE(model.finish(g2, root, [] { return true; }));
    EXPECT_EQ(model.status(), "1.5 MB em 3 arquivos, medidos em 3 s.");
    EXPECT_EQ(model.current(), root);

    // A failure that nobody asked for is a read failure.
    const int g3 = model.begin("/gone", std::nullopt);
    // begin() drops the previous tree and its rows at once, so a failed analysis does not leave
    // the old result on show.
    EXPECT_EQ(model.root(), nullptr);
    EXPECT_TRUE(model.rows().empty());
    model.finish(g3, nullptr, {});
    EXPECT_EQ(model.status(), "Não foi possível ler /gone.");
}

TEST(DiskViewModel, ReportsOfAnEarlierAnalysisNeverCoverANewerOne)
{
    DiskViewModel model(std::make_shared<FakeClock>());
    const int g1 = model.begin("/a", std::nullopt);
    const int g2 = model.begin("/b", std::nullopt);
    EXPECT_TRUE(model.cancelledCheck(g1)());  // replaced, so it stops rather than holding the queue up
    EXPECT_FALSE(model.cancelledCheck(g2)());
    // progress() and finish() return false for a report they dropped, and leave the status alone.
    EXPECT_FALSE(model.progress(g1, 2000, "/a/old"));
    EXPECT_EQ(model.status(), "Medindo /b…");
    EXPECT_FALSE(model.finish(g1, nullptr, {}));  // dropped: still measuring /b
    EXPECT_TRUE(model.busy());
    EXPECT_EQ(model.status(), "Medindo /b…");
    auto root = makeRoot("/b");
    // This tree has no folder left out, so the question about disk access does not come up and an
    // empty function will do.
    EXPECT_TRUE(model.finish(g2, root, {}));
    const std::string done = model.status();
    // The number is still the latest one, but its analysis has ended. A late report must not
    // replace the final summary.
    EXPECT_FALSE(model.progress(g2, 6000, "/b/late"));  // after its own end
    EXPECT_EQ(model.status(), done);
}

TEST(DiskViewModel, FoldersLeftOutAreNamedByFullDiskAccess)
{
    for (const bool granted : {true, false}) {
        auto root = makeRoot("/data");
        auto a = add(root, "a", 100);
        // Each folder carries its own count, and the status sums them over the tree: 2 here and 1
        // at the root make 3.
        a->unreadable = 2;
        root->unreadable = 1;
        DiskViewModel model(std::make_shared<FakeClock>());
        const int g = model.begin("/data", std::nullopt);
        // Counts the calls: access is asked about once for the whole analysis, not once per
        // folder. It is asked inside finish(), so capturing locals by reference works.
        int asked = 0;
        model.finish(g, root, [&] {
            ++asked;
            return granted;
        });
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(model.status(),
                  granted ? "100 bytes em 1 arquivos, medidos em 0 s. 3 pastas protegidas pelo macOS ficaram de fora."
                          : "100 bytes em 1 arquivos, medidos em 0 s. 3 pastas sem permissão ficaram de fora (dê "
                            "Acesso Total ao Disco para medir tudo).");
    }
}

TEST(DiskViewModel, APrunedFolderIsGraftedOnlyIntoTheAnalysisItCameFrom)
{
    auto root = makeRoot("/data");
    auto small = add(root, "small", 4'000'000, true, 9);
    // A pruned folder has its totals but not its children, so opening it asks for a measurement
    // instead of showing an empty list.
    small->pruned = true;
    small->looseCount = 9;
    small->looseBytes = 4'000'000;
    small->unreadable = 1;
    Analysed a(root);
    const auto open = a.model.openAction(0);
    ASSERT_EQ(open.kind, DiskViewModel::OpenAction::Kind::measure);

    // The new measurement is a tree with its own root at the same path. Its figures, 2,000,000 +
    // 1,500,000 + 500,000, match the 4,000,000 already known for "small".
    auto second = makeRoot("/data/small");
    add(second, "sub", 2'000'000)->pruned = true;
    add(second, "big.bin", 1'500'000, false);
    second->looseBytes = 500'000;
    second->looseCount = 7;
    const int g = a.model.beginMeasure();
    EXPECT_TRUE(a.model.spinning());
    // Hangs the children below the existing node, takes over the loose figures, clears the pruned
    // mark and opens the folder. The temporary root does not become part of the tree.
    EXPECT_TRUE(a.model.finishMeasure(g, open.node, second));
    EXPECT_FALSE(a.model.spinning());
    EXPECT_EQ(a.model.current(), small);
    EXPECT_FALSE(small->pruned);
    EXPECT_EQ(small->size, 4'000'000);  // the first analysis' figures stay
    EXPECT_EQ(small->fileCount, 9);
    EXPECT_EQ(small->unreadable, 1);
    // Was 9 while the folder was pruned. The new count replaces it, since "sub" and "big.bin" now
    // have rows of their own.
    EXPECT_EQ(small->looseCount, 7);
    ASSERT_EQ(small->children.size(), 2u);
    // The children must point to the node in the tree, not to the temporary root. They hold their
    // parent weakly, so their paths would break once that root is gone.
    EXPECT_EQ(small->children[0]->parent.lock(), small);
    EXPECT_EQ(small->children[0]->path(), "/data/small/sub");
    EXPECT_EQ(a.titles(), (std::vector<std::string> {"sub", "big.bin", "Arquivos soltos nesta pasta"}));
    EXPECT_EQ(a.model.openAction(0).kind, DiskViewModel::OpenAction::Kind::measure);  // pruned again: measures
    EXPECT_EQ(a.model.goUp(), std::optional<size_t>(0));

    // A second measurement that ends after a newer analysis began changes nothing; the spinner keeps
    // turning for that analysis.
    auto other = add(root, "other", 1, true);
    other->pruned = true;
    const int old = a.model.beginMeasure();
    // Makes the measurement's number stale. The model lets go of the old tree, but the test's own
    // pointers keep "other" alive for the checks below.
    a.model.begin("/data", std::nullopt);
    auto result = makeRoot("/data/other");
    add(result, "x", 1);
    EXPECT_FALSE(a.model.finishMeasure(old, other, result));
    EXPECT_TRUE(other->pruned);
    EXPECT_TRUE(other->children.empty());
    EXPECT_TRUE(a.model.spinning());
    EXPECT_TRUE(a.model.busy());
    // The running analysis has no rows yet, so row 0 does not exist and opens nothing.
    EXPECT_EQ(a.model.openAction(0).kind, DiskViewModel::OpenAction::Kind::nothing);
}

TEST(DiskViewModel, TheCancelCheckIsSafeFromAnotherThreadAndOutlivesTheModel)
{
    // Declared outside the block so that it outlives the model. It can therefore not lean on the
    // model's members and has to share ownership of the state it reads.
    DiskScanner::Cancelled check;
    {
        DiskViewModel model(std::make_shared<FakeClock>());
        const int g = model.begin("/data", std::nullopt);
        check = model.cancelledCheck(g);
        std::atomic<bool> seen {false};
        // Spins like a scan that polls between folders, and ends only when stop() on the main
        // thread becomes visible here. If it never did, join() would hang.
        std::thread scan([&] {
            while (!check())
                std::this_thread::yield();
            seen = true;
        });
        model.stop();
        // Must come before the block ends, because the thread uses seen by reference and a
        // std::thread destroyed while joinable terminates the program.
        scan.join();
        EXPECT_TRUE(seen);
    }
    EXPECT_TRUE(check());  // the model is gone; the scan still asks safely
}

TEST(DiskViewModel, VolumeChoices)
{
    DiskViewModel model;
    // With no volumes the index is -1, which volumeAt() accepts and answers with nothing, so a
    // caller can pass it on unchecked.
    EXPECT_EQ(model.initialVolumeIndex(), -1);
    EXPECT_EQ(model.volumeAt(0), std::nullopt);
    // Two volumes share the mount point "/". Both lookups take the first, index 1 and "raiz".
    model.setVolumes({volume(10, 1, "/boot", "boot"), volume(10, 1, "/", "raiz"), volume(10, 1, "/", "outra")});
    EXPECT_EQ(model.initialVolumeIndex(), 1);
    EXPECT_EQ(model.volumeAt(-1), std::nullopt);
    EXPECT_EQ(model.volumeAt(3), std::nullopt);
    EXPECT_EQ(model.volumeMountedAt("/")->name, "raiz");
    EXPECT_EQ(model.volumeMountedAt("/srv"), std::nullopt);
    model.setVolumes({volume(10, 1, "/boot", "boot")});
    // Without a volume at "/" the choice falls back to the first in the list.
    EXPECT_EQ(model.initialVolumeIndex(), 0);
}

}  // namespace
