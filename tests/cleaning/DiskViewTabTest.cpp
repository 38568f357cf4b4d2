/*
 * Drives the disk view, and the cleaning tab that hosts it, through their real widgets over small
 * trees of exactly allocated files. Tab swaps the controller's services before building it:
 * volumes, reveals and disk access are canned, while the scan notes its root and then runs the
 * real walk. A walk runs beside the main thread, so a test starts one, pumps events until the view
 * is idle, and only then reads labels, rows and the noted roots. The cleaning tests set their
 * environment variables first and then build the controller, since those variables decide what it
 * opens with.
 */
#include "TabTesting.h"
#include "TestEnv.h"
#include "cleaning/AdviceCell.h"
#include "cleaning/BarCell.h"
#include "cleaning/BarView.h"
#include "cleaning/CachesViewController.h"
#include "cleaning/CleaningViewController.h"
#include "cleaning/DiskViewController.h"
#include "platform/FileIO.h"
#include "platform/PathText.h"
#include "ui/Bytes.h"
#include "ui/IconTextCell.h"
#include "ui/Label.h"
#include "ui/Spinner.h"
#include "ui/TableView.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QMainWindow>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <atomic>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace TabTesting;

constexpr int64_t KiB = 1024;
constexpr int64_t MiB = 1024 * KiB;
const std::string kLatin1Name = "caf\xe9";  // not UTF-8
// The name as the view shows it: the bytes EF BF BD are U+FFFD in UTF-8 and stand where the single
// byte E9 was.
const std::string kShownName = "caf\xef\xbf\xbd";

// A file with `bytes` allocated, without writing them; false when the file system allocates otherwise.
bool allocate(const std::string& path, int64_t bytes)
{
    FileIO::makeDirectories(PathText::deletingLastComponent(path));
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    // posix_fallocate rejects a length of zero, so an empty file skips it. For other lengths it
    // reserves the blocks, and the file takes real space without any data being written.
    const bool ok = bytes == 0 || posix_fallocate(fd, 0, bytes) == 0;
    close(fd);
    struct stat st {};
    // st_blocks counts units of 512 bytes whatever the file system's own block size, so a 4 KiB
    // file must report 8. A file system that rounds up or adds blocks fails here, because the
    // tests compare exact sizes.
    return ok && lstat(path.c_str(), &st) == 0 && static_cast<int64_t>(st.st_blocks) * 512 == bytes;
}

// A small tree: a 50 MiB film (a row of its own), a big folder, two small folders that the first analysis
// prunes (one of them with a name that is not UTF-8) and a loose file.
struct Tree {
    std::string root = TestEnv::makeFolder("disk");
    bool ok = true;

    Tree()
    {
        // Nine files in all. By allocated size the root's rows are 50 MiB, 9 MiB for "grande", 4
        // MiB and 4 KiB for "pequena", 1 MiB for the folder with the odd name, and 4 KiB loose.
        // The tests rely on this order and on which folders fall below 5 MiB. The chain stops at
        // the first failure, which leaves a partial tree and ok false.
        ok = allocate(root + "/filme.mov", 50 * MiB) && allocate(root + "/grande/dados.bin", 8 * MiB)
            && allocate(root + "/grande/sub/x.bin", 1 * MiB) && allocate(root + "/pequena/a.bin", 2 * MiB)
            && allocate(root + "/pequena/b.bin", 1 * MiB + 512 * KiB) && allocate(root + "/pequena/c.txt", 4 * KiB)
            && allocate(root + "/pequena/dentro/d.bin", 512 * KiB)
            && allocate(root + "/" + kLatin1Name + "/x.bin", 1 * MiB) && allocate(root + "/solto.txt", 4 * KiB);
    }
};

// A macro because GTEST_SKIP returns from the function it is written in; inside a helper function
// it would leave only the helper and the test would go on.
#define NEEDS_TREE(tree)                                                                                 \
    do {                                                                                                 \
        if (!(tree).ok)                                                                                  \
            GTEST_SKIP() << "this file system does not allocate exactly";                                \
    } while (0)

