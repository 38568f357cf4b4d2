/*
 * Drives the real memory tab in a window: it lists consumers, refreshes them, quits applications
 * and processes, and frees RAM. Tests replace the functions in controller.services, so the lists
 * come from lambdas or from a filtered view of the real system. Readings run off the main thread
 * and their results reach the controller later, so a test triggers something, pumps the event loop
 * until the result shows, and only then checks it. Periodic refreshes happen when
 * Timers::fireManual is called. Sheets are answered by button index through answerSheet, which
 * returns the title that was shown.
 */
#include "Fixtures.h"
#include "TabTesting.h"
#include "TestEnv.h"
#include "memory/FormatMemory.h"
#include "memory/MemoryMonitor.h"
#include "memory/MemoryTabModel.h"
#include "memory/MemoryViewController.h"
#include "memory/ProcessMemory.h"
#include "platform/RepeatingTimer.h"
#include "platform/Settings.h"
#include "ui/TableView.h"
#include "ui/TextCell.h"
#include "ui/UI.h"

#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QTabWidget>
#include <algorithm>
#include <atomic>
#include <csignal>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace TabTesting;

// The key doubles as the name, and the row is a process without a path, so tests can tell rows
// apart by key alone.
MemoryConsumer row(const std::string& key, uint64_t bytes, std::vector<int32_t> pids = {1})
{
    MemoryConsumer c(key, key, std::nullopt, false);
    c.bytes = bytes;
    c.pids = std::move(pids);
    return c;
}

// The tab in a shown window, its list read through the test's function, its waits short.
struct Tab {
    // Before the tab: a reading still running as the tab goes may still record itself.
    std::mutex mutex;
    std::vector<bool> reads;  // the mode of every reading, in order
    MemoryViewController controller;
    // Declared after the controller and so destroyed before it. QMainWindow owns its central
    // widget, so the view goes with the window.
    QMainWindow window;

    explicit Tab(std::function<std::vector<MemoryConsumer>(bool)> consumers)
    {
        controller.services.listOnSamplingQueue = false;  // the work queue, on the main thread's manual timers
        // The services have to be in place before window.show() below, because the tab starts
        // reading once it is on screen.
        controller.services.consumers = [this, consumers = std::move(consumers)](bool byApp) {
            {
                // The lock covers only the record and is released before the test's function runs.
                // That function may block for long, as in
                // SwitchingWhileReadingDropsTheStaleResult, and readCount() on the main thread
                // must not wait for it.
                std::lock_guard lock(mutex);
                reads.push_back(byApp);
            }
            return consumers(byApp);
        };
        // Waits elsewhere depend on these values: QuitsARunningApplication pumps for 500 to get
        // past the wait before the force-quit offer.
        controller.delays = {10, 300, 10, 10};
        window.setCentralWidget(controller.view());
        window.resize(1120, 720);
        window.show();
    }

    size_t readCount()
    {
        std::lock_guard lock(mutex);
        return reads.size();
    }

    TableView* table() { return controller.view()->findChild<TableView*>(); }

    // Looks a button up by its present text. A button that changes its title is no longer found
    // under the old one, and the tests use this to tell which state the tab is in; nullptr means
    // no button has that text.
    QPushButton* button(const char* text)
    {
        for (QPushButton* b : controller.view()->findChildren<QPushButton*>())
            if (b->text().toStdString() == text)
                return b;
        return nullptr;
    }

    // The text must match exactly, and labels that are not visible count too.
    bool hasLabel(const std::string& text)
    {
        for (QLabel* l : controller.view()->findChildren<QLabel*>())
            if (l->text().toStdString() == text)
                return true;
        return false;
    }

    // The keys in list order, limited to the rows the controller kept.
    std::vector<std::string> keys()
    {
        std::vector<std::string> out;
        for (const auto& c : controller.consumers())
            out.push_back(c.key);
        return out;
    }

