/*
 * Drives an ItemListController through its real table widget and checks order, cell texts, check
 * boxes, revealing and the context menu. A test hands items to set; sizes they lack come from the
 * measure callback on another thread, which ShownList holds at a gate. Opening the gate lets
 * results arrive while the test pumps the event loop, and each one updates its item and cell,
 * reports a change and may start a delayed re-sort. Tests about pending sizes therefore open the
 * gate after set, the others before it.
 */
#include "TabTesting.h"
#include "TestEnv.h"
#include "text/Localization.h"
#include "removal/ItemListController.h"
#include "ui/CheckCell.h"
#include "ui/TableView.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QHeaderView>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <gtest/gtest.h>

namespace {

using namespace TabTesting;

// Passing no size leaves the item to be measured by the list. The reason is fixed, which is why
// the reason cells checked below all end in its text or its translation.
FoundItemRef item(const std::string& path, std::optional<int64_t> size, bool selected = false,
                  const std::string& location = "Caches", Confidence confidence = Confidence::medium)
{
    auto i = std::make_shared<FoundItem>(path, location, "Pacote do app", confidence, selected);
    i->setSize(size);
    return i;
}

std::vector<std::string> names(const std::vector<FoundItemRef>& items)
{
    std::vector<std::string> out;
    for (const auto& i : items)
        out.push_back(i->name());
    return out;
}

// A list on screen, whose measuring waits at a gate until the test opens it.
struct ShownList {
    ItemListController list;
    // Shared with the measure callback, which can still be waiting after the list is gone.
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
    // Atomic because measuring runs off the test's own thread.
    std::shared_ptr<std::atomic<int>> measured = std::make_shared<std::atomic<int>>(0);
    // Counts one for set itself and one for each size that arrives; a re-sort adds nothing.
    int changes = 0;
    // One entry per call of reveal, so a call with several paths can be told from several calls.
    std::vector<std::vector<std::string>> revealed;

    ShownList()
    {
        // Captures the two pointers by copy and not this, so a measurement that outlives the
        // ShownList touches nothing that has been destroyed.
        list.measure = [gate = gate, measured = measured](const std::string& path) -> int64_t {
            gate->wait();
            ++*measured;
            // Sizes the test can predict: the number in the name ("b-300" measures 300).
            const size_t dash = path.rfind('-');
            // A path without a dash, such as "/x/gamma", measures 1. If the last dash is not
            // followed by a number, stoll throws, so such an item needs a size from the start, as
            // the one in "/nonexistent-folder" has.
            return dash == std::string::npos ? 1 : std::stoll(path.substr(dash + 1));
        };
        list.reveal = [this](const std::vector<std::string>& paths) { revealed.push_back(paths); };
        list.onSelectionChange = [this] { ++changes; };
        // Kept short so tests can wait out a re-sort; they pump for longer than this when they
        // want to prove that none happens.
        list.resortDelay = std::chrono::milliseconds(50);
        list.table->resize(900, 500);
        // The table must be laid out and visible, because later tests click at header and row
        // positions taken from it.
        list.table->show();
    }