struct Tab {
    std::vector<std::vector<std::string>> revealed;
    std::vector<std::string> scanned;  // roots in the order the queue ran them
    // Guards the write, which happens on the thread that walks. The tests read the list without
    // it, and so only after idle() has returned or when no walk was started.
    std::mutex scannedLock;
    std::unique_ptr<DiskViewController> controller;
    QMainWindow window;

    explicit Tab(std::vector<DiskScanner::Volume> volumes = {},
                 const std::function<void(DiskViewController::Services&)>& configure = {})
    {
        // The cleaning tests set this variable in the same process and leave it set. A leftover
        // would name a folder for the new controller to analyse unasked.
        unsetenv("TIDELARK_DISCO_PASTA");
        auto s = DiskViewController::defaultServices();
        s.volumes = [volumes] { return volumes; };
        s.reveal = [this](const std::vector<std::string>& paths) { revealed.push_back(paths); };
        s.hasFullDiskAccess = [] { return true; };
        // The capture copies the existing scan before the assignment replaces it; without that
        // copy the wrapper would have nothing real to call.
        s.scan = [this, real = s.scan](const std::string& root, int64_t big, const DiskScanner::Progress& progress,
                                       const DiskScanner::Cancelled& cancelled) {
            {
                std::lock_guard hold(scannedLock);
                scanned.push_back(root);
            }
            return real(root, big, progress, cancelled);
        };
        // Runs last, so a test can replace a service or wrap the recording scan above. A scan that
        // does not call on to the wrapped one leaves no entry in scanned.
        if (configure)
            configure(s);
        controller = std::make_unique<DiskViewController>(nullptr, std::move(s));
        window.setCentralWidget(controller->view());
        window.resize(1120, 720);
        window.show();
    }

    ~Tab()
    {
        // QMainWindow deletes its central widget, but the view belongs to the controller. Taking
        // it out first prevents a second deletion, and the controller then goes while the lists
        // and the lock its services use still exist.
        window.takeCentralWidget();
        controller.reset();
    }

    DiskViewController& c() { return *controller; }
    std::string status() { return c().status->text().toStdString(); }
    // Waits for both the model and the spinner, because measuring a pruned folder again turns the
    // spinner without counting as an analysis. The result must be checked, as a failed wait leaves
    // the view in mid-work.
    bool idle() { return pumpUntil([&] { return !c().model().busy() && !c().spinner->isAnimating(); }); }
    std::vector<std::string> titles() { return columnTexts(c().table, "name"); }

    void analyzeFolder(const std::string& path)
    {
        // Without a volume there is no used space to complete, so no system row appears. A failed
        // assertion in this helper leaves only the helper; the calling test continues.
        c().analyze(path, std::nullopt);
        ASSERT_TRUE(idle());
    }

    // Gives the first row with that title, or -1 when there is none, which tests also use to prove
    // that a row is absent.
    int rowOf(const std::string& title)
    {
        const auto t = titles();
        const auto it = std::find(t.begin(), t.end(), title);
        return it == t.end() ? -1 : static_cast<int>(it - t.begin());
    }

    // A double click on the row, as the table's double action gives it.
    void open(const std::string& title)
    {
        const int row = rowOf(title);
        ASSERT_GE(row, 0) << title;
        // openRow takes no row and works on the selection, so the row has to be selected first.
        c().table->selectRow(row);
        c().openRow();
    }

    template <typename Cell>
    Cell* cell(int row, const char* column)
    {
        // The row is brought into view and pending events are run before its widget is asked for.
        // The cast gives null when the cell holds no widget or one of another type, so callers
        // check it.
        c().table->scrollTo(c().table->model()->index(row, 0));
        QApplication::processEvents();
        return qobject_cast<Cell*>(c().table->cellWidget(row, TabTesting::column(c().table, column)));
    }
};

DiskScanner::Volume volumeAt(const std::string& url, int64_t total, int64_t used)
{
    // The last field is the free space, not the used: 800 MB used of 1 GB is stored as 200 MB.
    return {url, "Dados", total, total - used};
}