    void select(const std::string& key)
    {
        const auto& rows = controller.consumers();
        // The position in consumers() is also the row in the table's model, which is what lets a
        // key be turned into an index.
        const auto it = std::find_if(rows.begin(), rows.end(), [&](const MemoryConsumer& c) { return c.key == key; });
        // A failed ASSERT returns from this helper only; the calling test is marked as failed but
        // carries on.
        ASSERT_NE(it, rows.end()) << key;
        const QModelIndex index = table()->model()->index(static_cast<int>(it - rows.begin()), 0);
        // Replaces any earlier selection with the whole row, so at most one row is selected
        // afterwards.
        table()->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }

    std::optional<std::string> selectedKey()
    {
        const auto rows = table()->selectionModel()->selectedRows();
        if (rows.isEmpty())
            return std::nullopt;
        return controller.consumers()[static_cast<size_t>(rows.front().row())].key;
    }
};

TEST(MemoryTab, BothModesAndTheStoredChoice)
{
    Tab tab([](bool byApp) {
        std::vector<MemoryConsumer> rows;
        // Each row lists its pid twice, and both entries are counted: 230 rows give the 460
        // processes expected below, while the list stops at 200.
        for (int i = 0; i < 230; ++i)
            rows.push_back(row((byApp ? "app" : "proc") + std::to_string(i), 1000u - static_cast<uint64_t>(i), {i, i}));
        return rows;
    });
    ASSERT_TRUE(pumpUntil([&] { return !tab.controller.consumers().empty(); }));
    EXPECT_EQ(tab.controller.groupMode(), 0);
    EXPECT_EQ(tab.controller.consumers().size(), 200u);
    EXPECT_EQ(tab.keys().front(), "app0");
    EXPECT_TRUE(tab.hasLabel("460 processos · atualiza a cada 3 s"));  // every row counted, not only the 200

    tab.controller.setGroupMode(1);
    // Checked without pumping in between: the old rows must go with the switch itself and not when
    // the new reading arrives.
    EXPECT_TRUE(tab.controller.consumers().empty());  // emptied at once
    EXPECT_EQ(Settings::standard().integer("memoryGroupMode"), 1);
    ASSERT_TRUE(pumpUntil([&] { return !tab.controller.consumers().empty(); }));
    EXPECT_EQ(tab.keys().front(), "proc0");

    // A new tab starts in the stored mode.
    Tab again([](bool) { return std::vector<MemoryConsumer> {}; });
    EXPECT_EQ(again.controller.groupMode(), 1);
}

TEST(MemoryTab, SwitchingWhileReadingDropsTheStaleResult)
{
    Gate gate;
    std::atomic<bool> first {true};
    Tab tab([&](bool byApp) {
        // exchange lets only the first reading wait at the gate; the one started by the mode
        // switch passes straight through.
        if (first.exchange(false))
            gate.wait();
        return std::vector<MemoryConsumer> {row(byApp ? "app" : "proc", 10)};
    });
    ASSERT_TRUE(pumpUntil([&] { return gate.isWaiting(); }));
    tab.controller.setGroupMode(1);  // the by-application reading still runs
    gate.open();
    ASSERT_TRUE(pumpUntil([&] { return !tab.controller.consumers().empty(); }));
    // The first reading finishes after the switch with a row called app. Only proc may appear, and
    // the record shows two readings, one for each mode.
    EXPECT_EQ(tab.keys(), (std::vector<std::string> {"proc"}));
    EXPECT_EQ(tab.reads, (std::vector<bool> {true, false}));
}

