/*
 * Drives the orphans tab through its controller with real widgets, checking the status line, the
 * list, the buttons and the sheets. The Tab helper builds the controller, lets a test replace its
 * services and only then creates the view. Scans and searches run in the background, so a test
 * starts one, pumps the event loop until the controller is no longer busy, and then reads the
 * results. Gates hold a scan at a known point to make the busy state observable. Removal goes
 * through a confirmation sheet and ends with a report sheet, which tests answer by button number.
 */
#include "Fixtures.h"
#include "TabTesting.h"
#include "TestEnv.h"
#include "text/Localization.h"
#include "app/RootViewController.h"
#include "platform/Trash.h"
#include "removal/ItemListController.h"
#include "removal/LeftoverFinder.h"
#include "removal/OrphansViewController.h"
#include "ui/Bytes.h"
#include "ui/FileSize.h"
#include "ui/CheckCell.h"
#include "ui/Label.h"
#include "ui/Spinner.h"
#include "ui/TableView.h"
#include "ui/UI.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <atomic>
#include <gtest/gtest.h>

namespace {

using namespace TabTesting;
using Fixtures::userLibrary;

std::string systemApps() { return Fixtures::system("/Applications"); }

// The beep service captures this object's address, so a Tab has to stay where it was constructed.
// The window is declared after the controller and is therefore destroyed first.
struct Tab {
    OrphansViewController controller;
    QMainWindow window;
    int beeps = 0;

    explicit Tab(const std::function<void(OrphansViewController&)>& configure = {})
    {
        controller.services.beep = [this] { ++beeps; };
        // A short delay keeps the reordering of the list from slowing the tests down.
        controller.list->resortDelay = std::chrono::milliseconds(20);
        // Runs before view() is called, so replaced services are already in place when the
        // interface is built.
        if (configure)
            configure(controller);
        window.setCentralWidget(controller.view());
        window.resize(1120, 720);
        window.show();
    }

    std::string status() { return controller.status->text().toStdString(); }
    std::string total() { return controller.totalLabel->text().toStdString(); }

    // Background results arrive through the event loop, so it has to be pumped here. Callers
    // assert the result, because false means that the controller was still busy and the list not
    // yet final.
    bool idle() { return pumpUntil([&] { return !controller.busy; }); }

    // Sorted by path, so expectations do not depend on the order in which the list currently shows
    // its items.
    std::vector<std::string> paths()
    {
        std::vector<std::string> out;
        for (const auto& item : controller.list->items)
            out.push_back(item->path);
        std::sort(out.begin(), out.end());
        return out;
    }

    void search(const std::string& term)
    {
        controller.termField->setText(QString::fromStdString(term));
        controller.searchTerm();
    }

