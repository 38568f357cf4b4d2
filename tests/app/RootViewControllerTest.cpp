/*
 * Loads the main controller and checks its tabs, header texts, status pills and the notice bar
 * shown without disk access. Tests that look at widgets create their own controller and call
 * view() before asking for any of them. The header texts are checked through static functions on a
 * hand-filled record. For the notice bar, files in the test home folder stand for granted or
 * denied access, and a timer answers the modal alert.
 */
#include "app/RootViewController.h"

#include "TestEnv.h"
#include "text/Localization.h"
#include "cleaning/CleaningViewController.h"
#include "memory/MemoryViewController.h"
#include "removal/AppsViewController.h"
#include "removal/OrphansViewController.h"
#include "thermal/TemperatureViewController.h"
#include "ui/PillView.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <cstdio>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

std::string tcc() { return TestEnv::home() + "/Library/Application Support/com.apple.TCC/TCC.db"; }

// Full Disk Access denied: the privacy database exists but cannot be opened (a link to nothing, which
// holds also for root), and there is no Safari folder.
struct DeniedAccess {
    DeniedAccess()
    {
        // The folder has to exist first, because symlink does not create missing parents.
        TestEnv::makeDirs(TestEnv::home() + "/Library/Application Support/com.apple.TCC");
        symlink("/nonexistent/TCC.db", tcc().c_str());
    }
    ~DeniedAccess()
    {
        unlink(tcc().c_str());
        // The notice bar test creates this folder to grant access. Left behind, it would make the
        // next denied setup start with access. When it was never created, rmdir simply fails.
        rmdir((TestEnv::home() + "/Library/Safari").c_str());
    }
};

// Presses the first button of the next modal alert and keeps its title.
void answerNextAlert(std::string* title)
{
    // Must be called before the alert opens: a modal alert holds up its caller, and only its own
    // event loop lets this timer fire. The timer outlives this function, so it is on the heap, and
    // the title pointer must stay valid until then.
    auto* poll = new QTimer;
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, [poll, title] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            *title = box->text().toStdString();
            poll->stop();
            // Deletion is deferred because this code runs inside the timer's own signal.
            poll->deleteLater();
            box->buttons().front()->click();
        }
    });
    poll->start();
}

TEST(RootViewController, FiveTabsInOrderWithTheirPortugueseIdentifiers)
{
    RootViewController root;
    root.view();
    QTabWidget* tabs = root.tabView();
    // A hard stop, since the loop below indexes five tabs.
    ASSERT_EQ(tabs->count(), 5);
    const char* titles[] = {"Desinstalar apps", "Resíduos órfãos", "Limpar caches", "Memória", "Temperatura"};
    for (int i = 0; i < 5; ++i) {
        // The tab data keeps the Portuguese title in any language, while the visible text is
        // translated.
        EXPECT_EQ(tabs->tabBar()->tabData(i).toString().toStdString(), titles[i]);
        EXPECT_EQ(tabs->tabText(i).toStdString(), L(titles[i]));
    }
    // Every tab's view is loaded with the tab view, in the order of the children.
        const std::vector<ViewController*> order {root.apps, root.orphans, root.caches, root.memory, root.temperature};
    EXPECT_EQ(root.childControllers(), order);
    for (ViewController* child : root.childControllers())
        EXPECT_TRUE(child->isViewLoaded());
    EXPECT_EQ(tabs->currentIndex(), 0);
}

TEST(RootViewController, TidelarkTabSelectsTheTabWithExactlyThatTitle)
{
    // The value must match a title exactly; a different case, a trailing space or an empty value
    // leaves the first tab selected.
    const std::pair<const char*, int> cases[] = {
        {"Memória", 3}, {"Temperatura", 4}, {"Resíduos órfãos", 1},
        {"Memory", 0},  // the English label is no identifier
        {"memória", 0}, {"Memória ", 0}, {"", 0},
    };
    for (const auto& [value, expected] : cases) {
        // Set before the controller is built, and each row builds a new one, so no selection
        // carries over.
        setenv("TIDELARK_TAB", value, 1);
        RootViewController root;
        root.view();
        EXPECT_EQ(root.tabView()->currentIndex(), expected) << value;
    }
    // The variable would otherwise pick the starting tab for controllers created by later tests.
    unsetenv("TIDELARK_TAB");
}