    int col(const char* id) { return column(list.table, id); }
};

TEST(ItemList, NewListIsSortedBySizeLargestFirstWithUnmeasuredItemsLast)
{
    ShownList s;
    s.list.set({item("/x/a-1", std::nullopt), item("/x/b-5", 5), item("/x/c-1", std::nullopt), item("/x/d-9", 9)});
    EXPECT_EQ(names(s.list.items), (std::vector<std::string> {"d-9", "b-5", "a-1", "c-1"}));
    EXPECT_EQ(columnTexts(s.list.table, "size"), (std::vector<std::string> {"9 bytes", "5 bytes", "…", "…"}));
    EXPECT_EQ(s.changes, 1);

    s.gate->open();
    // While one size is missing its item sorts last. So once no re-sort is pending, a size on the
    // last item means that both have arrived, in whichever order they came.
    ASSERT_TRUE(pumpUntil([&] { return s.list.items[3]->size().has_value() && !s.list.resortPending; }));
    EXPECT_EQ(columnTexts(s.list.table, "size"), (std::vector<std::string> {"9 bytes", "5 bytes", "1 byte", "1 byte"}));
    // Only the two missing sizes were measured; each arrival reported a change.
    EXPECT_EQ(*s.measured, 2);
    EXPECT_EQ(s.changes, 3);
}

TEST(ItemList, SortKeysAndDirectionsFromTheHeaders)
{
    ShownList s;
    s.gate->open();
    const auto given = std::vector<FoundItemRef> {
        item("/x/beta-3", 3, false, "Logs"),      item("/x/Alpha-7", 7, false, "caches"),
        item("/x/gamma", std::nullopt, false, "Preferências"), item("/x/delta-3", 3, false, "Caches"),
    };
    // Measured sizes must not move rows while the test looks at the orders below.
    s.list.measure = [](const std::string&) -> int64_t { return 3; };
    // The item "gamma" has no size and is expected last in both size directions, with the change
    // count still 1 at the end. Its size must not arrive during the steps, so the test does not
    // pump the event loop after this.
    s.list.set(given);
    TableView* table = s.list.table;
    struct Step {
        const char* column;  // header clicked
        std::vector<std::string> order;
    };
    // The steps build on each other, since each sort keeps the earlier order among equals. Sorting
    // by location starts from gamma, delta-3, beta-3, Alpha-7, so delta-3 stays ahead of Alpha-7
    // within the caches group, followed by Logs and Preferências.
    const Step steps[] = {
        // Descending by size first: equal sizes keep the given order, the missing size last.
        {nullptr, {"Alpha-7", "beta-3", "delta-3", "gamma"}},
        {"size", {"beta-3", "delta-3", "Alpha-7", "gamma"}},   // ascending: still last
        {"item", {"Alpha-7", "beta-3", "delta-3", "gamma"}},   // by name, ascending first, case ignored
        {"item", {"gamma", "delta-3", "beta-3", "Alpha-7"}},
        // "Caches" and "caches" compare equal and keep the order they had.
        {"location", {"delta-3", "Alpha-7", "beta-3", "gamma"}},
        {"reason", {"delta-3", "Alpha-7", "beta-3", "gamma"}},  // not sortable: nothing changes
        {"check", {"delta-3", "Alpha-7", "beta-3", "gamma"}},
    };
    for (const Step& step : steps) {
        if (step.column) {
            // A real click on the header section.
            const int section = s.col(step.column);
            const QPoint at(table->horizontalHeader()->sectionViewportPosition(section) + 5,
                            table->horizontalHeader()->height() / 2);
            QTest::mouseClick(table->horizontalHeader()->viewport(), Qt::LeftButton, {}, at);
        }
        EXPECT_EQ(names(s.list.items), step.order) << (step.column ? step.column : "start");
    }
    // The clicks on the reason and check headers came later, but must not have replaced the sort
    // key.
    EXPECT_EQ(table->sortDescriptors().front().key.toStdString(), "location");
    // A re-sort does not report a change.
    EXPECT_EQ(s.changes, 1);
}

TEST(ItemList, ASecondSetDropsEverySizeOfTheFirst)
{
    ShownList s;
    const auto first = item("/x/first-500", std::nullopt);
    s.list.set({first});
    // Waits until the first item's measurement is under way, so that its result is still to come
    // when the second set replaces the list.
    ASSERT_TRUE(pumpUntil([&] { return s.gate->isWaiting(); }));
    const auto second = item("/x/second-20", std::nullopt);
    s.list.set({second, item("/x/known-30", 30)});
    // Taken after the second set, because set reports a change of its own.
    const int changesAfterSet = s.changes;
    s.gate->open();
    ASSERT_TRUE(pumpUntil([&] { return second->size().has_value(); }));
    pumpFor(150);  // room for a late result of the first set and for a re-sort
    // The late result must not even reach the old item, though the test still holds it.
    EXPECT_FALSE(first->size().has_value());
    EXPECT_EQ(names(s.list.items), (std::vector<std::string> {"known-30", "second-20"}));
    // One change for the one size of the second set, none from the first.
    EXPECT_EQ(s.changes, changesAfterSet + 1);
}

TEST(ItemList, SortedByNameArrivingSizesUpdateCellsButNeverReorder)
{
    ShownList s;
    // Set before the items, so they are sorted by name from the start and not by size.
    s.list.table->setSortDescriptors({{QStringLiteral("name"), true}});
    s.list.set({item("/x/a-1", std::nullopt), item("/x/b-900", std::nullopt), item("/x/c-50", std::nullopt)});
    // Remembered as a pointer: a rebuilt cell would be another widget, which the last check would
    // notice.
    QWidget* nameCell = s.list.table->cellWidget(0, s.col("item"));
    s.gate->open();
    ASSERT_TRUE(pumpUntil([&] { return s.list.items[2]->size().has_value(); }));
    // Longer than the 50 ms delay, so a re-sort started by mistake would have moved b-900 to the
    // top by now.
    pumpFor(120);
    EXPECT_FALSE(s.list.resortPending);
    EXPECT_EQ(names(s.list.items), (std::vector<std::string> {"a-1", "b-900", "c-50"}));
    EXPECT_EQ(columnTexts(s.list.table, "size"), (std::vector<std::string> {"1 byte", "900 bytes", "50 bytes"}));
    // Only size cells were made again.
    EXPECT_EQ(s.list.table->cellWidget(0, s.col("item")), nameCell);
}

TEST(ItemList, ResortBatchesArrivalsAndKeepsTheSelectedItem)
{
    ShownList s;
    // Long enough for the three arrivals to fall within one delay and share a single re-sort.
    s.list.resortDelay = std::chrono::milliseconds(300);
    s.list.set({item("/x/a-1", std::nullopt), item("/x/b-2", std::nullopt), item("/x/c-3", std::nullopt),
                item("/x/d-0", 0)});
    // The user selects "a-1" (second row: d-0 with its size comes first).
    ASSERT_EQ(s.list.items[1]->name(), "a-1");
    s.list.table->selectRow(1);
    int resets = 0;
    QObject::connect(s.list.table->model(), &QAbstractItemModel::modelReset, [&] { ++resets; });
    s.gate->open();
    // The last row is c-3 before the re-sort and d-0 after it. Counting resets as well ends the
    // wait even if the re-sort comes first.
    ASSERT_TRUE(pumpUntil([&] { return s.list.items.back()->size().has_value() || resets > 0; }));
    ASSERT_TRUE(pumpUntil([&] { return !s.list.resortPending; }));
    pumpFor(50);
    EXPECT_EQ(resets, 1);  // three arrivals, one re-sort
    // A known size of 0 ranks above missing sizes, so d-0 started on top; once the others have
    // sizes it drops to the bottom.
    EXPECT_EQ(names(s.list.items), (std::vector<std::string> {"c-3", "b-2", "a-1", "d-0"}));
    const QModelIndexList selected = s.list.table->selectionModel()->selectedRows();
    ASSERT_EQ(selected.size(), 1);
    // The selection follows the item and not the row number: a-1 went from row 1 to row 2.
    EXPECT_EQ(selected.front().row(), 2);
}

TEST(ItemList, CheckBoxesChangeOneItemAndSetAllReloads)
{
    ShownList s;
    s.gate->open();
    s.list.set({item("/x/a-10", 10), item("/x/b-20", 20, true), item("/x/c-30", std::nullopt)});
    // The order becomes c-30, b-20, a-10 once the missing size is in. The re-sort has to be over
    // before cells are fetched, because row numbers and cell widgets would change with it.
    ASSERT_TRUE(pumpUntil([&] { return s.list.items[0]->name() == "c-30" && !s.list.resortPending; }));
    const int before = s.changes;
    auto* check = qobject_cast<CheckCell*>(s.list.table->cellWidget(2, s.col("check")));
    ASSERT_NE(check, nullptr);
    ASSERT_EQ(s.list.items[2]->name(), "a-10");
    QWidget* otherCell = s.list.table->cellWidget(0, s.col("check"));
    QTest::mouseClick(check->box, Qt::LeftButton, {}, check->box->rect().center());
    EXPECT_TRUE(s.list.items[2]->selected());
    EXPECT_EQ(s.changes, before + 1);
    EXPECT_EQ(s.list.table->cellWidget(0, s.col("check")), otherCell);  // no reload
    // The selected items come in display order, b-20 before a-10, and not in the order they were
    // checked. Their sizes add up to the 30 bytes below.
    EXPECT_EQ(names(s.list.selectedItems()), (std::vector<std::string> {"b-20", "a-10"}));
    EXPECT_EQ(s.list.selectedBytes(), 30);

    s.list.setAll(false);
    // One change for the whole list, not one per item.
    EXPECT_EQ(s.changes, before + 2);
    EXPECT_TRUE(s.list.selectedItems().empty());
    // Fetched again because setAll reloads the table, and the earlier cell pointer may no longer
    // be valid.
    auto* reloaded = qobject_cast<CheckCell*>(s.list.table->cellWidget(2, s.col("check")));
    ASSERT_NE(reloaded, nullptr);
    EXPECT_FALSE(reloaded->box->isChecked());
    s.list.setAll(true);
    EXPECT_EQ(s.list.selectedItems().size(), 3u);
}

TEST(ItemList, SelectedBytesCountMissingSizesAsZeroWhileTheyArePending)
{
    ShownList s;
    // Of the two checked items just a-10 has a size, so the sum is 10 until b-7 is measured and
    // makes it 17. The unchecked c-99 never counts.
    s.list.set({item("/x/a-10", 10, true), item("/x/b-7", std::nullopt, true), item("/x/c-99", 99, false)});
    EXPECT_EQ(s.list.selectedBytes(), 10);
    EXPECT_TRUE(s.list.sizesPending());
    s.gate->open();
    ASSERT_TRUE(pumpUntil([&] { return !s.list.sizesPending(); }));
    EXPECT_EQ(s.list.selectedBytes(), 17);
}

TEST(ItemList, RevealSelectedPrefersTheSelectedRow)
{
    ShownList s;
    s.gate->open();
    s.list.set({item("/x/a-3", 3, true), item("/x/b-2", 2, true), item("/x/c-1", 1, false)});
    s.list.revealSelected();  // no row: every checked item, in display order
    s.list.table->selectRow(2);
    s.list.revealSelected();  // the row alone, even though it is unchecked
    // A selected row takes precedence over the check boxes, so it has to be cleared to reach the
    // case with nothing to reveal.
    s.list.table->clearSelection();
    s.list.setAll(false);
    s.list.revealSelected();  // nothing checked, no row: nothing
    const std::vector<std::vector<std::string>> expected = {{"/x/a-3", "/x/b-2"}, {"/x/c-1"}};
    // Two entries for three calls: with nothing to reveal the callback is not called, not even
    // with an empty list.
    EXPECT_EQ(s.revealed, expected);
}

TEST(ItemList, CellTextsForBundleLockAndReason)
{
    ShownList s;
    s.gate->open();
    auto bundle = std::make_shared<FoundItem>(TestEnv::makeDirs(TestEnv::root() + "/Applications/Foo.app"), "Aplicativo", "Pacote do app",
                                              Confidence::high, true, true);
    // Larger than the other item's 5 bytes, which puts the bundle in row 0 as the checks below
    // assume.
    bundle->setSize(100);
    // A parent folder that cannot be written (here: one that does not exist) needs the administrator.
    auto locked = item("/nonexistent-folder/com.foo.plist", 5, false, "Preferências (sistema)", Confidence::low);
    s.list.set({bundle, locked});
    EXPECT_EQ(cellText(s.list.table, 0, s.col("item")).toStdString(), "Foo.app  (o aplicativo)");
    EXPECT_EQ(cellSubtitle(s.list.table, 0, s.col("item")).toStdString(), bundle->path);
    EXPECT_EQ(cellToolTip(s.list.table, 0, s.col("item")).toStdString(), bundle->path);
    EXPECT_EQ(cellText(s.list.table, 0, s.col("location")).toStdString(), "Aplicativo");
    // No lock and no tooltip, since the bundle's parent folder exists and can be written.
    EXPECT_EQ(cellToolTip(s.list.table, 0, s.col("location")).toStdString(), "");
    EXPECT_EQ(cellText(s.list.table, 0, s.col("reason")).toStdString(), "Alta · Pacote do app");
    EXPECT_EQ(cellText(s.list.table, 1, s.col("location")).toStdString(), "Preferências (sistema)  🔒");
    EXPECT_EQ(cellToolTip(s.list.table, 1, s.col("location")).toStdString(), "Exigirá senha de administrador");
    EXPECT_EQ(cellText(s.list.table, 1, s.col("reason")).toStdString(), "Baixa · Pacote do app");
    EXPECT_EQ(cellToolTip(s.list.table, 1, s.col("reason")).toStdString(), "Baixa · Pacote do app");
}

TEST(ItemList, EnglishCellsHoldNoPortuguese)
{
    ShownList s;
    s.gate->open();
    // The language is shared by the whole program, so it is switched before the cells are made and
    // set back at the end for the tests that follow.
    Localization::set(AppLanguage::en);
    const std::tuple<Confidence, const char*, const char*> rows[] = {
        {Confidence::high, "Estado salvo", "Saved state"},
        {Confidence::medium, "Application Support", "Application Support"},
        {Confidence::low, "Preferências", "Preferences"},
    };
    std::vector<FoundItemRef> items;
    // The paths end in 1, 2 and 3, in the order of the rows above, which gives the names x-1 to
    // x-3.
    for (const auto& [confidence, location, english] : rows)
        items.push_back(item(TestEnv::root() + "/x-" + std::to_string(items.size() + 1), 1, false, location, confidence));
    s.list.set(items);
    // Looks the row up by path, so the checks hold whatever order the table is in. An unknown path
    // gives an empty text, which fails the comparison.
    const auto textOf = [&](const std::string& path, const char* column) {
        for (int row = 0; row < 3; ++row)
            if (s.list.items[static_cast<size_t>(row)]->path == path)
                return cellText(s.list.table, row, s.col(column)).toStdString();
        return std::string();
    };
    // "Média" is the middle confidence level here, not an average.
    const char* levels[] = {"High", "Medium", "Low"};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(std::get<1>(rows[i]));
        EXPECT_EQ(textOf(items[i]->path, "location"), std::get<2>(rows[i]));
        EXPECT_EQ(textOf(items[i]->path, "reason"), std::string(levels[i]) + " · App bundle");
    }
    // Sorted by the location as it reads: "Application Support", "Preferences", "Saved state".
    const int section = s.col("location");
    const QPoint at(s.list.table->horizontalHeader()->sectionViewportPosition(section) + 5,
                    s.list.table->horizontalHeader()->height() / 2);
    QTest::mouseClick(s.list.table->horizontalHeader()->viewport(), Qt::LeftButton, {}, at);
    // The Portuguese texts would sort differently, with "Estado salvo" (x-1) ahead of
    // "Preferências" (x-3). This order therefore shows that the translated text is compared.
    EXPECT_EQ(names(s.list.items), (std::vector<std::string> {"x-2", "x-3", "x-1"}));
    Localization::set(AppLanguage::pt);
    EXPECT_EQ(Localization::text("Média", "confiança"), "Média");
}