TEST(MemoryTab, SelectionFollowsItsKeyAcrossRefreshes)
{
    // Atomic because the test changes it on the main thread while the reading function looks at it
    // on another.
    std::atomic<int> round {0};
    Tab tab([&](bool) {
        switch (round.load()) {
        case 0: return std::vector<MemoryConsumer> {row("a", 30), row("b", 20), row("c", 10)};
        case 1: return std::vector<MemoryConsumer> {row("b", 50), row("c", 40), row("a", 5)};
        default: return std::vector<MemoryConsumer> {row("c", 40), row("a", 5)};
        }
    });
    ASSERT_TRUE(pumpUntil([&] { return tab.controller.consumers().size() == 3; }));
    tab.select("a");
    round = 1;
    const size_t before = tab.readCount();
    Timers::fireManual();  // the 3-second list timer
    // The count rises as soon as a reading starts, before its rows are shown, so the new first key
    // is needed as well to know that the refresh has arrived.
    ASSERT_TRUE(pumpUntil([&] { return tab.readCount() > before && tab.keys().front() == "b"; }));
    // The row a moved from index 0 to index 2; a selection kept by position would now be on b.
    EXPECT_EQ(tab.selectedKey(), "a");
    tab.select("b");
    round = 2;
    Timers::fireManual();
    ASSERT_TRUE(pumpUntil([&] { return tab.keys().size() == 2; }));
    EXPECT_FALSE(tab.selectedKey());  // gone from the list: nothing reselected
}

// The memory column's texts as shown, top to bottom.
std::vector<std::string> shownSizes(TableView* table)
{
    std::vector<std::pair<int, std::string>> cells;
    // Cells that are not visible are skipped, since they may hold texts that are no longer on
    // screen.
    for (TextCell* cell : table->findChildren<TextCell*>())
        if (cell->isVisible())
            cells.emplace_back(cell->mapTo(table, QPoint(0, 0)).y(), cell->label->text().toStdString());
    // Child order says nothing about position, so the cells are sorted by their y coordinate
    // within the table.
    std::sort(cells.begin(), cells.end());
    std::vector<std::string> out;
    for (const auto& [y, text] : cells)
        out.push_back(text);
    return out;
}

TEST(MemoryTab, ARefreshOfTheSameRowsShowsEveryNewSize)
{
    const uint64_t MB = 1024 * 1024;
    std::atomic<int> round {0};
    Tab tab([&](bool) {
        if (round.load() == 0)
            return std::vector<MemoryConsumer> {row("a", 800 * MB), row("b", 400 * MB), row("c", 200 * MB)};
        // Both lower rows change place and size at once, so a cell left undrawn would show up as
        // an old size, such as 400 MB in the second row.
        return std::vector<MemoryConsumer> {row("a", 800 * MB), row("c", 300 * MB), row("b", 150 * MB)};
    });
    ASSERT_TRUE(pumpUntil([&] { return tab.controller.consumers().size() == 3; }));
    EXPECT_EQ(shownSizes(tab.table()),
              (std::vector<std::string> {formatMemory(800 * MB), formatMemory(400 * MB), formatMemory(200 * MB)}));
    round = 1;
    const size_t before = tab.readCount();
    Timers::fireManual();
    ASSERT_TRUE(pumpUntil([&] { return tab.readCount() > before && tab.keys()[1] == "c"; }));
    // The controller's rows are already new at this point; the extra pumping gives the table time
    // to redraw its cells.
    pumpFor(50);
    EXPECT_EQ(shownSizes(tab.table()),
              (std::vector<std::string> {formatMemory(800 * MB), formatMemory(300 * MB), formatMemory(150 * MB)}));
}