TEST(DiskViewTab, BeforeAnyAnalysisTheVolumeShowsItsUsageAndNothingElseIsOn)
{
    Tab tab({volumeAt("/mnt/a", 1000 * 1000 * 1000, 800 * 1000 * 1000),
             volumeAt("/", 500LL * 1000 * 1000 * 1000, 460LL * 1000 * 1000 * 1000)});
    EXPECT_EQ(tab.status(), "Escolha um disco e clique em Analisar para ver as pastas mais pesadas.");
    // The volume mounted at "/" is chosen first.
    EXPECT_EQ(tab.c().volumePopup->currentIndex(), 1);
    EXPECT_EQ(tab.c().volumePopup->itemText(0).toStdString(), "Dados — 200 MB livres de 1 GB");
    EXPECT_EQ(tab.c().usageLabel->text().toStdString(), "460 GB usados de 500 GB (92%)");
    EXPECT_DOUBLE_EQ(tab.c().usageBar->fraction(), 0.92);
    EXPECT_EQ(tab.c().usageBar->color(), SystemColor::red);
    // The second volume's 0.92 was red; the first, with 800 MB of 1 GB used, is at 0.8 and orange.
    // The handler is called directly, so the check does not depend on which signal the popup
    // sends.
    tab.c().volumePopup->setCurrentIndex(0);
    tab.c().volumeChanged();
    EXPECT_EQ(tab.c().usageBar->color(), SystemColor::orange);
    EXPECT_EQ(tab.c().table->model()->rowCount(), 0);
    EXPECT_FALSE(tab.c().backButton->isEnabled());
    EXPECT_FALSE(tab.c().revealButton->isEnabled());
    EXPECT_TRUE(tab.scanned.empty());  // nothing is measured until asked
}