TEST(RootViewController, PillsShowDashesInGreyUntilAMonitorSpeaks)
{
    RootViewController root;
    root.view();
    EXPECT_EQ(root.ramPill->text().toStdString(), "RAM —");
    EXPECT_EQ(root.tempPill->text().toStdString(), "CPU —");
    EXPECT_EQ(root.ramPill->color(), SystemColor::gray);
    EXPECT_EQ(root.tempPill->color(), SystemColor::gray);
}

TEST(RootViewController, HeaderTexts)
{
    SystemInfo info;
    info.model = "MacBookPro11,3";
    info.cpu = "Intel Core i7";
    info.cores = "4 núcleos";
    // 16 × 1024³ bytes, which the header shows as "16 GB".
    info.memoryBytes = 17179869184ull;
    info.osVersion = "Debian GNU/Linux 12";
    EXPECT_EQ(RootViewController::subtitleText(info), "MacBookPro11,3 · Intel Core i7 · 16 GB de RAM · Debian GNU/Linux 12");
    EXPECT_EQ(RootViewController::subtitleToolTip(info), "MacBookPro11,3 · 4 núcleos");
    info.marketingName = "MacBook Pro";
    // The marketing name replaces the model identifier. The 14 counts bytes: 11 for the name, one
    // space, and two for the middle dot in UTF-8.
    EXPECT_EQ(RootViewController::subtitleText(info).substr(0, 14), "MacBook Pro ·");

    struct Case {
        std::optional<std::string> version;
        bool patched;
        std::string text;
    };
    // Each part is optional: no version drops the number, and no root patches drops the text after
    // the dot.
    const Case cases[] = {
        {"1.5.0", true, "OCLP 1.5.0 · root patches ativos"},
        {std::nullopt, true, "OCLP · root patches ativos"},
        {"1.5.0", false, "OCLP 1.5.0"},
    };
    for (const auto& c : cases) {
        info.oclpVersion = c.version;
        info.rootPatched = c.patched;
        EXPECT_EQ(RootViewController::oclpPillText(info), c.text);
    }
}

TEST(RootViewController, OCLPPillOnlyForAMachineThatUsesThePatcher)
{
    TestEnv::writeFile(TestEnv::root() + "/System/Library/CoreServices/OpenCore-Legacy-Patcher.plist", "");
    RootViewController root;
    QWidget* view = root.view();
    // Pills are counted in the widget tree because having none is a valid result on a machine that
    // does not use the patcher.
    int oclpPills = 0;
    for (PillView* pill : view->findChildren<PillView*>())
        if (pill->text().startsWith(QStringLiteral("OCLP"))) {
            ++oclpPills;
            EXPECT_EQ(pill->color(), SystemColor::blue);
        }
    EXPECT_EQ(oclpPills, SystemInfo::current().usesOCLP() ? 1 : 0);
    // The header's facts are gathered once per run, maybe before this test wrote the patcher's file.
    EXPECT_TRUE(SystemInfo::gather(SystemInfo::Sources::live()).rootPatched);
}

TEST(RootViewController, NoNoticeBarWithAccess)
{
    // Checked first, so a test environment without access fails here and not as a puzzling notice
    // bar.
    ASSERT_TRUE(SystemInfo::hasFullDiskAccess());
    RootViewController root;
    root.view();
    EXPECT_EQ(root.fdaBar(), nullptr);
}

TEST(RootViewController, NoticeBarUntilRecheckFindsAccess)
{
    // Declared before the controller, so access is already denied when the view is built.
    DeniedAccess denied;
    RootViewController root;
    QWidget* view = root.view();
    ASSERT_NE(root.fdaBar(), nullptr);
    EXPECT_EQ(root.fdaBar()->parentWidget(), view);

    // Still denied: the alert says so and the bar stays.
    std::string alertText;
    // Armed before the recheck, which waits on the alert until its button is pressed.
    answerNextAlert(&alertText);
    root.recheckFDA();
    EXPECT_EQ(alertText, "Ainda sem acesso");
    EXPECT_NE(root.fdaBar(), nullptr);

    // The broken link is still there, so this folder alone is enough to count as access. No button
    // press is armed for the second recheck, which relies on no alert opening.
    TestEnv::makeDirs(TestEnv::home() + "/Library/Safari");
    root.recheckFDA();
    EXPECT_EQ(root.fdaBar(), nullptr);
}

}  // namespace