TEST(MemoryTab, NoReadingNorTimerWhileAnotherTabIsShown)
{
    const uint64_t MB = 1024 * 1024;
    // Built without Tab, whose constructor shows the view at once; here it has to start out behind
    // another tab.
    MemoryViewController controller;
    std::atomic<int> reads {0};
    controller.services.listOnSamplingQueue = false;
    controller.services.consumers = [&](bool) {
        const int n = ++reads;
        // The size carries the number of the reading: the second gives 2 MB. This lets shownRead
        // tell which reading is on screen and not just that one took place.
        return std::vector<MemoryConsumer> {row("a", static_cast<uint64_t>(n) * MB)};
    };
    // Waits until reading number n is on screen.
    const auto shownRead = [&](int n) {
        return pumpUntil([&] {
            return !controller.consumers().empty() && controller.consumers().front().bytes == static_cast<uint64_t>(n) * MB;
        });
    };
    QTabWidget tabs;
    tabs.addTab(new QLabel("other"), "other");
    tabs.addTab(controller.view(), "memory");
    // Other timers may exist, so later checks compare with this count and not with zero.
    const int timers = Timers::manualCount();
    tabs.show();
    pumpFor(50);
    Timers::fireManual();
    pumpFor(50);
    EXPECT_EQ(reads.load(), 0);
    EXPECT_EQ(Timers::manualCount(), timers);  // a hidden tab wakes nobody
    tabs.setCurrentIndex(1);
    ASSERT_TRUE(shownRead(1));
    // One timer more than before: showing the tab starts its list timer, and hiding it has to
    // bring the count back down.
    EXPECT_EQ(Timers::manualCount(), timers + 1);
    Timers::fireManual();  // the list is read again every few seconds while shown
    ASSERT_TRUE(shownRead(2));

    tabs.setCurrentIndex(0);
    EXPECT_EQ(Timers::manualCount(), timers);
    Timers::fireManual();
    tabs.setCurrentIndex(1);  // shown again: read at once, then every few seconds
    ASSERT_TRUE(shownRead(3));
    EXPECT_EQ(Timers::manualCount(), timers + 1);
}

TEST(MemoryTab, AHiddenTabShowsTheLastReadingWhenItComesOnScreen)
{
    MemoryViewController controller;
    controller.services.listOnSamplingQueue = false;
    controller.services.consumers = [](bool) { return std::vector<MemoryConsumer> {}; };
    QTabWidget tabs;
    tabs.addTab(new QLabel("other"), "other");
    tabs.addTab(controller.view(), "memory");
    tabs.show();
    pumpFor(50);
    // Leaves the shared monitor with a last reading while the view is hidden, so the text expected
    // later is known.
    MemoryMonitor::shared().start();  // a reading while another tab is shown
    ASSERT_TRUE(MemoryMonitor::shared().last());
    const QString big = QString::fromStdString(MemoryTabModel::header(*MemoryMonitor::shared().last()).big);
    const auto shown = [&] {
        // Looks at the text of every label, visible or not, so a false result means the value has
        // not been written and not merely that it is hidden.
        const auto labels = controller.view()->findChildren<QLabel*>();
        return std::any_of(labels.begin(), labels.end(), [&](const QLabel* l) { return l->text() == big; });
    };
    EXPECT_FALSE(shown());
    EXPECT_FALSE(MemoryMonitor::shared().everySampleWanted());
    tabs.setCurrentIndex(1);
    EXPECT_TRUE(pumpUntil(shown));
    EXPECT_TRUE(MemoryMonitor::shared().everySampleWanted());  // shown: the graph draws each reading
    tabs.setCurrentIndex(0);
    EXPECT_FALSE(MemoryMonitor::shared().everySampleWanted());
}

// Rows of the real list, limited to the ones the test made.
std::function<std::vector<MemoryConsumer>(bool)> realRows(std::function<bool(const MemoryConsumer&)> keep)
{
    // The filter runs on the complete list of the system, so the table holds only processes the
    // test started itself. No other process can be selected, and so none can be quit by accident.
    return [keep = std::move(keep)](bool byApp) {
        std::vector<MemoryConsumer> out;
        for (MemoryConsumer& c : ProcessMemory::consumers(byApp))
            if (keep(c))
                out.push_back(std::move(c));
        return out;
    };
}