TEST(DiskViewTab, StopThenAnalyseAgainRunsNormally)
{
    Tree tree;
    NEEDS_TREE(tree);
    // The first walk reports progress until it is told to stop, as a long walk does.
    std::atomic<int> walks {0};
    Tab tab({volumeAt(tree.root, 10 * 1000 * MiB, 100 * MiB)}, [&](DiskViewController::Services& s) {
        // Here the wrapped scan is Tab's recording one, so the walk that gets stopped is not noted
        // in scanned.
        s.scan = [&walks, real = s.scan](const std::string& root, int64_t big, const DiskScanner::Progress& progress,
                                         const DiskScanner::Cancelled& cancelled) -> std::shared_ptr<DiskNode> {
            // The counter is read before it is raised: the first walk sees 0 and stays in the loop
            // below, later ones see 1 or more and run for real.
            if (walks++ > 0)
                return real(root, big, progress, cancelled);
            // Has no end of its own. Only the cancel check leaves it, so a stop request that did
            // not reach the walk would make the wait for idle fail.
            for (int64_t n = 2000;; n += 2000) {
                if (cancelled())
                    return nullptr;
                progress(n, root + "/grande");
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        };
    });
    tab.c().analyzeClicked();
    // These checks hold right after the click, before any event is pumped: the controls change at
    // once and do not wait for the walk.
    EXPECT_EQ(tab.status(), "Medindo " + tree.root + "…");
    EXPECT_EQ(tab.c().analyzeButton->text().toStdString(), "Parar");
    EXPECT_FALSE(tab.c().chooseButton->isEnabled());
    EXPECT_FALSE(tab.c().volumePopup->isEnabled());
    EXPECT_TRUE(tab.c().spinner->isAnimating());
    // Progress comes from the walking thread and reaches the label only while events are pumped.
    ASSERT_TRUE(pumpUntil([&] { return tab.status().find("arquivos lidos · " + tree.root + "/grande") != std::string::npos; }));

    tab.c().analyzeClicked();  // "Parar"
    ASSERT_TRUE(tab.idle());
    // The walk returned null, yet the status speaks of an interruption and not of an unreadable
    // folder.
    EXPECT_EQ(tab.status(), "Análise interrompida.");
    EXPECT_EQ(tab.c().analyzeButton->text().toStdString(), "Analisar");
    EXPECT_TRUE(tab.c().chooseButton->isEnabled());
    EXPECT_EQ(tab.c().table->model()->rowCount(), 0);

    tab.c().analyzeClicked();
    ASSERT_TRUE(tab.idle());
    EXPECT_NE(tab.status().find(" em 9 arquivos, medidos em "), std::string::npos) << tab.status();
    EXPECT_EQ(tab.titles().front(), "filme.mov");
    // A volume's root goes by the volume's name here, where a chosen folder shows its full path.
    EXPECT_EQ(tab.c().pathLabel->text().toStdString(), "Dados");
}

TEST(DiskViewTab, OpenAFolderGoBackAndOpenAPrunedOneThatMeasuresItselfAgain)
{
    Tree tree;
    NEEDS_TREE(tree);
    Tab tab;
    tab.analyzeFolder(tree.root);
    // Largest first. The film has a row of its own as a big file, while the 4 KiB file is only
    // counted in the loose row.
    EXPECT_EQ(tab.titles(), (std::vector<std::string> {"filme.mov", "grande", "pequena", kShownName,
                                                       "Arquivos soltos nesta pasta"}));
    EXPECT_EQ(tab.c().pathLabel->text().toStdString(), tree.root);
    EXPECT_FALSE(tab.c().backButton->isEnabled());
    EXPECT_TRUE(tab.c().revealButton->isEnabled());

    tab.open("grande");
    EXPECT_EQ(tab.c().pathLabel->text().toStdString(), tree.root + "  ›  grande");
    // The folder holds 8 MiB and 1 MiB, together 9,437,184 bytes, and sizes are shown in decimal
    // units: 9.4 MB.
    EXPECT_EQ(tab.c().folderTotal->text().toStdString(), "9.4 MB");
    EXPECT_TRUE(tab.c().backButton->isEnabled());
    tab.c().goUp();
    const auto selected = tab.c().table->selectionModel()->selectedRows();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected.front().row(), 1);  // the folder just left
    EXPECT_FALSE(tab.c().backButton->isEnabled());

    // "pequena" is below 5 MiB: the first analysis dropped its contents; opening it measures it again with
    // the 1 MiB limit.
    tab.open("pequena");
    ASSERT_TRUE(tab.idle());
    EXPECT_EQ(tab.scanned.back(), tree.root + "/pequena");
    EXPECT_EQ(tab.c().pathLabel->text().toStdString(), tree.root + "  ›  pequena");
    // With the lower limit the files of 2 MiB and 1.5 MiB get rows of their own; the 4 KiB one
    // stays loose. The sub-folder is listed although it holds only 512 KiB.
    EXPECT_EQ(tab.titles(), (std::vector<std::string> {"a.bin", "b.bin", "dentro", "Arquivos soltos nesta pasta"}));
    // Its own sub-folder is small too and measures itself when opened.
    tab.open("dentro");
    ASSERT_TRUE(tab.idle());
    EXPECT_EQ(tab.scanned.back(), tree.root + "/pequena/dentro");
    // Its only file has 512 KiB, below the 1 MiB limit even now, so nothing but the loose row is
    // left.
    EXPECT_EQ(tab.titles(), (std::vector<std::string> {"Arquivos soltos nesta pasta"}));

    // A file row reveals the file; the loose row does nothing on a double click.
    tab.c().goUp();
    tab.c().goUp();
    tab.open("filme.mov");
    ASSERT_EQ(tab.revealed.size(), 1u);
    EXPECT_EQ(tab.revealed.back(), std::vector<std::string> {tree.root + "/filme.mov"});
    tab.open("Arquivos soltos nesta pasta");
    EXPECT_EQ(tab.revealed.size(), 1u);
    EXPECT_EQ(tab.c().pathLabel->text().toStdString(), tree.root);
    // "Revelar no Finder" on it shows the current folder.
    tab.c().revealClicked();
    EXPECT_EQ(tab.revealed.back(), std::vector<std::string> {tree.root});
}

