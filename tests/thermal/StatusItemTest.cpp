// The menu-bar item through a fake tray: its title and lines for each sample, and showing and hiding.

#include "ThermalFixtures.h"
#include "platform/RepeatingTimer.h"
#include "platform/SerialQueue.h"
#include "text/Localization.h"
#include "thermal/StatusItemController.h"

#include <QAction>
#include <QMenu>
#include <gtest/gtest.h>

namespace {

using Mode = FanControl::Mode;

// Drives StatusItemController without a desktop: its static functions are checked directly, and a
// live item is built on a fake tray, a scripted monitor and counting callbacks. A sample goes from
// the script to the monitor, through the main queue to the item, and ends in the title and tool
// tip vectors. Those vectors belong to the fixture because the controller owns its trays and makes
// a new one when it is shown again. The item keeps a plain pointer to the monitor, so it has to be
// destroyed first.
struct FakeTray : StatusTray {
    // Both vectors are borrowed and must outlive the tray.
    FakeTray(std::vector<QString>* titles, std::vector<QString>* toolTips) : titles(titles), toolTips(toolTips) {}
    void setTitle(const QString& title) override { titles->push_back(title); }
    void setToolTip(const QString& text) override { toolTips->push_back(text); }
    std::vector<QString>* titles;
    std::vector<QString>* toolTips;
};

// Each fan's index is its position in the list, and no fan has a minimum or maximum.
TempSnapshot sample(std::optional<double> cpu, std::vector<double> fans = {})
{
    TempSnapshot s;
    s.cpu = cpu;
    for (size_t i = 0; i < fans.size(); ++i)
        s.fans.push_back({static_cast<int>(i), fans[i], std::nullopt, std::nullopt});
    return s;
}

class StatusItem : public ThermalTesting::ManualLoopTest {
protected:
    void SetUp() override
    {
        // The base class goes first: the settings used below come from it.
        ManualLoopTest::SetUp();
        monitor = std::make_unique<TemperatureMonitor>(
            ThermalTesting::monitorOptions(*settings, [this] { return script.next(); }));

        StatusItemController::Options o;
        o.monitor = monitor.get();
        // Asked through a callback, so a test can change `mode` between samples and the next
        // update picks it up.
        o.fanMode = [this] { return mode; };
        o.settings = settings.get();
        o.makeTray = [this](QMenu*) -> std::unique_ptr<StatusTray> {
            ++traysMade;
            return std::make_unique<FakeTray>(&titles, &toolTips);
        };
        o.observeMemory = [this](StatusItemController::MemoryHandler handler, StatusItemController::MenuOpen open) {
            menuOpen = std::move(open);
            memoryHandlers.push_back(std::move(handler));
            // The undo function remembers an index, not a reference, because a later show appends
            // to the vector and may move its elements. Slots are emptied and never erased, so the
            // index stays right.
            const size_t index = memoryHandlers.size() - 1;
            return [this, index] { memoryHandlers[index] = nullptr; };
        };
        o.memoryNow = [this] { return memoryNow; };
        o.openWindow = [this] { ++opened; };
        o.quit = [this] { ++quits; };
        item = std::make_unique<StatusItemController>(o);
    }
    void TearDown() override
    {
        item.reset();
        monitor.reset();
        ManualLoopTest::TearDown();
    }

    // The monitor takes its next sample and delivers it.
    void deliver(const TempSnapshot& s)
    {
        script.samples.push_back(s);
        if (!started) {
            monitor->start();
            started = true;
        } else {
            Timers::fireManual();
        }
        MainQueue::drain();
    }

    // Counts the observers that have not been undone; emptied slots stay in the vector.
    int liveMemoryHandlers() const
    {
        int n = 0;
        for (const auto& h : memoryHandlers)
            n += h ? 1 : 0;
        return n;
    }