TEST(MemoryTab, QuitsARunningApplication)
{
    const std::string apps = TestEnv::makeFolder("Applications");
    const pid_t app = Fixtures::startApp(apps, "Quitter.app", "com.example.quitter", "tidelark-test-quits");
    ASSERT_GT(app, 0);
    // Applications are keyed by the path of their bundle, while single processes use pid: and the
    // number.
    const std::string key = apps + "/Quitter.app";
    Tab tab(realRows([&](const MemoryConsumer& c) { return c.key == key; }));
    ASSERT_TRUE(pumpUntil([&] { return tab.keys() == std::vector<std::string> {key}; }));
    tab.select(key);
    EXPECT_NE(tab.button("Encerrar app…"), nullptr);  // an application, not a process

    tab.controller.quitClicked();
    // Button 0 of the question confirms; SIGTERM is sent as a result of it.
    EXPECT_EQ(answerSheet(&tab.window, 0), "Encerrar Quitter?");
    EXPECT_EQ(Fixtures::waitForSignal(app, 5000), SIGTERM);
    ASSERT_TRUE(pumpUntil([&] { return tab.keys().empty(); }));  // refreshed without it
    pumpFor(500);  // past the force-quit offer's wait
    EXPECT_EQ(sheet(&tab.window), nullptr);  // it quit in time: no offer
}

TEST(MemoryTab, OffersToForceAnApplicationThatStaysOpen)
{
    const std::string apps = TestEnv::makeFolder("Applications");
    const pid_t app = Fixtures::startApp(apps, "Stubborn.app", "com.example.stubborn", "tidelark-test-stubborn");
    ASSERT_GT(app, 0);
    const std::string key = apps + "/Stubborn.app";
    Tab tab(realRows([&](const MemoryConsumer& c) { return c.key == key; }));
    ASSERT_TRUE(pumpUntil([&] { return !tab.keys().empty(); }));
    tab.select(key);
    tab.controller.quitClicked();
    EXPECT_EQ(answerSheet(&tab.window, 0), "Encerrar Stubborn?");
    // The application is still running after the first request, so a second sheet follows. Button
    // 1 is the one that forces it, which the SIGKILL below confirms.
    EXPECT_EQ(answerSheet(&tab.window, 1), "Stubborn ainda está aberto");
    EXPECT_EQ(Fixtures::waitForSignal(app, 5000), SIGKILL);
}

TEST(MemoryTab, QuitsAProcess)
{
    const pid_t child = fork();
    if (child == 0) {
        // The child must not return into the test program, so it sleeps in a loop until a signal
        // ends it.
        for (;;)
            pause();
    }
    ASSERT_GT(child, 0);
    const std::string key = "pid:" + std::to_string(child);
    Tab tab(realRows([&](const MemoryConsumer& c) { return c.key == key; }));
    // The pid: key belongs to the list by process, so the mode has to change before the row can
    // appear.
    tab.controller.setGroupMode(1);
    ASSERT_TRUE(pumpUntil([&] { return !tab.keys().empty(); }));
    tab.select(key);
    EXPECT_NE(tab.button("Encerrar processo…"), nullptr);
    tab.controller.quitClicked();
    // rfind with position 0 can match only at the start, which makes it a test for a prefix; the
    // rest of the title depends on the process.
    EXPECT_EQ(answerSheet(&tab.window, 0).rfind("Encerrar o processo ", 0), 0u);
    EXPECT_EQ(Fixtures::waitForSignal(child, 5000), SIGTERM);
}

TEST(MemoryTab, RefusedAndEmptyQuits)
{
    const std::string own = "pid:" + std::to_string(getpid());
    Tab tab(realRows([&](const MemoryConsumer& c) { return c.key == own; }));
    tab.controller.setGroupMode(1);
    ASSERT_TRUE(pumpUntil([&] { return !tab.keys().empty(); }));
    // Nothing is selected yet, so this gives the hint to pick a row and not a confirmation.
    tab.controller.quitClicked();
    EXPECT_EQ(answerSheet(&tab.window, 0), "Escolha um app na lista");
    // The row is the test program itself. The refusal has to come before any signal, or the test
    // run would end here.
    tab.select(own);
    tab.controller.quitClicked();
    EXPECT_EQ(answerSheet(&tab.window, 0).rfind("Não dá para encerrar ", 0), 0u);
}