TEST(DiskViewTab, ANameThatIsNotUtf8IsShownRepairedAndActedOnWithItsBytes)
{
    Tree tree;
    NEEDS_TREE(tree);
    Tab tab;
    tab.analyzeFolder(tree.root);
    const std::string raw = tree.root + "/" + kLatin1Name;

    // A known text goes in first; finding it unchanged afterwards shows that the copy did nothing,
    // which an empty clipboard could not tell apart from copying an empty path.
    QApplication::clipboard()->setText(QStringLiteral("antes"));
    tab.c().table->selectRow(tab.rowOf("Arquivos soltos nesta pasta"));
    tab.c().copyPath();
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "antes");  // summary rows copy nothing

    tab.c().table->selectRow(tab.rowOf(kShownName));
    tab.c().copyPath();
    const QMimeData* copied = QApplication::clipboard()->mimeData();
    ASSERT_NE(copied, nullptr);
    // Compared as raw MIME bytes. Reading the clipboard as text would decode them, and the byte E9
    // would be lost.
    EXPECT_EQ(copied->data(QStringLiteral("text/plain")).toStdString(), raw);
    // A URI can carry the byte as it is, percent-encoded as %E9. Lines of a uri-list end in CR LF.
    EXPECT_EQ(copied->data(QStringLiteral("text/uri-list")).toStdString(), "file://" + tree.root + "/caf%E9\r\n");
    tab.c().revealClicked();
    EXPECT_EQ(tab.revealed.back(), std::vector<std::string> {raw});

    // Measured again under its real name: the walk finds its file.
    tab.open(kShownName);
    ASSERT_TRUE(tab.idle());
    // The walk must get the byte name; no folder exists under the repaired one.
    EXPECT_EQ(tab.scanned.back(), raw);
    // The file has exactly 1 MiB and still gets its own row, so a file that meets the limit counts
    // as big.
    EXPECT_EQ(tab.titles(), std::vector<std::string> {"x.bin"});
    EXPECT_EQ(tab.c().pathLabel->text().toStdString(), tree.root + "  ›  " + kShownName);

    tab.c().table->selectRow(0);
    tab.c().copyPath();
    // The path below a folder is built on the parent's bytes too, not on the title that the path
    // label shows.
    EXPECT_EQ(QApplication::clipboard()->mimeData()->data(QStringLiteral("text/plain")).toStdString(), raw + "/x.bin");
}

TEST(DiskViewTab, EveryRowHasAnIconAlsoWhenItsNameIsNotUtf8)
{
    Tree tree;
    NEEDS_TREE(tree);
    Tab tab;
    tab.analyzeFolder(tree.root);
    for (const std::string& title : {std::string("grande"), std::string("filme.mov"), kShownName}) {
        auto* name = tab.cell<IconTextCell>(tab.rowOf(title), "name");
        // The icon must not depend on the name being readable, so the repaired title is checked
        // beside a plain folder and a plain file.
        ASSERT_NE(name, nullptr) << title;
        EXPECT_FALSE(name->icon->pixmap().isNull()) << title;
    }
}

// Deep enough that the path cannot fit beside the total: the path gives way at its head, the total
// stays whole, at the window's usual width and at a narrow one.
TEST(DiskViewTab, ALongPathGivesWayAndTheFolderTotalStaysWhole)
{
    std::string deep = TestEnv::makeFolder("disk-deep");
    // Kept before the loop extends deep, because the analysis starts at the top and the test then
    // opens its way down.
    const std::string root = deep;
    for (int level = 0; level < 8; ++level)
        deep += "/pasta-com-um-nome-bem-comprido-de-nivel-" + std::to_string(level);
    if (!allocate(deep + "/dados.bin", 6 * MiB))
        GTEST_SKIP() << "this file system does not allocate exactly";
    Tab tab;
    tab.analyzeFolder(root);
    // Every level holds the 6 MiB file and so lies above the 5 MiB limit. Nothing was pruned, and
    // each folder opens at once without a wait. The loop ends when the first row is no longer one
    // of the nested folders.
    while (tab.c().table->model()->rowCount() > 0 && tab.titles().front().rfind("pasta-com", 0) == 0)
        tab.open(tab.titles().front());
    // Proves that the loop got to the deepest folder; stopping earlier would leave a path that
    // might fit and make the checks below empty.
    ASSERT_EQ(tab.c().model().current()->path(), deep);
    for (const int width : {1120, 760}) {
        tab.window.resize(width, 720);
        // The labels fit their text again when the layout has run, which takes a few turns of the
        // event loop.
        pumpFor(20);
        SCOPED_TRACE(width);
        const std::string total = tab.c().folderTotal->text().toStdString();
        EXPECT_EQ(total, formatBytes(6 * MiB));
        // text() is the full content and shownText() what fits on screen. They are equal only when
        // nothing was cut.
        EXPECT_EQ(tab.c().folderTotal->shownText().toStdString(), total);
        const std::string path = tab.c().pathLabel->shownText().toStdString();
        // The ellipsis has to be at the start, and the last folder's name has to survive, as that
        // is the part that tells where the user is.
        EXPECT_EQ(path.rfind("…", 0), 0u) << path;
        EXPECT_NE(path.find("nivel-7"), std::string::npos) << path;
    }
}