TEST(ItemList, DoubleClickRevealsAndTheMenuCopiesTheClickedRow)
{
    ShownList s;
    s.gate->open();
    s.list.set({item("/x/a-3", 3), item("/x/b-2", 2)});
    TableView* table = s.list.table;
    const QRect second = table->visualRect(table->model()->index(1, s.col("size")));
    // A real double click: press and release, then the double-click press and its release.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, second.center());
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, second.center());
    QTest::mouseRelease(table->viewport(), Qt::LeftButton, {}, second.center());
    // The first click of the pair must not reveal anything by itself.
    ASSERT_EQ(s.revealed.size(), 1u);
    EXPECT_EQ(s.revealed[0], std::vector<std::string> {"/x/b-2"});

    // The context menu on the first row while the second is selected: the clicked row counts.
    table->selectRow(1);
    const QRect first = table->visualRect(table->model()->index(0, s.col("size")));
    std::vector<std::string> titles;
    // The menu blocks the code that opens it until it closes, so the timer is set beforehand and
    // fires while the menu is up. If no menu is found, the titles stay empty and the check below
    // fails.
    QTimer::singleShot(50, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu)
            return;
        for (QAction* action : menu->actions())
            titles.push_back(action->text().toStdString());
        // Index 1 is the copy action, as the expected titles confirm. Triggering an action from
        // code leaves the menu open, so it is closed by hand to let the test go on.
        menu->actions().at(1)->trigger();
        menu->close();
    });
    emit table->customContextMenuRequested(first.center());
    EXPECT_EQ(titles, (std::vector<std::string> {"Revelar no Finder", "Copiar caminho"}));
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "/x/a-3");
    // Without a clicked row the action takes the selected one.
    s.list.revealClicked();
    EXPECT_EQ(s.revealed.back(), std::vector<std::string> {"/x/b-2"});
}

TEST(ItemList, AListDestroyedWhileMeasuringDropsItsResults)
{
    // The gate and the flag are shared with the measure callback because it goes on running after
    // the list has been destroyed.
    auto gate = std::make_shared<Gate>();
    auto finished = std::make_shared<std::atomic<bool>>(false);
    // Held outside the block, so the test can still look at the item once the list is gone.
    auto kept = item("/x/kept-4", std::nullopt);
    {
        ItemListController list;
        list.measure = [gate, finished](const std::string&) -> int64_t {
            gate->wait();
            *finished = true;
            return 4;
        };
        list.set({kept});
        // The list may be destroyed only once the measurement has begun; otherwise it might never
        // run and there would be no result to drop.
        ASSERT_TRUE(pumpUntil([&] { return gate->isWaiting(); }));
    }  // does not wait for the measuring
    gate->open();
    ASSERT_TRUE(pumpUntil([&] { return finished->load(); }));
    // Gives a result that was posted to the event loop the chance to arrive, so the missing size
    // below means that it was dropped.
    pumpFor(50);
    EXPECT_FALSE(kept->size().has_value());
}

}  // namespace