// Whatever is not free goes into app, so free() gives back freeBytes exactly.
MemorySnapshot reading(uint64_t freeBytes)
{
    MemorySnapshot s;
    s.total = 16ull << 30;
    s.app = s.total - freeBytes;
    return s;
}

// Walks through freeing RAM in order: confirm, purge running with the button disabled, completion,
// then a report. Each case gets a new tab, so no sheet or button state carries over from the case
// before.
TEST(MemoryTab, PurgeFlow)
{
    const struct {
        bool success;
        std::optional<std::string> message;
        const char* report;  // the title of the sheet that follows, or nullptr
    } cases[] = {
        {true, std::nullopt, "RAM liberada"},
        {false, "sh: cannot create /proc/sys/vm/drop_caches", "Não foi possível liberar a RAM"},
        {false, std::nullopt, nullptr},  // cancelled prompt
    };
    for (const auto& c : cases) {
        Tab tab([](bool) { return std::vector<MemoryConsumer> {}; });
        // Used up front to back: 4 GB free before the purge and 6 GB after it, which gives the 2
        // GB gained in the report. A further reading would fail.
        std::vector<MemorySnapshot> readings {reading(4ull << 30), reading(6ull << 30)};
        tab.controller.services.readSnapshot = [&]() -> std::optional<MemorySnapshot> {
            if (readings.empty())
                return std::nullopt;
            const MemorySnapshot s = readings.front();
            readings.erase(readings.begin());
            return s;
        };
        std::function<void(bool, std::optional<std::string>)> pending;
        // The completion is kept and not called yet, so the test can look at the tab while the
        // purge is still under way.
        tab.controller.services.purge = [&](std::function<void(bool, std::optional<std::string>)> completion) {
            pending = std::move(completion);
        };
        tab.controller.freeClicked();
        EXPECT_EQ(answerSheet(&tab.window, 0), "Liberar RAM?");
        // Set only once the question has been confirmed, so this also shows that the answer
        // started the purge.
        ASSERT_TRUE(pending);
        EXPECT_NE(tab.button("Liberando…"), nullptr);
        EXPECT_FALSE(tab.button("Liberando…")->isEnabled());
        // The purge answers from its own thread.
        std::thread([&] { pending(c.success, c.message); }).join();
        // The thread has been joined, but the button changes back only once the main thread has
        // handled the answer, hence the pumping.
        ASSERT_TRUE(pumpUntil([&] { return tab.button("Liberar RAM") != nullptr; }));
        EXPECT_TRUE(tab.button("Liberar RAM")->isEnabled());
        // Neither success nor a message means the user cancelled the prompt: the button comes back
        // and no sheet may follow.
        if (!c.report) {
            pumpFor(50);
            EXPECT_EQ(sheet(&tab.window), nullptr);
            continue;
        }
        ASSERT_TRUE(pumpUntil([&] { return sheet(&tab.window) != nullptr; }));
        QMessageBox* box = sheet(&tab.window);
        EXPECT_EQ(box->text().toStdString(), c.report);
        // Alerts keep a byte count on one line with a no-break space.
        const std::string message = box->informativeText().replace(QChar(0x00A0), QChar(' ')).toStdString();
        // On success the text compares the two readings; on failure it is the message handed to
        // the completion, unchanged.
        if (c.success)
            EXPECT_EQ(message, "Memória livre antes: 4 GB\nMemória livre agora: 6 GB (2 GB a mais)");
        else
            EXPECT_EQ(message, *c.message);
        // Closes the report, so the tab is not destroyed with a sheet still open.
        answerSheet(&tab.window, 0);
    }
}

}  // namespace