TEST(DiskViewTab, CopyPathPutsTheRowsPathOnThePasteboard)
{
    Tree tree;
    NEEDS_TREE(tree);
    Tab tab;
    tab.analyzeFolder(tree.root);
    tab.c().table->selectRow(tab.rowOf("grande"));
    tab.c().copyPath();
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), tree.root + "/grande");
}

TEST(DiskViewTab, AtAVolumesRootTheSystemRowCompletesItsUsedSpace)
{
    Tree tree;
    NEEDS_TREE(tree);
    // The volume says 100 MiB more is used than the tree holds.
    const int64_t treeBytes = 50 * MiB + 8 * MiB + 1 * MiB + 2 * MiB + 1 * MiB + 512 * KiB + 4 * KiB + 512 * KiB
        + 1 * MiB + 4 * KiB;
    // The tree holds 64 MiB and 8 KiB, and the volume claims 100 MiB more. That difference is the
    // size of the system row.
    Tab tab({volumeAt(tree.root, 1000 * MiB, treeBytes + 100 * MiB)});
    QTest::keyClick(tab.c().view(), Qt::Key_Return);  // Return presses "Analisar"
    ASSERT_TRUE(tab.idle());
    const int row = tab.rowOf("Sistema e outros");
    // Sorted with the others: 100 MiB puts it ahead of the 50 MiB film.
    ASSERT_EQ(row, 0);
    auto* share = tab.cell<BarCell>(row, "share");
    ASSERT_NE(share, nullptr);
    EXPECT_EQ(share->bar->color(), SystemColor::gray);
    // The share is taken of the volume's used space, not of the tree: 100 of about 164 MiB, close
    // to 61%.
    EXPECT_EQ(share->percent->text().toStdString(), DiskViewModel::percent(100.0 * MiB / (treeBytes + 100 * MiB)));
    auto* advice = tab.cell<AdviceCell>(row, "advice");
    ASSERT_NE(advice, nullptr);
    EXPECT_EQ(advice->title->text().toStdString(), "● Não apague");
    EXPECT_EQ(advice->title->textColor(), SystemColor::red);
    EXPECT_EQ(cellSubtitle(tab.c().table, row, 0).toStdString(),
              "Memória virtual, instantâneos e áreas do macOS que não aparecem como pastas");

    // Below the root there is none, and a share above 0.4 is orange.
    tab.open("grande");
    EXPECT_EQ(tab.rowOf("Sistema e outros"), -1);
    auto* first = tab.cell<BarCell>(0, "share");
    ASSERT_NE(first, nullptr);
    // Shares are relative to the open folder: the 8 MiB file is 8/9 of "grande", about 0.89. Of
    // the whole volume it would be about 0.05.
    EXPECT_EQ(first->bar->color(), SystemColor::orange);
    EXPECT_EQ(cellText(tab.c().table, 0, 3).toStdString(), "8.4 MB");
}

