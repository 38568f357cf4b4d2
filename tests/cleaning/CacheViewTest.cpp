#include "Fixtures.h"
#include "TabTesting.h"
#include "TestEnv.h"
#include "cleaning/CacheCleaner.h"
#include "cleaning/CachesViewController.h"
#include "platform/RepeatingTimer.h"
#include "platform/Trash.h"
#include "removal/AppCatalog.h"
#include "ui/CheckCell.h"
#include "ui/Bytes.h"
#include "ui/FileSize.h"
#include "ui/Label.h"
#include "ui/TableView.h"
#include "ui/UI.h"

#include <QCheckBox>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <atomic>
#include <csignal>
#include <gtest/gtest.h>
#include <map>
#include <mutex>

namespace {

using namespace TabTesting;
using Paths = std::vector<std::string>;

constexpr int64_t kNow = 2'000'000'000;

FoundItemRef item(const std::string& path)
{
    return std::make_shared<FoundItem>(path, CacheCleaner::locationLabel(path, TestEnv::home()), "x", Confidence::high,
                                       true);
}

// The size is left unset for the pane to measure, and a new group starts out ticked, so it counts
// in the totals unless a test unticks it.
CacheGroupRef group(const std::string& name, std::vector<std::string> ids, Paths items, Paths cookies = {},
                    const std::string& category = "Comunicação")
{
    std::vector<FoundItemRef> made, madeCookies;
    for (const auto& p : items)
        made.push_back(item(p));
    for (const auto& p : cookies)
        madeCookies.push_back(item(p));
    return std::make_shared<CacheGroup>(name, std::move(ids), category, std::move(made), std::move(madeCookies));
}

// The process numbers are made up and belong to no application the test started; the pane matches
// an app to a group by its bundle identifier.
RunningApps::App runningApp(const std::string& id)
{
    RunningApps::App app;
    app.process = {4242, 1};
    app.bundleIdentifier = id;
    return app;
}

// The service functions capture this, so a Pane has to stay where it was built. Members are
// destroyed in reverse order: the window goes first, and with it the view it took over as central
// widget, then the controller.
struct Pane {
    CachesViewController controller;
    QMainWindow window;
    int beeps = 0;
    // Atomic because the scan counts itself on its own thread while the test reads the number on
    // the main one.
    std::atomic<int> scans {0};
    Paths modals;
    std::vector<RunningApps::App> running;
    bool fakeRunning = true;

    // `make` builds a fresh list of groups for every scan.
    explicit Pane(std::function<std::vector<CacheGroupRef>()> make,
                  const std::function<void(CachesViewController&)>& configure = {}, bool show = true)
    {
        controller.services.beep = [this] { ++beeps; };
        // Modal boxes are only recorded and answered with 0, so none of them blocks a test. Sheets
        // are not caught here: they really open on the window and have to be answered there.
        controller.services.runModal = [this](QMessageBox& alert) {
            modals.push_back(alert.text().toStdString());
            return 0;
        };
        controller.services.scan = [this, make] {
            ++scans;
            return make();
        };
        // Both members are read afresh at each call, so a test can start or quit an application by
        // changing them while the pane is up.
        controller.services.runningApps = [this] {
            return fakeRunning ? running : RunningApps::list();
        };
        controller.services.appsQueue = nullptr;  // looks on the main thread's manual timers
        controller.services.finish = [](const std::set<CacheCleaner::AfterClean>&) {};
        controller.resortDelay = std::chrono::milliseconds(10);
        // Runs after the defaults, so a test can replace any of them, and before show(), which
        // starts the first scan with whatever services are in place by then.
        if (configure)
            configure(controller);
        window.setCentralWidget(controller.view());
        window.resize(1120, 620);
        if (show)
            window.show();
    }

    std::string text(const char* name) { return controller.view()->findChild<Label*>(name)->text().toStdString(); }
    QPushButton* button(const char* name) { return controller.view()->findChild<QPushButton*>(name); }
    TableView* table() { return controller.view()->findChild<TableView*>("table"); }
    // Waits for the scan or clean to end, not for the sizes; use sizesDone() as well before
    // checking a total. False means that the wait ran out.
    bool idle() { return pumpUntil([&] { return !controller.isBusy(); }); }
    Paths column(const char* id) { return columnTexts(table(), id); }