    // Clicks the check box of the item at the path.
    void check(const std::string& path)
    {
        // Items and table rows share the same index, which is what turns the position in the
        // vector into the row to click.
        auto& items = controller.list->items;
        const auto it = std::find_if(items.begin(), items.end(), [&](const auto& i) { return i->path == path; });
        ASSERT_NE(it, items.end()) << path;
        const int row = static_cast<int>(it - items.begin());
        // The row is scrolled into view and the event loop runs once, so that a cell widget exists
        // there. The real mouse click then takes the same way as a user's, including the updates
        // of the total and the buttons.
        controller.list->table->scrollTo(controller.list->table->model()->index(row, 0));
        pumpFor(1);
        auto* cell = qobject_cast<CheckCell*>(controller.list->table->cellWidget(row, 0));
        ASSERT_NE(cell, nullptr);
        QTest::mouseClick(cell->box, Qt::LeftButton, {}, cell->box->rect().center());
    }
};

// Takes a copy, so a braced list can be passed directly and compared with Tab::paths().
std::vector<std::string> sorted(std::vector<std::string> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

TEST(OrphansTab, NothingIsScannedUntilAskedAndAnEmptyScanSaysSo)
{
    auto gate = std::make_shared<Gate>();
    Tab tab([&](OrphansViewController& c) {
        // Blocks the scan until the test opens the gate. Without it the scan could finish before
        // the checks of the busy state below. The gate is captured as a shared pointer, so it
        // lives as long as the service that waits on it.
        c.services.findOrphans = [gate](const std::set<std::string>& ids) {
            gate->wait();
            return LeftoverFinder::orphans(ids);
        };
    });
    EXPECT_EQ(tab.status(), "Procure arquivos deixados por apps que não estão mais instalados.");
    EXPECT_FALSE(tab.controller.removeButton->isEnabled());
    tab.controller.scanOrphans();
    EXPECT_TRUE(tab.controller.busy);
    EXPECT_FALSE(tab.controller.scanButton->isEnabled());
    EXPECT_TRUE(tab.controller.spinner->isAnimating());
    EXPECT_EQ(tab.status(), "Analisando as pastas Library…");
    gate->open();
    ASSERT_TRUE(tab.idle());
    EXPECT_EQ(tab.status(), "Nenhum resíduo órfão encontrado. 🎉");
    EXPECT_TRUE(tab.controller.list->items.empty());
    EXPECT_TRUE(tab.controller.scanButton->isEnabled());
    EXPECT_FALSE(tab.controller.spinner->isAnimating());
}

TEST(OrphansTab, ScanSkipsEverythingInstalledAlsoEmbeddedBundlesAndChecksNothing)
{
    const std::string foo = Fixtures::makeApp(systemApps(), {"Foo.app", Fixtures::info("com.foo.app", "Foo")});
    // An application nested inside another one counts as installed too, so the preference file of
    // com.foo.launcher must not be listed.
    Fixtures::makeApp(foo + "/Contents/Library/LoginItems", {"Launcher.app", Fixtures::info("com.foo.launcher")});
    TestEnv::writeFile(userLibrary("Preferences/com.foo.launcher.plist"), "embedded helper: installed");
    TestEnv::writeFile(userLibrary("Preferences/COM.FOO.APP.plist"), "installed, other letter case");
    const std::string gone = TestEnv::writeFile(userLibrary("Preferences/com.gone.tool.plist"), "g");
    // Shares the vendor part "com.foo" with the installed application but not its full identifier.
    // It is therefore listed, with the reason that asks the user to check.
    const std::string sibling = TestEnv::makeDirs(userLibrary("Caches/com.foo.oldtool"));
    Tab tab;
    tab.controller.scanOrphans();
    ASSERT_TRUE(tab.idle());
    EXPECT_EQ(tab.paths(), sorted({gone, sibling}));
    for (const auto& item : tab.controller.list->items) {
        EXPECT_FALSE(item->selected()) << item->path;
        if (item->path == gone)
            EXPECT_EQ(item->reason, "App com.gone.tool não encontrado");
        else
            EXPECT_EQ(item->reason, "Fabricante tem outro app instalado — verifique");
    }
    EXPECT_EQ(tab.status(), "2 possível(is) resíduo(s) órfão(s).");
    // Nothing is checked after a scan, so there is nothing to remove and the total stays empty.
    EXPECT_FALSE(tab.controller.removeButton->isEnabled());
    EXPECT_EQ(tab.total(), "");
}

TEST(OrphansTab, ATermIsAnIdentifierWhenDottedWithoutSpacesElseAName)
{
    std::vector<SearchTerms> asked;
    Tab tab([&](OrphansViewController& c) {
        c.services.findLeftovers = [&asked](const SearchTerms& terms) {
            asked.push_back(terms);  // the tab is busy meanwhile: one search at a time
            return std::vector<FoundItemRef> {};
        };
    });
    struct Case {
        const char* typed;
        std::vector<std::string> ids;
        std::vector<std::string> names;
    };
    // A dot without any inner space makes an identifier, so "v1.2" counts as one, while "Foo
    // Bar.app" has a dot but also a space and is searched as a name. Outer white space is trimmed
    // before this decision.
    const Case cases[] = {
        {"com.spotify.client", {"com.spotify.client"}, {}},
        {"  Com.Vendor.X \n", {"Com.Vendor.X"}, {}},  // trimmed, case kept
        {"Spotify", {}, {"Spotify"}},
        {"Foo Bar.app", {}, {"Foo Bar.app"}},
        {"v1.2", {"v1.2"}, {}},
    };
    for (const Case& c : cases) {
        tab.search(c.typed);
        // Waiting for the tab to become idle also makes it valid to read the vector that the
        // service fills.
        ASSERT_TRUE(tab.idle());
        ASSERT_FALSE(asked.empty());
        EXPECT_EQ(asked.back().ids, c.ids) << c.typed;
        EXPECT_EQ(asked.back().names, c.names) << c.typed;
    }
    EXPECT_EQ(tab.status(), "Nada encontrado para \"v1.2\".");
    EXPECT_EQ(tab.beeps, 0);
}

TEST(OrphansTab, SearchByNameAndByIdentifierOnTheDisk)
{
    const std::string pref = TestEnv::writeFile(userLibrary("Preferences/com.gone.tool.plist"), "g");
    const std::string support = TestEnv::makeDirs(userLibrary("Application Support/GoneTool"));
    Tab tab;
    tab.search("com.gone.tool");
    ASSERT_TRUE(tab.idle());
    EXPECT_EQ(tab.paths(), std::vector<std::string> {pref});
    EXPECT_EQ(tab.status(), "1 item(ns) relacionados a \"com.gone.tool\".");
    // A high-confidence find arrives unchecked too.
    EXPECT_EQ(tab.controller.list->items[0]->confidence, Confidence::high);
    EXPECT_FALSE(tab.controller.list->items[0]->selected());
    EXPECT_FALSE(tab.controller.removeButton->isEnabled());

    tab.search("GoneTool");
    ASSERT_TRUE(tab.idle());
    // Checks just that the folder is among the finds, and takes the number in the status from the
    // list, so further matches for the name do not break the test.
    const auto found = tab.paths();
    EXPECT_NE(std::find(found.begin(), found.end(), support), found.end());
    for (const auto& item : tab.controller.list->items)
        EXPECT_FALSE(item->selected());
    EXPECT_EQ(tab.status(), L("%d item(ns) relacionados a \"%@\".", found.size(), "GoneTool"));
}

TEST(OrphansTab, ShortTermsBeepAndBusyRequestsAreRefused)
{
    auto gate = std::make_shared<Gate>();
    auto scans = std::make_shared<std::atomic<int>>(0);
    Tab tab([&](OrphansViewController& c) {
        // Holds the first scan while it collects the installed identifiers, and counts how often
        // that step is reached. The counter is atomic because the service runs while the test's
        // thread continues.
        c.services.installedIDs = [gate, scans] {
            ++*scans;
            gate->wait();
            return std::set<std::string> {};
        };
    });
    // The term is trimmed to two characters, which is below the minimum, so it beeps and starts
    // nothing. The status still shows the initial text.
    tab.search(" ab ");
    EXPECT_EQ(tab.beeps, 1);
    EXPECT_FALSE(tab.controller.busy);
    EXPECT_EQ(tab.status(), "Procure arquivos deixados por apps que não estão mais instalados.");

    tab.controller.scanOrphans();
    tab.controller.scanOrphans();   // refused while busy
    tab.search("abc");              // refused without a sound
    // The length is tested before the busy state. "x" therefore beeps even during a scan, while
    // "abc" is long enough and is refused silently, which brings the count to 2.
    tab.search("x");                // too short: still a beep
    EXPECT_EQ(tab.beeps, 2);
    EXPECT_EQ(tab.status(), "Analisando as pastas Library…");
    gate->open();
    ASSERT_TRUE(tab.idle());
    // Gives a request that was queued instead of refused the time to start, so that it would show
    // up in the count.
    pumpFor(30);
    EXPECT_EQ(*scans, 1);
}

TEST(OrphansTab, ReturnSearchesInTheFieldAndScansElsewhere)
{
    auto scans = std::make_shared<std::atomic<int>>(0);
    auto searches = std::make_shared<std::atomic<int>>(0);
    Tab tab([&](OrphansViewController& c) {
        c.services.installedIDs = [scans] {
            ++*scans;
            return std::set<std::string> {};
        };
        c.services.findOrphans = [](const std::set<std::string>&) { return std::vector<FoundItemRef> {}; };
        c.services.findLeftovers = [searches](const SearchTerms&) {
            ++*searches;
            return std::vector<FoundItemRef> {};
        };
    });
    tab.controller.termField->setText(QStringLiteral("Spotify"));
    // Return in the field must start the search and must not also trigger the scan, which is why
    // both counters are checked after each key press.
    QTest::keyClick(tab.controller.termField, Qt::Key_Return);
    ASSERT_TRUE(tab.idle());
    EXPECT_EQ(*searches, 1);
    EXPECT_EQ(*scans, 0);
    // With the focus on another control, Return starts the scan, even though the field still holds
    // a term.
    QTest::keyClick(tab.controller.selectAllButton, Qt::Key_Return);
    ASSERT_TRUE(tab.idle());
    EXPECT_EQ(*scans, 1);
    EXPECT_EQ(*searches, 1);
}

TEST(OrphansTab, MovingSomeItemsLeavesTheRestUncheckedAndAllLeavesNothing)
{
    std::vector<std::string> files = {
        TestEnv::writeFile(userLibrary("Preferences/com.gone.tool.plist"), "1"),
        TestEnv::writeFile(userLibrary("Caches/com.gone.tool/cache.db"), "2"),
        TestEnv::writeFile(userLibrary("Logs/com.gone.tool.log"), "3"),
        TestEnv::writeFile(userLibrary("Saved Application State/com.gone.tool.savedState/x"), "4"),
        TestEnv::writeFile(userLibrary("HTTPStorages/com.gone.tool"), "5"),
    };
    Tab tab;
    tab.search("com.gone.tool");
    ASSERT_TRUE(tab.idle());
    // Sorted by path, the five entries are Caches, HTTPStorages, Logs, Preferences and Saved
    // Application State. Indexes 0 and 3 are thus the cache folder and the preference file. For
    // the two files written inside a folder, the list shows the folder that carries the
    // identifier.
    const std::vector<std::string> listed = tab.paths();
    ASSERT_EQ(listed.size(), 5u);
    tab.check(listed[0]);
    tab.check(listed[3]);
    EXPECT_TRUE(tab.controller.removeButton->isEnabled());
    // Sizes are measured after the items are listed. Waiting for them makes the total line, the
    // confirmation and the report agree on the same number of bytes.
    ASSERT_TRUE(pumpUntil([&] { return !tab.controller.list->sizesPending(); }));
    const std::string bytes = formatBytes(tab.controller.list->selectedBytes());
    EXPECT_EQ(tab.total(), "2 item(ns) · " + bytes);

    tab.controller.removeClicked();
    // The sheet appears through the event loop, so the test waits for it and reads its text before
    // answering, after which it is gone.
    QMessageBox* confirmation = nullptr;
    ASSERT_TRUE(pumpUntil([&] { return (confirmation = sheet(&tab.window)) != nullptr; }));
    EXPECT_EQ(confirmation->informativeText().toStdString(), UI::keepingByteCountsWhole(bytes + ". Você pode recuperá-los no Lixo até esvaziá-lo."));
    EXPECT_EQ(answerSheet(&tab.window, 0), "Mover 2 item(ns) para o Lixo?");
    QMessageBox* report = nullptr;
    ASSERT_TRUE(pumpUntil([&] { return (report = sheet(&tab.window)) != nullptr; }));
    EXPECT_EQ(report->informativeText().toStdString(), UI::keepingByteCountsWhole("2 item(ns) movido(s) para o Lixo (" + bytes + ")."));
    EXPECT_EQ(answerSheet(&tab.window, 0), "Concluído");

    // Indexes 0 and 3 were moved, so 1, 2 and 4 remain. They come back unchecked, and removing
    // them takes a new choice.
    EXPECT_EQ(tab.paths(), sorted({listed[1], listed[2], listed[4]}));
    for (const auto& item : tab.controller.list->items)
        EXPECT_FALSE(item->selected());
    EXPECT_EQ(tab.status(), "Itens restantes da busca.");
    EXPECT_FALSE(tab.controller.removeButton->isEnabled());
    std::vector<std::string> trashed;
    // The original path recorded in the Trash proves that the items were moved there and not
    // deleted.
    for (const Trash::Entry& e : Trash::list())
        trashed.push_back(e.originalPath);
    EXPECT_EQ(sorted(trashed), sorted({listed[0], listed[3]}));

    tab.controller.selectAllClicked();
    tab.controller.removeClicked();
    EXPECT_EQ(answerSheet(&tab.window, 0), "Mover 3 item(ns) para o Lixo?");
    EXPECT_EQ(answerSheet(&tab.window, 0), "Concluído");
    EXPECT_TRUE(tab.controller.list->items.empty());
    EXPECT_EQ(tab.status(), "Concluído.");
    // Checks the files as they were written, so the two inside folders confirm that their folder
    // moved with its contents.
    for (const std::string& f : files)
        EXPECT_FALSE(pathExists(f)) << f;
}

TEST(OrphansTab, CancellingTheSheetMovesNothing)
{
    const std::string pref = TestEnv::writeFile(userLibrary("Preferences/com.gone.tool.plist"), "1");
    Tab tab;
    tab.search("com.gone.tool");
    ASSERT_TRUE(tab.idle());
    tab.controller.selectAllClicked();
    tab.controller.removeClicked();
    // Button 1 declines, while 0 in the other tests confirms.
    EXPECT_EQ(answerSheet(&tab.window, 1), "Mover 1 item(ns) para o Lixo?");
    // Lets the event loop run on, so a removal started in spite of the refusal would have happened
    // before the checks.
    pumpFor(50);
    EXPECT_TRUE(pathExists(pref));
    EXPECT_FALSE(tab.controller.busy);
    EXPECT_EQ(tab.controller.list->items.size(), 1u);
    EXPECT_EQ(sheet(&tab.window), nullptr);
}

TEST(OrphansTab, EscapeOrClosingTheSheetMovesNothing)
{
    const std::string pref = TestEnv::writeFile(userLibrary("Preferences/com.gone.tool.plist"), "1");
    Tab tab;
    tab.search("com.gone.tool");
    ASSERT_TRUE(tab.idle());
    tab.controller.selectAllClicked();
    // The second pass does not check the item again: dismissing the sheet has to leave both the
    // list and the selection as they were, or no sheet would appear.
    for (bool escape : {true, false}) {
        tab.controller.removeClicked();
        QMessageBox* confirmation = nullptr;
        ASSERT_TRUE(pumpUntil([&] { return (confirmation = sheet(&tab.window)) != nullptr; }));
        const QPushButton* act = UI::alertButton(*confirmation, 0);
        ASSERT_NE(act, nullptr);
        // The confirming button must carry the mark of a destructive action, which distinguishes
        // it from the one that declines.
        EXPECT_TRUE(act->property("destructive").toBool());
        if (escape)
            QTest::keyClick(confirmation, Qt::Key_Escape);
        else
            confirmation->close();
        ASSERT_TRUE(pumpUntil([&] { return sheet(&tab.window) == nullptr; }));
        pumpFor(50);
        EXPECT_TRUE(pathExists(pref));
        EXPECT_FALSE(tab.controller.busy);
        EXPECT_EQ(tab.controller.list->items.size(), 1u);
    }
}

TEST(OrphansTab, TheReportListsExactlyTwelveFailures)
{
    const std::string pref = TestEnv::writeFile(userLibrary("Preferences/com.gone.tool.plist"), "1");
    Tab tab([&](OrphansViewController& c) {
        // Stands in for the real removal and reports 15 failures without touching the disk. It
        // also checks what the tab passes on: no applications to terminate and no permission for
        // the OCLP files.
        c.services.remove = [](const std::vector<FoundItemRef>&, const std::vector<std::string>& terminate, bool allowOCLP) {
            RemovalResult result;
            EXPECT_TRUE(terminate.empty());
            EXPECT_FALSE(allowOCLP);
            for (int i = 1; i <= 15; ++i)
                result.failed.push_back({"/x/f" + std::to_string(i), "Sem permissão (conceda Acesso Total ao Disco)"});
            return result;
        };
    });
    tab.search("com.gone.tool");
    ASSERT_TRUE(tab.idle());
    tab.controller.selectAllClicked();
    tab.controller.removeClicked();
    EXPECT_EQ(answerSheet(&tab.window, 0), "Mover 1 item(ns) para o Lixo?");
    QMessageBox* report = nullptr;
    ASSERT_TRUE(pumpUntil([&] { return (report = sheet(&tab.window)) != nullptr; }));
    EXPECT_EQ(report->text().toStdString(), "Concluído");
    std::string expected = "0 item(ns) movido(s) para o Lixo (Zero KB).\n\nNão removidos:\n";
    // Of the 15 failures the first twelve are listed, by file name without the folder, so "/x/f1"
    // appears as "f1". The line break goes before each entry but the first, which leaves none at
    // the end.
    for (int i = 1; i <= 12; ++i)
        expected += std::string(i > 1 ? "\n" : "") + "• f" + std::to_string(i) + " — Sem permissão (conceda Acesso Total ao Disco)";
    EXPECT_EQ(report->informativeText().toStdString(), UI::keepingByteCountsWhole(expected));
    // The item stayed, so it is listed again, unchecked.
    ASSERT_TRUE(pumpUntil([&] { return !tab.controller.busy; }));
    // The file still exists because the replaced service removed nothing, so the list must go on
    // showing it.
    EXPECT_EQ(tab.paths(), std::vector<std::string> {pref});
}

TEST(OrphansTab, TheTotalLineFollowsTheLanguage)
{
    TestEnv::writeFile(userLibrary("Preferences/com.gone.tool.plist"), "1");
    TestEnv::writeFile(userLibrary("Logs/com.gone.tool.log"), "2");
    Tab tab;
    tab.search("com.gone.tool");
    ASSERT_TRUE(tab.idle());
    tab.controller.selectAllClicked();
    ASSERT_TRUE(pumpUntil([&] { return !tab.controller.list->sizesPending(); }));
    const std::string bytes = formatBytes(tab.controller.list->selectedBytes());
    EXPECT_EQ(tab.total(), "2 item(ns) · " + bytes);
    Localization::set(AppLanguage::en);
    // The label keeps its old text until the totals are computed again, so the change of language
    // needs this call to show.
    tab.controller.updateTotals();
    EXPECT_EQ(tab.total(), "2 item(s) · " + formatBytes(tab.controller.list->selectedBytes()));
    // The language is shared by the whole process. It is set back because other tests compare
    // Portuguese text.
    Localization::set(AppLanguage::pt);
}

TEST(OrphansTab, SwitchingTabsOrClosingTheWindowNeverWaitsForAScan)
{
    // Both objects are held by shared pointers that the service copies, so the blocked scan can
    // still use them after the controller is gone.
    auto gate = std::make_shared<Gate>();
    auto finished = std::make_shared<std::atomic<bool>>(false);
    {
        RootViewController root;
        root.orphans->services.findOrphans = [gate, finished](const std::set<std::string>& ids) {
            gate->wait();
            auto found = LeftoverFinder::orphans(ids);
            *finished = true;
            return found;
        };
        QMainWindow window;
        window.setCentralWidget(root.view());
        window.show();
        root.tabView()->setCurrentIndex(1);
        root.orphans->scanOrphans();
        // Makes sure that the scan is really inside the service before the tabs change, otherwise
        // the window could close before there was anything to wait for.
        ASSERT_TRUE(pumpUntil([&] { return gate->isWaiting(); }));
        root.tabView()->setCurrentIndex(0);
        root.tabView()->setCurrentIndex(3);
        pumpFor(20);
        EXPECT_TRUE(root.orphans->busy);
        window.close();
    }  // the window and every tab go away while the scan waits
    // The gate opens only after the block has ended. A destructor that waited for the scan would
    // therefore hang here for good, which is how the test detects such a wait.
    gate->open();
    ASSERT_TRUE(pumpUntil([&] { return finished->load(); }));
    // Gives the late result time to be delivered. It must be dropped without touching the
    // destroyed controller.
    pumpFor(50);
}

}  // namespace