// With the table focused, Return opens the selected folder and Backspace or Alt+Left go back; the
// browsed result is never thrown away for a new analysis. Elsewhere Return still analyses.
TEST(DiskViewTab, KeysInTheTableBrowseAndReturnElsewhereAnalyses)
{
    Tree tree;
    NEEDS_TREE(tree);
    Tab tab({volumeAt(tree.root, 1000 * MiB, 100 * MiB)});
    QApplication::setActiveWindow(&tab.window);
    // Keyboard focus needs an active window; without this wait the focus checks below could not
    // hold.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&tab.window));
    tab.c().volumePopup->setFocus();
    ASSERT_TRUE(pumpUntil([&] { return tab.c().volumePopup->hasFocus(); }));
    EXPECT_TRUE(tab.c().analyzeButton->isDefault());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_TRUE(tab.idle());
    ASSERT_EQ(tab.scanned.size(), 1u);

    TableView* table = tab.c().table;
    table->setFocus();
    ASSERT_TRUE(pumpUntil([&] { return table->hasFocus(); }));
    EXPECT_FALSE(tab.c().analyzeButton->isDefault());
    const struct {
        const char* what;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    } backs[] = {{"Backspace", Qt::Key_Backspace, Qt::NoModifier}, {"Alt+Left", Qt::Key_Left, Qt::AltModifier}};
    // Each pass ends at the root again, so the second key starts from the same state as the first.
    for (const auto& back : backs) {
        SCOPED_TRACE(back.what);
        table->selectRow(tab.rowOf("grande"));
        QTest::keyClick(table, Qt::Key_Return);
        // Checked without waiting: "grande" is above 5 MiB, its contents were kept, and opening it
        // starts no walk.
        EXPECT_EQ(tab.c().pathLabel->text().toStdString(), "Dados  ›  grande");
        QTest::keyClick(table, back.key, back.modifiers);
        EXPECT_EQ(tab.c().pathLabel->text().toStdString(), "Dados");
        const auto selected = table->selectionModel()->selectedRows();
        ASSERT_EQ(selected.size(), 1);
        EXPECT_EQ(selected.front().row(), tab.rowOf("grande"));  // the folder just left
        EXPECT_TRUE(table->hasFocus());
    }
    // Return on a file row reveals it; on a pruned folder it measures that folder, never the volume.
    table->selectRow(tab.rowOf("filme.mov"));
    // The keypad's Enter is a different key code from Return and has to act the same way.
    QTest::keyClick(table, Qt::Key_Enter, Qt::KeypadModifier);
    ASSERT_EQ(tab.revealed.size(), 1u);
    table->selectRow(tab.rowOf("pequena"));
    QTest::keyClick(table, Qt::Key_Return);
    ASSERT_TRUE(tab.idle());
    EXPECT_EQ(tab.scanned.back(), tree.root + "/pequena");
    // The volume was walked once, by the first Return. A second entry would mean that a key in the
    // table had also pressed the default button.
    EXPECT_EQ(std::count(tab.scanned.begin(), tab.scanned.end(), tree.root), 1);
    ASSERT_NE(tab.c().model().root(), nullptr);

    // Away from the table, "Analisar" is the default again and Return analyses.
    tab.c().volumePopup->setFocus();
    ASSERT_TRUE(pumpUntil([&] { return !table->hasFocus(); }));
    EXPECT_TRUE(tab.c().analyzeButton->isDefault());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_TRUE(tab.idle());
    EXPECT_EQ(std::count(tab.scanned.begin(), tab.scanned.end(), tree.root), 2);
}

TEST(DiskViewTab, AFinishedSecondMeasurementLeavesTheSpinnerToARunningAnalysis)
{
    Tree tree;
    NEEDS_TREE(tree);
    auto measureGate = std::make_shared<Gate>();
    auto analysisGate = std::make_shared<Gate>();
    std::atomic<int> analyses {0};
    Tab tab({}, [&](DiskViewController::Services& s) {
        s.scan = [&, real = s.scan](const std::string& root, int64_t big, const DiskScanner::Progress& progress,
                                   const DiskScanner::Cancelled& cancelled) {
            // The size limit tells the two kinds of walk apart: an analysis uses the default, a
            // second measurement a lower one. The counter is raised only for analyses, so the
            // first passes freely and the second stops at its gate.
            if (big == DiskScanner::defaultBigFile && analyses++ > 0)
                analysisGate->wait();
            if (big != DiskScanner::defaultBigFile)
                measureGate->wait();
            return real(root, big, progress, cancelled);
        };
    });
    tab.analyzeFolder(tree.root);
    tab.open("pequena");
    EXPECT_TRUE(tab.c().spinner->isAnimating());
    EXPECT_TRUE(tab.c().analyzeButton->isEnabled());  // a second measurement is not an analysis
    // Asked for while the measurement of "pequena" is still held at its gate, so an outdated
    // result is certain to arrive after the new analysis was requested.
    tab.c().analyze(tree.root, std::nullopt);
    measureGate->open();
    ASSERT_TRUE(pumpUntil([&] { return analysisGate->isWaiting(); }));
    pumpFor(50);  // the second measurement's result has reached the main thread
    EXPECT_TRUE(tab.c().spinner->isAnimating());
    EXPECT_TRUE(tab.c().model().busy());
    EXPECT_EQ(tab.c().table->model()->rowCount(), 0);  // its result was not shown over the new analysis
    analysisGate->open();
    ASSERT_TRUE(tab.idle());
    EXPECT_FALSE(tab.c().spinner->isAnimating());
    EXPECT_EQ(tab.c().pathLabel->text().toStdString(), tree.root);
}