    // The controller keeps its groups in the order shown, so an index into groups() is also the
    // table row. It holds only until the next sort or scan, so ask again after either.
    int row(const std::string& name)
    {
        const auto& groups = controller.groups();
        for (size_t i = 0; i < groups.size(); ++i)
            if (groups[i]->name == name)
                return static_cast<int>(i);
        return -1;
    }

    // Returns void because the ASSERT macros need it. A failed one leaves only this function, and
    // the calling test goes on. The row is scrolled into view and the event loop run once before
    // the cell is fetched, and the click goes through the real check box, so the pane reacts as it
    // would to a user.
    void click(const std::string& name, const char* columnId)
    {
        const int r = row(name);
        ASSERT_GE(r, 0) << name;
        table()->scrollTo(table()->model()->index(r, 0));
        pumpFor(1);
        auto* cell = qobject_cast<CheckCell*>(table()->cellWidget(r, TabTesting::column(table(), columnId)));
        ASSERT_NE(cell, nullptr);
        QTest::mouseClick(cell->box, Qt::LeftButton, {}, cell->box->rect().center());
    }

    // A size that could not be read also counts as done. With no groups the condition holds at
    // once, so wait for idle() first, or this returns before there is anything to measure.
    bool sizesDone()
    {
        return pumpUntil([&] {
            const auto& g = controller.groups();
            return std::all_of(g.begin(), g.end(), [](const CacheGroupRef& x) { return x.get()->size.has_value(); });
        });
    }
};

TEST(CachesView, AScanThatFindsNothingSaysSoAndASecondScanWaits)
{
    // The gate holds the scan on its own thread, which lets the main thread inspect the pane in
    // the middle of it.
    auto gate = std::make_shared<Gate>();
    Pane pane(
        [gate] {
            gate->wait();
            return std::vector<CacheGroupRef> {};
        },
        {}, false);
    EXPECT_EQ(pane.text("bigLabel"), "—");
    EXPECT_EQ(pane.text("summary"), "Analise para ver quanto espaço os caches ocupam.");
    EXPECT_FALSE(pane.controller.scannedOnce());

    pane.window.show();  // the first appearance scans
    ASSERT_TRUE(pumpUntil([&] { return gate->isWaiting(); }));
    EXPECT_TRUE(pane.controller.isBusy());
    EXPECT_EQ(pane.text("summary"), "Procurando caches…");
    EXPECT_FALSE(pane.button("scanButton")->isEnabled());
    // Both ways of starting a scan are tried while one is running, and neither may queue another.
    // The pumpFor(20) after the gate opens gives a late second scan time to show up in the count.
    pane.controller.scanClicked();
    pane.controller.viewDidAppear();
    gate->open();
    ASSERT_TRUE(pane.idle());
    pumpFor(20);
    EXPECT_EQ(pane.scans.load(), 1);
    EXPECT_EQ(pane.text("bigLabel"), "0 KB");
    EXPECT_EQ(pane.text("summary"), "Nenhum cache encontrado. 🎉");
    EXPECT_EQ(pane.text("totalLabel"), "");
    EXPECT_FALSE(pane.button("cleanButton")->isEnabled());
    EXPECT_TRUE(pane.button("scanButton")->isEnabled());

    // With no groups at all there is nothing to pick, so the pane only beeps; the request to
    // select an app is kept for a table that has rows.
    pane.controller.showFolders();
    EXPECT_EQ(pane.beeps, 1);
    EXPECT_TRUE(pane.modals.empty());
}

TEST(CachesView, SizesStreamInAndGroupsStillBeingMeasuredStayBelowTheMeasuredOnes)
{
    auto gate = std::make_shared<Gate>();
    const std::map<std::string, int64_t> sizes = {{"/c/small", 2000}, {"/c/big", 9000}, {"/c/slow", 50000}};
    Pane pane(
        [] {
            return std::vector<CacheGroupRef> {group("Small", {}, {"/c/small"}), group("Big", {}, {"/c/big"}),
                                               group("Slow", {}, {"/c/slow"})};
        },
        [&](CachesViewController& c) {
            // Only /c/slow is held back, and off the main thread, since the pane goes on showing
            // the other sizes meanwhile. The gate and the table of sizes are captured by value, so
            // the function does not depend on the test's locals.
            c.services.measure = [gate, sizes](const std::string& path) {
                if (path == "/c/slow")
                    gate->wait();
                return sizes.at(path);
            };
        });
    ASSERT_TRUE(pumpUntil([&] { return gate->isWaiting(); }));
    ASSERT_TRUE(pumpUntil([&] { return pane.column("size") == Paths {"9 KB", "2 KB", "…"}; }))
        << pane.column("size")[0];
    // 2000 + 9000 bytes so far; the ellipsis says that Slow is still to come.
    EXPECT_EQ(pane.text("totalLabel"), "3 itens · 11 KB…");
    EXPECT_EQ(pane.text("summary"), "em 3 itens · calculando tamanhos…");

    // The pane starts out sorted by size, largest first, so a single click turns the order round.
    // Slow stays last because it has no size, not because of its value.
    pane.table()->clickHeader(TabTesting::column(pane.table(), "size"));  // ascending now
    EXPECT_EQ(pane.column("app"), (Paths {"Small", "Big", "Slow"}));

    gate->open();
    ASSERT_TRUE(pane.sizesDone());
    // At 50000 bytes Slow is now the largest and belongs last in ascending order too, so the rows
    // do not move. Only the next click shows that its real size is used.
    ASSERT_TRUE(pumpUntil([&] { return pane.column("app") == Paths {"Small", "Big", "Slow"}; }));
    pane.table()->clickHeader(TabTesting::column(pane.table(), "size"));  // descending
    EXPECT_EQ(pane.column("app"), (Paths {"Slow", "Big", "Small"}));
    EXPECT_EQ(pane.text("bigLabel"), "61 KB");
    EXPECT_EQ(pane.text("totalLabel"), "3 itens · 61 KB");
    EXPECT_EQ(pane.text("summary"), "em 3 itens");
}

TEST(CachesView, CookieConsentGoesToTheBrowserWhoseBoxWasClickedEvenAfterTheRowsMoved)
{
    const std::string home = TestEnv::makeFolder("view-consent");
    const std::string chromeCookies = TestEnv::writeFile(home + "/chrome-cookies", "c");
    const std::string braveCookies = TestEnv::writeFile(home + "/brave-cookies", "c");
    Pane pane(
        [&] {
            auto chrome = group("Google Chrome", {"com.google.Chrome"}, {home + "/chrome-cache"}, {chromeCookies},
                                "Navegador");
            auto brave = group("Brave", {"com.brave.Browser"}, {home + "/brave-cache"}, {braveCookies}, "Navegador");
            // Chrome starts unticked so that the test can tell a refusal, which leaves the tick
            // alone, from a consent, which sets it.
            chrome->selected = false;
            return std::vector<CacheGroupRef> {chrome, brave};
        },
        [](CachesViewController& c) {
            c.services.measure = [](const std::string& path) -> int64_t {
                // The cookies test has to come first, because the path of Chrome's cookie file
                // contains "chrome" as well. Chrome's cache gets 20000, Brave's 1000 and each
                // cookie file 4000.
                return path.find("cookies") != std::string::npos ? 4000 : path.find("chrome") != std::string::npos ? 20000 : 1000;
            };
        });
    ASSERT_TRUE(pane.idle());
    ASSERT_TRUE(pane.sizesDone());
    // 20000 against 1000 bytes puts Chrome on top once the rows are sorted again, which happens a
    // little after the sizes arrive. The row number matters for the cell fetched below.
    ASSERT_TRUE(pumpUntil([&] { return pane.row("Google Chrome") == 0; }));
    EXPECT_EQ(pane.text("totalLabel"), "1 item · 1 KB");

    // Cancelled: the box stays off and the group's own tick stays as it was.
    pane.click("Google Chrome", "cookies");
    // Button 0 refuses and button 1 authorises; answerSheet also hands back the sheet's text.
    EXPECT_EQ(answerSheet(&pane.window, 0), "Autorizar a limpeza dos cookies do Google Chrome?");
    // This shares the group object with the pane, so the later checks on it read live state
    // wherever its row has gone.
    const auto chrome = pane.controller.groups()[static_cast<size_t>(pane.row("Google Chrome"))];
    EXPECT_FALSE(chrome->includeCookies);
    EXPECT_FALSE(chrome->selected);
    auto* box = qobject_cast<CheckCell*>(pane.table()->cellWidget(0, TabTesting::column(pane.table(), "cookies")));
    ASSERT_NE(box, nullptr);
    EXPECT_FALSE(box->box->isChecked());

    // Escape is a refusal too.
    pane.click("Google Chrome", "cookies");
    QMessageBox* consent = nullptr;
    ASSERT_TRUE(pumpUntil([&] { return (consent = sheet(&pane.window)) != nullptr; }));
    QTest::keyClick(consent, Qt::Key_Escape);
    ASSERT_TRUE(pumpUntil([&] { return sheet(&pane.window) == nullptr; }));
    EXPECT_FALSE(chrome->includeCookies);

    // Asked again; while the sheet is up the rows are sorted by name, so Chrome's row is another.
    pane.click("Google Chrome", "cookies");
    ASSERT_TRUE(pumpUntil([&] { return sheet(&pane.window) != nullptr; }));
    // Brave sorts before Google Chrome, so row 0, where the click was made, now belongs to Brave.
    // A consent tied to the row number would land on the wrong browser.
    pane.table()->clickHeader(TabTesting::column(pane.table(), "app"));
    ASSERT_EQ(pane.row("Google Chrome"), 1);
    EXPECT_EQ(answerSheet(&pane.window, 1), "Autorizar a limpeza dos cookies do Google Chrome?");
    const auto brave = pane.controller.groups()[static_cast<size_t>(pane.row("Brave"))];
    EXPECT_TRUE(chrome->includeCookies);
    // Authorising the cookies also ticks the group.
    EXPECT_TRUE(chrome->selected);
    EXPECT_FALSE(brave->includeCookies);
    EXPECT_EQ(cellSubtitle(pane.table(), 1, TabTesting::column(pane.table(), "app")).toStdString(),
              home + "/chrome-cache · + cookies autorizados");
    // 20000 + 4000 for Chrome and 1000 for Brave. Brave's cookies were measured too but have no
    // consent, so they stay out.
    EXPECT_EQ(pane.text("totalLabel"), "2 itens · 25 KB");

    // Withdrawn without a question, and the cookie bytes leave the total at once.
    pane.click("Google Chrome", "cookies");
    // Leaves time for a sheet to open, so that its absence below means something.
    pumpFor(5);
    EXPECT_EQ(sheet(&pane.window), nullptr);
    EXPECT_FALSE(chrome->includeCookies);
    // Only the 4000 cookie bytes leave: the group stays ticked and its cache still counts.
    EXPECT_EQ(pane.text("totalLabel"), "2 itens · 21 KB");
}

TEST(CachesView, TheStatusColumnFollowsApplicationsThatStartAndQuit)
{
    Pane pane([] { return std::vector<CacheGroupRef> {group("Slack", {"com.tinyspeck.slackmacgap"}, {"/c/s"})}; });
    ASSERT_TRUE(pane.idle());
    EXPECT_EQ(pane.column("status"), (Paths {"Pronto para limpar"}));
    pane.running = {runningApp("com.tinyspeck.slackmacgap")};
    // Changing the list alone does nothing; the pane notices at its next look, which the timer
    // makes.
    EXPECT_GE(Timers::fireManual(), 1);
    EXPECT_EQ(pane.column("status"), (Paths {"● Aberto"}));
    EXPECT_EQ(cellToolTip(pane.table(), 0, TabTesting::column(pane.table(), "status")).toStdString(),
              "O app está em uso. Na limpeza você escolhe pular ou encerrá-lo.");
    pane.running.clear();
    Timers::fireManual();
    EXPECT_EQ(pane.column("status"), (Paths {"Pronto para limpar"}));

    // A hidden pane keeps no timer; shown again, it catches up at once and looks every few seconds.
    const int timers = Timers::manualCount();
    pane.controller.view()->hide();
    // Compared with the count before hiding, as other manual timers may exist.
    EXPECT_EQ(Timers::manualCount(), timers - 1);
    pane.running = {runningApp("com.tinyspeck.slackmacgap")};
    Timers::fireManual();
    EXPECT_EQ(pane.column("status"), (Paths {"Pronto para limpar"}));
    pane.controller.view()->show();
    EXPECT_EQ(Timers::manualCount(), timers);
    // No timer is fired here, so the new state can only come from the look that showing the pane
    // makes by itself.
    EXPECT_TRUE(pumpUntil([&] { return pane.column("status") == Paths {"● Aberto"}; }));
    pane.running.clear();
    Timers::fireManual();
    EXPECT_EQ(pane.column("status"), (Paths {"Pronto para limpar"}));
}

TEST(CachesView, SkippingOpenAppsCleansOnlyWhatIsClosedAtTheAnswer)
{
    const std::string home = TestEnv::makeFolder("view-skip");
    // The folder has to exist, because a clean drops the folders that are gone by the time it
    // starts.
    const std::string cache = TestEnv::makeDirs(home + "/slack-cache");
    std::vector<std::pair<Paths, Paths>> removals;
    Pane pane([&] { return std::vector<CacheGroupRef> {group("Slack", {"com.tinyspeck.slackmacgap"}, {cache})}; },
              [&](CachesViewController& c) {
                  c.services.remove = [&removals](const std::vector<FoundItemRef>& items, const Paths& terminate, bool) {
                      Paths paths;
                      for (const auto& i : items)
                          paths.push_back(i->path);
                      removals.push_back({paths, terminate});
                      RemovalResult r;
                      for (int i = 0; i < 12; ++i)
                          r.failed.push_back({"/x/failed" + std::to_string(i), "Protegido"});
                      return r;
                  };
              });
    pane.running = {runningApp("com.tinyspeck.slackmacgap")};
    ASSERT_TRUE(pane.idle());

    // Escape cancels; it never quits anything.
    pane.controller.cleanClicked();
    QMessageBox* ask = nullptr;
    ASSERT_TRUE(pumpUntil([&] { return (ask = sheet(&pane.window)) != nullptr; }));
    QTest::keyClick(ask, Qt::Key_Escape);
    ASSERT_TRUE(pumpUntil([&] { return sheet(&pane.window) == nullptr; }));
    EXPECT_FALSE(pane.controller.isBusy());

    pane.controller.cleanClicked();
    // Button 0 skips open apps. Slack is the only group and is open, so nothing is left to clean:
    // the pane beeps and the removal is never called.
    EXPECT_EQ(answerSheet(&pane.window, 0), "Há apps abertos");
    EXPECT_EQ(pane.beeps, 1);
    pumpFor(20);
    EXPECT_TRUE(removals.empty());

    // The application quits while the sheet is up: skipping open apps now cleans it.
    pane.controller.cleanClicked();
    ASSERT_TRUE(pumpUntil([&] { return sheet(&pane.window) != nullptr; }));
    // Which apps count as open is decided when the sheet is answered, not when it appears. Slack
    // has quit by then, so its folder is cleaned and the terminate list stays empty.
    pane.running.clear();
    EXPECT_EQ(answerSheet(&pane.window, 0), "Há apps abertos");
    QMessageBox* report = nullptr;
    ASSERT_TRUE(pumpUntil([&] { return (report = sheet(&pane.window)) != nullptr; }));
    EXPECT_EQ(report->text().toStdString(), "Limpeza concluída");
    const std::string text = report->informativeText().toStdString();
    EXPECT_NE(text.find("• failed9 — Protegido"), std::string::npos) << text;
    EXPECT_EQ(text.find("failed10"), std::string::npos) << text;
    ASSERT_EQ(removals.size(), 1u);
    EXPECT_EQ(removals[0].first, (Paths {cache}));
    EXPECT_TRUE(removals[0].second.empty());
    EXPECT_EQ(pane.scans.load(), 2);  // the report shows over a fresh scan
}

// The Safari cache folder becomes a link to the documents after the scan: the clean moves nothing there.
TEST(CachesView, ACleanAfterAScannedFolderWasSwappedForALinkLeavesTheDocumentsAlone)
{
    const std::string home = TestEnv::makeFolder("view-swap");
    const std::string safari = TestEnv::makeDirs(home + "/Library/Caches/com.apple.Safari");
    TestEnv::makeDirs(safari + "/fsCachedData");
    const std::string documents = TestEnv::makeDirs(home + "/Documents");
    // Documents gets a folder with the same name as the one inside the cache, so a path that goes
    // through the link still finds a real folder. Checking that the path exists would therefore
    // not be enough to protect thesis.txt.
    TestEnv::writeFile(TestEnv::makeDirs(documents + "/fsCachedData") + "/thesis.txt", "keep me");
    std::vector<Paths> removals;
    Pane pane([home] { return CacheCleaner::scan({}, {home, std::nullopt, std::nullopt, kNow}); },
              [&](CachesViewController& c) {
                  c.services.remove = [&removals](const std::vector<FoundItemRef>& items, const Paths&, bool) {
                      Paths paths;
                      for (const auto& i : items)
                          paths.push_back(i->path);
                      removals.push_back(paths);
                      return RemovalResult {};
                  };
              });
    ASSERT_TRUE(pane.idle());
    ASSERT_EQ(pane.column("app"), (Paths {"Safari"}));
    // The real folder has to be moved aside first, since symlink fails when the name is taken.
    ASSERT_EQ(rename(safari.c_str(), (safari + ".old").c_str()), 0);
    ASSERT_EQ(symlink(documents.c_str(), safari.c_str()), 0);

    pane.controller.cleanClicked();
    // No application is open, so this is the plain question, where button 0 goes ahead with the
    // clean.
    EXPECT_EQ(answerSheet(&pane.window, 0).rfind("Limpar ", 0), 0u);
    ASSERT_TRUE(pumpUntil([&] { return !removals.empty() && !pane.controller.isBusy(); }));
    // One call with an empty list: the clean does run, but the swapped folder was dropped before
    // the removal saw it.
    EXPECT_EQ(removals, (std::vector<Paths> {Paths {}}));
}

// Return on the pane cleans as its default button would, and only while that button is on.
TEST(CachesView, ReturnCleansOnlyWhileTheCleanButtonIsOn)
{
    const std::string cache = TestEnv::makeDirs(TestEnv::makeFolder("view-return") + "/slack-cache");
    bool found = false;
    // Captures found by reference, so the second scan gives a different answer. The flag is
    // changed only while the pane is idle and no scan can be reading it.
    Pane pane([&] {
        return found ? std::vector<CacheGroupRef> {group("Slack", {"com.tinyspeck.slackmacgap"}, {cache})}
                     : std::vector<CacheGroupRef> {};
    });
    pane.running = {runningApp("com.tinyspeck.slackmacgap")};
    ASSERT_TRUE(pane.idle());
    ASSERT_FALSE(pane.button("cleanButton")->isEnabled());
    // The key must be ignored altogether: no sheet, and no beep either.
    QTest::keyClick(pane.controller.view(), Qt::Key_Return);
    pumpFor(20);
    EXPECT_EQ(sheet(&pane.window), nullptr);
    EXPECT_EQ(pane.beeps, 0);

    found = true;
    pane.controller.scanClicked();
    ASSERT_TRUE(pane.idle());
    ASSERT_TRUE(pane.button("cleanButton")->isEnabled());
    QTest::keyClick(pane.controller.view(), Qt::Key_Return);
    QMessageBox* ask = nullptr;
    ASSERT_TRUE(pumpUntil([&] { return (ask = sheet(&pane.window)) != nullptr; }));
    EXPECT_EQ(ask->text().toStdString(), "Há apps abertos");
    QTest::keyClick(ask, Qt::Key_Escape);
    ASSERT_TRUE(pumpUntil([&] { return sheet(&pane.window) == nullptr; }));
}

TEST(CachesView, FolderListNeedsARowAndShowsTheGroupsFolders)
{
    Pane pane([] { return std::vector<CacheGroupRef> {group("Slack", {}, {TestEnv::home() + "/Library/Caches/s"})}; });
    ASSERT_TRUE(pane.idle());
    // There are rows but none is selected, so a modal box asks for one. Once a row is selected the
    // list opens as a sheet instead, and nothing more goes through runModal.
    pane.controller.showFolders();
    EXPECT_EQ(pane.modals, (Paths {"Selecione um app"}));
    pane.table()->selectRow(0);
    pane.controller.showFolders();
    QMessageBox* box = nullptr;
    ASSERT_TRUE(pumpUntil([&] { return (box = sheet(&pane.window)) != nullptr; }));
    EXPECT_EQ(box->text().toStdString(), "Slack");
    EXPECT_EQ(box->informativeText().toStdString().rfind("• ~/Library/Caches/s", 0), 0u);
}

// A real application runs from a fixture bundle: "Encerrar e limpar" quits it and its caches end up in the
// freedesktop Trash.
TEST(CachesView, QuitAndCleanEndsTheRunningApplicationAndTrashesItsCaches)
{
    const std::string home = TestEnv::makeFolder("view-quit");
    const std::string cache = TestEnv::makeDirs(home + "/Library/Caches/com.example.cachetool");
    TestEnv::writeFile(cache + "/blob", std::string(10000, 'x'));
    // Starts a real process from the bundle. It must be running before the pane looks, and the
    // caches folder carries the same identifier, which is how the scan ties the two together.
    const pid_t pid = Fixtures::startApp(Fixtures::system("/Applications"), "CacheTool.app", "com.example.cachetool",
                                         "tidelark-test-quits");
    ASSERT_GT(pid, 0);
    Pane pane([home] { return CacheCleaner::scan(AppCatalog::scan(), {home, std::nullopt, std::nullopt, kNow}); },
              [&](CachesViewController& c) { c.services.remove = {}; });
    // This replaces the whole set of services, including those the constructor put in, so scan and
    // finish must be set again after it. Scan is kept to the test's own home folder, and finish
    // does nothing.
    pane.controller.services = CachesViewController::defaultServices();
    pane.controller.services.scan = [home] {
        return CacheCleaner::scan(AppCatalog::scan(), {home, std::nullopt, std::nullopt, kNow});
    };
    pane.controller.services.finish = [](const std::set<CacheCleaner::AfterClean>&) {};
    pane.fakeRunning = false;  // the pane's looks ask the real list too
    ASSERT_TRUE(pane.idle());
    pane.controller.appsChanged();
    ASSERT_EQ(pane.column("app"), (Paths {"CacheTool"}));
    // The first scan asked the fake list; the real one is asked on the next look.
    EXPECT_GE(Timers::fireManual(), 1);
    EXPECT_EQ(pane.column("status"), (Paths {"● Aberto"}));

    ASSERT_TRUE(pane.sizesDone());
    // Measured before the clean because the folder is gone afterwards. The report is compared with
    // this value rather than a fixed one, as the size of the folder need not be exactly the 10000
    // bytes written.
    const int64_t bytes = CacheCleaner::measure(cache);  // as the pane measured it
    pane.controller.cleanClicked();
    // Button 1 quits the open apps and then cleans.
    EXPECT_EQ(answerSheet(&pane.window, 1), "Há apps abertos");
    QMessageBox* report = nullptr;
    // Waits longer than elsewhere, since a real process has to end and its folder has to be moved
    // before the report appears.
    ASSERT_TRUE(pumpUntil([&] { return (report = sheet(&pane.window)) != nullptr; }, 30000));
    EXPECT_EQ(report->text().toStdString(), "Limpeza concluída");
    EXPECT_EQ(report->informativeText().toStdString().rfind(UI::keepingByteCountsWhole(formatBytes(bytes) + " de cache movidos para o Lixo (1 item)."), 0), 0u)
        << report->informativeText().toStdString();
    // SIGTERM shows that the application was asked to quit and not killed outright.
    EXPECT_EQ(Fixtures::waitForSignal(pid, 10000), SIGTERM);
    EXPECT_FALSE(pathExists(cache));
    // The folder vanishing would also fit a plain deletion; the entry with its original path shows
    // that it was moved and can be put back.
    const auto trash = Trash::list();
    EXPECT_TRUE(std::any_of(trash.begin(), trash.end(), [&](const Trash::Entry& e) { return e.originalPath == cache; }));
    // The report comes after a fresh scan, which finds the only cache folder gone.
    EXPECT_TRUE(pane.controller.groups().empty());
    EXPECT_EQ(pane.text("summary"), "Nenhum cache encontrado. 🎉");
}

}  // namespace