    ThermalTesting::SampleScript script;
    std::unique_ptr<TemperatureMonitor> monitor;
    std::unique_ptr<StatusItemController> item;
    std::vector<QString> titles;
    std::vector<QString> toolTips;
    std::vector<StatusItemController::MemoryHandler> memoryHandlers;
    StatusItemController::MenuOpen menuOpen;
    std::optional<StatusItemController::MemoryUse> memoryNow;
    Mode mode = Mode::automatic;
    bool started = false;
    int traysMade = 0, opened = 0, quits = 0;
};

TEST(StatusItemTexts, TitleAndLinesForEachSample)
{
    struct Case {
        std::optional<TempSnapshot> snapshot;
        Mode mode;
        std::string title;
        std::string cpuLine;
        std::optional<std::string> fanLine;
    };
    // The title rounds to whole degrees while the line keeps one decimal: 64.6 gives 65 and 64,6.
    // With two fans, 2500 and 2600, the first one is shown. A missing snapshot reads the same as
    // one with neither a CPU value nor fans.
    const Case cases[] = {
        {sample(64.6, {1803}), Mode::automatic, "65°C", "CPU: 64,6 °C — Morno", "Ventoinha: 1.803 RPM"},
        {sample(91, {5800.4}), Mode::smart, "91°C ▲", "CPU: 91,0 °C — Quente", "Ventoinha: 5.800 RPM (inteligente)"},
        {sample(40, {2500, 2600}), Mode::manual, "40°C ▲", "CPU: 40,0 °C — Normal", "Ventoinha: 2.500 RPM (manual)"},
        {sample(97.2), Mode::automatic, "97°C", "CPU: 97,2 °C — Crítico", std::nullopt},
        {sample(std::nullopt, {1803}), Mode::smart, "—°C ▲", "CPU: sensor indisponível", "Ventoinha: 1.803 RPM (inteligente)"},
        {std::nullopt, Mode::automatic, "—°C", "CPU: sensor indisponível", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto t = StatusItemController::texts(c.snapshot, c.mode);
        EXPECT_EQ(t.title, c.title);
        EXPECT_EQ(t.cpuLine, c.cpuLine);
        EXPECT_EQ(t.fanLine, c.fanLine) << c.title;
    }
    EXPECT_EQ(StatusItemController::memoryLine({"8 GB", "16 GB", 0.5}), "Memória: 8 GB de 16 GB (50%)");
}

TEST(StatusItemTexts, EveryNumberFollowsTheInterfaceLanguage)
{
    struct Case {
        AppLanguage language;
        std::string cpuLine;
        std::string fanLine;
        std::string memoryLine;
    };
    const Case cases[] = {
        {AppLanguage::pt, "CPU: 71,0 °C — Morno", "Ventoinha: 1.234 RPM", "Memória: 1,24 GB de 16 GB (8%)"},
        {AppLanguage::en, "CPU: 71.0 °C — Warm", "Fan: 1,234 RPM", "Memory: 1.24 GB of 16 GB (8%)"},
    };
    // The language is shared by the whole process, so it is put back at the end. The loop uses
    // only EXPECT checks, which do not leave the function early.
    const AppLanguage before = Localization::current();
    for (const Case& c : cases) {
        Localization::set(c.language);
        const auto t = StatusItemController::texts(sample(71, {1234.4}), Mode::automatic);
        EXPECT_EQ(t.cpuLine, c.cpuLine);
        EXPECT_EQ(t.fanLine, c.fanLine);
        // Sizes arrive already formatted, so the test supplies the decimal mark itself; only the
        // percentage is computed: 0.0775 is 7.75%, rounded to 8.
        EXPECT_EQ(StatusItemController::memoryLine({c.language == AppLanguage::pt ? "1,24 GB" : "1.24 GB", "16 GB", 0.0775}),
                  c.memoryLine);
    }
    Localization::set(before);
}

TEST(StatusItemTexts, TheToolTipSaysWhatTheMarkMeans)
{
    const auto plain = StatusItemController::texts(sample(64.6), Mode::automatic);
    // Without the mark there is nothing to explain, and the tool tip is just the title.
    EXPECT_EQ(plain.toolTip, "65°C");
    for (const Mode raised : {Mode::smart, Mode::manual}) {
        const auto t = StatusItemController::texts(sample(64.6), raised);
        EXPECT_EQ(t.toolTip, "65°C ▲\n▲ = ventoinhas acima do automático, pelo Tidelark");
    }
}

TEST(StatusItemClicks, TheLeftButtonOpensTheMenuAsTheRightOneDoes)
{
    struct Case {
        QSystemTrayIcon::ActivationReason reason;
        bool opens;
    };
    const Case cases[] = {
        {QSystemTrayIcon::Trigger, true},       // left click
        {QSystemTrayIcon::Context, false},      // right click: the desktop opens the context menu itself
        {QSystemTrayIcon::DoubleClick, false},  // its first click already opened it
        {QSystemTrayIcon::MiddleClick, false},
        {QSystemTrayIcon::Unknown, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StatusItemController::opensMenu(c.reason), c.opens) << c.reason;
}

TEST_F(StatusItem, ShownItFollowsTheMonitorHiddenItDoesNot)
{
    EXPECT_FALSE(item->isVisible());
    EXPECT_EQ(item->cpuLine()->text().toStdString(), "CPU: —");
    EXPECT_EQ(item->memLine()->text().toStdString(), "Memória: —");
    // The monitor takes this sample although the item is hidden, and showing the item later draws
    // it.
    deliver(sample(64.6, {1803}));
    EXPECT_TRUE(titles.empty());  // hidden: nothing drawn

    item->setVisible(true);
    EXPECT_TRUE(item->isVisible());
    // Shown with the monitor's last sample at once.
    ASSERT_FALSE(titles.empty());
    EXPECT_EQ(titles.back().toStdString(), "65°C");
    EXPECT_EQ(item->title().toStdString(), "65°C");
    EXPECT_EQ(item->cpuLine()->text().toStdString(), "CPU: 64,6 °C — Morno");
    EXPECT_TRUE(item->fanLine()->isVisible());

    mode = Mode::smart;
    // Cleared so that the next check proves one title per sample, not merely a correct last one.
    titles.clear();
    deliver(sample(92, {5800.4}));
    EXPECT_EQ(titles, std::vector<QString> {QStringLiteral("92°C ▲")});
    EXPECT_EQ(item->fanLine()->text().toStdString(), "Ventoinha: 5.800 RPM (inteligente)");

    deliver(sample(70));  // no fans: the fan line hides
    EXPECT_FALSE(item->fanLine()->isVisible());

    // The newest slot is the live observer.
    memoryHandlers.back()(StatusItemController::MemoryUse {"8 GB", "16 GB", 0.5});
    EXPECT_EQ(item->memLine()->text().toStdString(), "Memória: 8 GB de 16 GB (50%)");
    memoryHandlers.back()(std::nullopt);  // no reading: the line keeps its text
    EXPECT_EQ(item->memLine()->text().toStdString(), "Memória: 8 GB de 16 GB (50%)");

    // The memory observer is told whether the line is seen; the line is brought up to date as the menu
    // opens, from the newest reading.
    ASSERT_TRUE(menuOpen);
    EXPECT_FALSE(menuOpen());
    memoryNow = StatusItemController::MemoryUse {"12 GB", "16 GB", 0.75};
    // Emitting the menu's own signals stands in for opening and closing it. The memory line
    // changes here with no call to the observer, so its text must come from memoryNow.
    emit item->menu()->aboutToShow();
    EXPECT_TRUE(menuOpen());
    EXPECT_EQ(item->memLine()->text().toStdString(), "Memória: 12 GB de 16 GB (75%)");
    emit item->menu()->aboutToHide();
    EXPECT_FALSE(menuOpen());

    item->setVisible(false);
    EXPECT_FALSE(item->isVisible());
    EXPECT_EQ(liveMemoryHandlers(), 0);
    titles.clear();
    // The monitor is still running, so an observer left behind by hiding would draw a title here.
    deliver(sample(50));
    EXPECT_TRUE(titles.empty());
}

TEST_F(StatusItem, EachDirectionHappensOnceAndTheSettingIsStoredEveryTime)
{
    QAction* cpu = item->cpuLine();
    item->setVisible(true);
    item->setVisible(true);
    EXPECT_EQ(traysMade, 1);
    EXPECT_EQ(liveMemoryHandlers(), 1);
    deliver(sample(50));
    // A second observer left by the repeated setVisible(true) would make this 3.
    EXPECT_EQ(titles.size(), 2u);  // the first show, then one observer's update
    // A new Settings object on the same path shows that the value was stored, not just held in
    // memory.
    EXPECT_EQ(Settings(settings->path()).boolean("showMenuBarTemp"), true);

    item->setVisible(false);
    item->setVisible(false);
    EXPECT_EQ(Settings(settings->path()).boolean("showMenuBarTemp"), false);
    EXPECT_EQ(liveMemoryHandlers(), 0);

    item->setVisible(true);  // shown again: new observers, the same lines
    EXPECT_EQ(traysMade, 2);
    EXPECT_EQ(liveMemoryHandlers(), 1);
    // The menu lines outlive the tray: hiding and showing replaces the tray but keeps the actions.
    EXPECT_EQ(item->cpuLine(), cpu);
    // actions() counts hidden entries too, so the fan line is included although the last sample
    // had no fans.
    EXPECT_EQ(item->menu()->actions().size(), 6);
}

TEST_F(StatusItem, AClickOpensTheSameMenuOnlyWhileShown)
{
    // While hidden, the request is ignored and not kept for later.
    item->showMenu(QPoint(10, 10));
    EXPECT_FALSE(item->menu()->isVisible());
    item->setVisible(true);
    item->showMenu(QPoint(10, 10));
    EXPECT_TRUE(item->menu()->isVisible());
    item->menu()->hide();
}

TEST_F(StatusItem, TheToolTipFollowsTheMark)
{
    item->setVisible(true);
    deliver(sample(64.6));
    EXPECT_EQ(item->toolTip().toStdString(), "65°C");
    mode = Mode::smart;
    deliver(sample(64.6));
    EXPECT_EQ(item->toolTip().toStdString(), "65°C ▲\n▲ = ventoinhas acima do automático, pelo Tidelark");
    // The last text handed to the tray must equal the one the controller reports.
    EXPECT_EQ(toolTips.back(), item->toolTip());
}

TEST_F(StatusItem, MenuEntriesOpenTheWindowAndQuit)
{
    item->setVisible(true);
    const auto actions = item->menu()->actions();
    // Three information lines, a separator, then the two commands. The count is asserted first
    // because the checks below index into the list.
    ASSERT_EQ(actions.size(), 6);
    EXPECT_TRUE(actions[3]->isSeparator());
    EXPECT_EQ(actions[4]->text().toStdString(), "Abrir Tidelark");
    EXPECT_EQ(actions[5]->text().toStdString(), "Sair");
    // Information lines cannot be chosen.
    EXPECT_FALSE(actions[0]->isEnabled());
    actions[4]->trigger();
    actions[5]->trigger();
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(quits, 1);
}

}  // namespace