TEST(DiskViewTab, AFolderThatCannotBeReadSaysSo)
{
    Tab tab;
    // The folder is never created, so the walk fails at its root.
    const std::string missing = TestEnv::base() + "/não-existe";
    tab.analyzeFolder(missing);
    EXPECT_EQ(tab.status(), "Não foi possível ler " + missing + ".");
    EXPECT_EQ(tab.c().table->model()->rowCount(), 0);
    EXPECT_FALSE(tab.c().revealButton->isEnabled());
}

struct Cleaning {
    CleaningViewController controller;
    QMainWindow window;

    Cleaning()
    {
        window.setCentralWidget(controller.view());
        window.resize(1120, 720);
        window.show();
    }
    // The controller owns its view, so the window must give it up before being destroyed. The
    // window goes first, being declared last.
    ~Cleaning() { window.takeCentralWidget(); }
};

TEST(CleaningTab, OpensOnTheCachesSegmentAndLoadsTheDiskViewWhenFirstShown)
{
    // Both variables are cleared because other tests in this process set them, and either could
    // change how the tab opens.
    unsetenv("TIDELARK_DISCO");
    unsetenv("TIDELARK_DISCO_PASTA");
    Cleaning tab;
    EXPECT_EQ(tab.controller.selectedSegment(), 0);
    EXPECT_TRUE(tab.controller.caches->isViewLoaded());
    EXPECT_FALSE(tab.controller.disk->isViewLoaded());
    tab.controller.selectSegment(1);
    EXPECT_TRUE(tab.controller.disk->isViewLoaded());
    EXPECT_TRUE(tab.controller.disk->view()->isVisible());
    EXPECT_FALSE(tab.controller.caches->view()->isVisible());
    tab.controller.selectSegment(0);
    EXPECT_TRUE(tab.controller.caches->view()->isVisible());
    EXPECT_TRUE(tab.controller.disk->isViewLoaded());  // kept for the tab's life
}

TEST(CleaningTab, DiscoEvenEmptyOpensTheDiskViewAndDiscoPastaAnalysesTheFolderAtOnce)
{
    Tree tree;
    NEEDS_TREE(tree);
    // The variable counts by being present, even when empty. Both stay set after this test; tests
    // that need them absent clear them.
    setenv("TIDELARK_DISCO", "", 1);
    setenv("TIDELARK_DISCO_PASTA", tree.root.c_str(), 1);
    Cleaning tab;
    EXPECT_EQ(tab.controller.selectedSegment(), 1);
    DiskViewController& disk = *tab.controller.disk;
    ASSERT_TRUE(disk.isViewLoaded());
    ASSERT_TRUE(pumpUntil([&] { return disk.model().root() != nullptr; }));
    EXPECT_EQ(disk.model().root()->path(), tree.root);
    EXPECT_FALSE(disk.model().rootVolume().has_value());  // no volume is mounted there: no system row
    EXPECT_EQ(disk.pathLabel->text().toStdString(), tree.root);
    for (const auto& row : disk.model().rows())
        EXPECT_NE(row.kind, DiskViewModel::Row::Kind::system);
}

TEST(CleaningTab, DiscoPastaWaitsForTheDiskViewToBeShown)
{
    Tree tree;
    NEEDS_TREE(tree);
    unsetenv("TIDELARK_DISCO");
    setenv("TIDELARK_DISCO_PASTA", tree.root.c_str(), 1);
    Cleaning tab;
    // Leaves time for an unwanted load to happen, so that the check after it means something.
    pumpFor(100);
    EXPECT_FALSE(tab.controller.disk->isViewLoaded());
    tab.controller.selectSegment(1);
    // Showing the segment is what starts the analysis: the variable was set all along, and no
    // button is clicked.
    ASSERT_TRUE(pumpUntil([&] { return tab.controller.disk->model().root() != nullptr; }));
    EXPECT_EQ(tab.controller.disk->model().root()->path(), tree.root);
}

}  // namespace
