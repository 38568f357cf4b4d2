/*
 * Drives the widgets and their helpers with Qt events and reads back their state, their sizes or
 * the pixels they draw. Where the right result is hard to write down, a second widget serves as
 * the reference: plain tabs beside opaque ones, an unfenced row beside a fenced one, a fresh graph
 * against one that has been changed. Event filters count hides, paints and layout requests, which
 * pins how much work a change causes as well as its result. Layout and paint events are posted, so
 * where a check comes before or after the event loop runs is part of what is tested.
 */
#include "text/Localization.h"
#include "TestEnv.h"
#include "platform/RepeatingTimer.h"
#include "platform/SerialQueue.h"
#include "ui/CheckCell.h"
#include "ui/FileIcons.h"
#include "ui/GraphView.h"
#include "ui/IconTextCell.h"
#include "ui/Label.h"
#include "ui/PillView.h"
#include "ui/SizeFence.h"
#include "ui/TableView.h"
#include "ui/TextCell.h"
#include "ui/UI.h"
#include "ui/WhileShown.h"

#include <QApplication>
#include <QFileIconProvider>
#include <QHBoxLayout>
#include <QLabel>
#include <QHeaderView>
#include <QImage>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>
#include <QVBoxLayout>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <thread>

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

TEST(UI, TemperatureColourAndStatus)
{
    // The values stand on both sides of the limits 60, 80 and 95, which belong to the warmer side:
    // 59.9 is green, 60 is yellow. NaN compares false with any limit and is expected to give the
    // gravest answer.
    const std::tuple<double, SystemColor, const char*> cases[] = {
        {-10, SystemColor::green, "Normal"},  {59.9, SystemColor::green, "Normal"},
        {60, SystemColor::yellow, "Morno"},   {79.99, SystemColor::yellow, "Morno"},
        {80, SystemColor::orange, "Quente"},  {94.9, SystemColor::orange, "Quente"},
        {95, SystemColor::red, "Crítico"},    {120, SystemColor::red, "Crítico"},
        {nan, SystemColor::red, "Crítico"},
    };
    for (const auto& [celsius, color, status] : cases) {
        EXPECT_EQ(UI::tempColor(celsius), color) << celsius;
        EXPECT_EQ(UI::tempStatus(celsius), L(status)) << celsius;
    }
}

// Rows of nothing: the cells show what the provider puts in them.
class RowsModel : public TableModel {
public:
    RowsModel(const TableView& table, int rows) : TableModel(table), m_rows(rows) {}
    // A valid parent means a cell is being asked for its children; a flat table has none.
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : m_rows; }
    QVariant data(const QModelIndex&, int) const override { return {}; }

private:
    int m_rows;
};

TEST(UI, TableColumnsKeepTheirMinimumWidths)
{
    // The third entry of a column is its starting width. 200 gets the minimum 40, while 30,
    // already narrower than that, keeps 30 as its minimum.
    auto [scroll, table] = UI::makeTable({{"narrow", "Nome", 30}, {"wide", "Tamanho", 200}}, 24);
    std::unique_ptr<QWidget> owner(scroll);
    ASSERT_EQ(table->columns().size(), 2u);
    EXPECT_EQ(table->columns()[0].minWidth, 30);
    EXPECT_EQ(table->columns()[1].minWidth, 40);
    EXPECT_EQ(table->columnIndex("wide"), 1);
    EXPECT_EQ(table->columnIndex("none"), -1);

    // Declared after the table's owner, so the model is destroyed first; a Qt view lets go of a
    // model that is destroyed.
    RowsModel model(*table, 3);
    table->setModel(&model);
    EXPECT_EQ(model.headerData(1, Qt::Horizontal).toString().toStdString(), L("Tamanho"));
    EXPECT_EQ(table->horizontalHeader()->sectionSize(1), 200);
    // The request for 10 must stop at the column's minimum, 40.
    table->horizontalHeader()->resizeSection(1, 10);
    EXPECT_EQ(table->horizontalHeader()->sectionSize(1), 40);
    EXPECT_EQ(table->selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_TRUE(table->alternatingRowColors());
}

TEST(UI, AlertButtonsInOrderWithTheFirstAsDefault)
{
    // With no buttons named, the alert gets a single OK, which is then also the default.
    auto single = UI::alert("Ainda sem acesso", "Texto");
    ASSERT_EQ(single->buttons().size(), 1);
    EXPECT_EQ(single->buttons().front()->text().toStdString(), "OK");
    EXPECT_EQ(single->defaultButton(), single->buttons().front());
    EXPECT_EQ(single->text().toStdString(), L("Ainda sem acesso"));
    EXPECT_EQ(single->icon(), QMessageBox::Information);

    auto two = UI::alert("Idioma alterado", "Texto", UI::AlertStyle::warning, {"Reabrir agora", "Agora não"});
    EXPECT_EQ(two->icon(), QMessageBox::Warning);
    EXPECT_EQ(two->defaultButton()->text().toStdString(), L("Reabrir agora"));
    // -1 stands for no answer yet.
    EXPECT_EQ(UI::clickedIndex(*two), -1);
    // The button is looked up by its text because buttons() need not follow the order in which
    // they were given. clickedIndex does follow it: "Agora não" was given second and answers 1.
    for (QAbstractButton* b : two->buttons())
        if (b->text().toStdString() == L("Agora não"))
            b->click();
    EXPECT_EQ(UI::clickedIndex(*two), 1);
}

// How the user leaves an alert without choosing: the Escape key, or the window's close button.
enum class Leave { escape, close };

TEST(UI, EscapeAndClosingAnswerTheCancellingButtonOnly)
{
    struct Case {
        std::vector<std::string> buttons;
        int cancelIndex;  // set with setCancelButton when not -1 (and not "Cancelar")
        int expected;     // the answer; -1 when the alert stays open
    };
    // "Cancelar" is recognised wherever it stands, at 1, 0 or 2, and a lone button is its own way
    // out. "Agora não" is not recognised by its text, so the last case names it by index. With two
    // acting buttons there is nothing to answer, and the alert must stay.
    const Case cases[] = {
        {{"OK"}, -1, 0},
        {{"Desinstalar", "Cancelar"}, -1, 1},
        {{"Cancelar", "Remover mesmo assim"}, -1, 0},                          // never the acting button
        {{"Pular apps abertos", "Encerrar e limpar", "Cancelar"}, -1, 2},
        {{"Esperar", "Forçar encerramento"}, -1, -1},                          // no cancelling button: stays
        {{"Reabrir agora", "Agora não"}, 1, 1},
    };
    for (const Case& c : cases) {
        for (Leave how : {Leave::escape, Leave::close}) {
            SCOPED_TRACE(c.buttons.front() + (how == Leave::escape ? " / Escape" : " / close"));
            // A new alert for each way of leaving, since an answered one would carry its answer
            // into the next check.
            auto box = UI::alert("Título", "Texto", UI::AlertStyle::warning, c.buttons);
            if (c.cancelIndex >= 0)
                UI::setCancelButton(*box, c.cancelIndex);
            // open() returns at once, unlike exec(), so the test can go on to send the key or the
            // close itself.
            box->open();
            if (how == Leave::escape)
                QTest::keyClick(box.get(), Qt::Key_Escape);
            else
                box->close();
            QApplication::processEvents();
            EXPECT_EQ(UI::clickedIndex(*box), c.expected);
            EXPECT_EQ(box->isVisible(), c.expected == -1);
            // Return still chooses the first button.
            EXPECT_EQ(box->defaultButton(), UI::alertButton(*box, 0));
        }
    }
}

TEST(UI, AlertMessagesAreReadableAndKeepByteCountsWhole)
{
    // The space becomes a no-break one (U+00A0) only between a digit and a complete unit: "5.2 MB"
    // changes, "3 item" does not. "MBs" and "KBx" run on past the unit, "Zero KB" has no digit,
    // and a lone "B" is left as it is.
    const std::pair<std::string, std::string> texts[] = {
        {"3 item(ns), 5.2 MB. Fim", "3 item(ns), 5.2\u00A0MB. Fim"},
        {"movido(s) para o Lixo (5,2 GB).", "movido(s) para o Lixo (5,2\u00A0GB)."},
        {"1 byte e 12 bytes", "1\u00A0byte e 12\u00A0bytes"},
        {"Zero KB", "Zero KB"},
        {"2 MBs 3 KBx 4 B", "2 MBs 3 KBx 4 B"},  // not units
        {"Versão 2 Mac", "Versão 2 Mac"},
    };
    for (const auto& [text, expected] : texts)
        EXPECT_EQ(UI::keepingByteCountsWhole(text), expected) << text;

    auto box = UI::alert("Mover 3 item(ns) para o Lixo?", "5.2 MB. Você pode recuperá-los no Lixo até esvaziá-lo.",
                         UI::AlertStyle::warning, {"Mover para o Lixo", "Cancelar"});
    UI::setDestructive(*box, 0);
    box->open();
    // The width is read after the alert is open and its events have run, when its layout has been
    // applied.
    QApplication::processEvents();
    EXPECT_GE(box->width(), UI::alertMessageWidth);
    EXPECT_TRUE(UI::alertButton(*box, 0)->property("destructive").toBool());
    // A property that was not set reads as an invalid QVariant, which toBool() turns into false.
    EXPECT_FALSE(UI::alertButton(*box, 1)->property("destructive").toBool());
    box->close();
}

TEST(UI, CellsAreReusedOnlyWithTheirOwnType)
{
    TableView table({{"name", "Nome", 100}}, 20);
    int made = 0;
    // Nothing has been recycled yet, so the maker runs and `made` becomes 1. This cell is never
    // placed in a row, and the test deletes it at the end.
    auto* first = table.reuse<TextCell>("name", [&] { ++made; return new TextCell; });
    EXPECT_EQ(first->objectName(), QStringLiteral("cell.name"));
    table.setCellProvider({});

    // Recycle the cell through a one-row table, then ask for it again.
    RowsModel model(table, 1);
    table.setCellProvider([&](TableView& t, const QString& id, int) {
        return t.reuse<TextCell>(id, [&] { ++made; return new TextCell; });
    });
    // Sized before the model is set, so that the row is in sight and gets its cell during
    // setModel.
    table.resize(200, 100);
    table.setModel(&model);
    // `first` was handed out and not given back, so the row needed a second cell.
    EXPECT_EQ(made, 2);
    table.reloadCells();
    EXPECT_EQ(made, 2);  // the recycled cell came back

    // A recycled cell of another type is not handed out as this one.
    table.setCellProvider([&](TableView& t, const QString& id, int) {
        return t.reuse<CheckCell>(id, [&] { ++made; return new CheckCell; });
    });
    EXPECT_EQ(made, 3);
    EXPECT_NE(qobject_cast<CheckCell*>(table.cellWidget(0, 0)), nullptr);
    delete first;
}

TEST(UI, TableMakesCellsForVisibleRowsAndRecyclesThemOnScroll)
{
    TableView table({{"icon", "Nome", 150}, {"size", "Tamanho", 80}}, 20);
    // At 20 pixels a row, 220 pixels hold 11 whole rows, or 12 with one cut at the edge. With two
    // cells in each row that makes the limit of 24 below.
    table.resize(300, 220);
    table.show();
    RowsModel model(table, 1000);
    int made = 0;
    table.setCellProvider([&](TableView& t, const QString& id, int row) -> QWidget* {
        if (id == "icon") {
            auto* cell = t.reuse<IconTextCell>(id, [&] { ++made; return new IconTextCell(16); });
            // A recycled cell still shows the row it came from, so the provider has to set the
            // text on each call, not just when it makes the cell.
            cell->title->setText(QString::number(row));
            return cell;
        }
        auto* cell = t.reuse<TextCell>(id, [&] { ++made; return new TextCell(Qt::AlignRight, true); });
        cell->label->setText(QString::number(row * 10));
        return cell;
    });
    table.setModel(&model);
    QApplication::processEvents();
    const int firstScreen = made;
    EXPECT_GT(firstScreen, 0);
    EXPECT_LE(firstScreen, 2 * 12);  // only the rows in sight

    // Jumps from the first rows to the last in one step, so no row of the first screen is still in
    // sight.
    table.verticalScrollBar()->setValue(table.verticalScrollBar()->maximum());
    QApplication::processEvents();
    // The 4 leaves room for two more rows of two cells, in case the last screen shows slightly
    // more rows than the first.
    EXPECT_LE(made, firstScreen + 4);  // the cells of the first screen were reused
    auto* last = qobject_cast<IconTextCell*>(table.cellWidget(999, 0));
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->title->text(), QStringLiteral("999"));
    EXPECT_EQ(table.cellWidget(0, 0), nullptr);
}

// A reload hands the shown cells to the provider again: they stay on screen instead of being hidden and
// shown again, and only the cells nobody took again leave it.
TEST(UI, AReloadKeepsTheCellsItTakesAgainShown)
{
    TableView table({{"name", "Nome", 150}}, 20);
    table.resize(300, 220);
    table.show();
    // Both models live to the end of the test, so changing from one to the other does not leave
    // the table with a destroyed model.
    RowsModel five(table, 5);
    RowsModel two(table, 2);
    table.setCellProvider([](TableView& t, const QString& id, int row) -> QWidget* {
        auto* cell = t.reuse<TextCell>(id, [] { return new TextCell; });
        cell->label->setText(QString::number(row));
        return cell;
    });
    table.setModel(&five);
    QApplication::processEvents();

    struct HideCounter : QObject {
        int hides = 0;
        bool eventFilter(QObject*, QEvent* event) override
        {
            // The comparison adds 0 or 1, and returning false lets the event go on to the cell.
            hides += event->type() == QEvent::Hide;
            return false;
        }
    } counter;
    // The pointers are kept because a reload may give a cell to another row: what counts is what
    // happens to these five widgets, whichever row they end up in.
    std::vector<QWidget*> cells;
    for (int row = 0; row < 5; ++row) {
        cells.push_back(table.cellWidget(row, 0));
        ASSERT_NE(cells.back(), nullptr);
        cells.back()->installEventFilter(&counter);
    }
    table.reloadCells();
    // A cell hidden and shown again within the reload would look right afterwards; the count is
    // what tells the difference.
    EXPECT_EQ(counter.hides, 0);
    for (int row = 0; row < 5; ++row) {
        ASSERT_NE(table.cellWidget(row, 0), nullptr);
        EXPECT_TRUE(table.cellWidget(row, 0)->isVisible()) << row;
    }

    table.setModel(&two);
    int shown = 0;
    // Counted over the five old cells, because any two of them may serve the two rows. Reading all
    // five also relies on the unused ones being hidden and kept, not deleted.
    for (QWidget* cell : cells)
        shown += cell->isVisible();
    EXPECT_EQ(shown, 2);
    // 5 cells less the 2 taken again: three hides, one for each cell that left.
    EXPECT_EQ(counter.hides, 3);
    EXPECT_EQ(table.cellWidget(4, 0), nullptr);
}

TEST(UI, OpaquePagesLookLikeThePaneBehindThem)
{
    // The same tab view twice, one with opaque pages: they must draw the same picture, in the light
    // palette and after a switch to a dark one.
    const auto make = [](bool opaque) {
        auto tabs = std::make_unique<QTabWidget>();
        tabs->setStyleSheet(QStringLiteral("QTabWidget::tab-bar { alignment: center; }"));
        auto* page = new QWidget;
        auto* label = new QLabel(QStringLiteral("Texto"), page);
        label->move(10, 10);
        tabs->addTab(page, QStringLiteral("Um"));
        tabs->addTab(new QWidget, QStringLiteral("Dois"));
        tabs->resize(300, 200);
        if (opaque)
            UI::makePagesOpaque(tabs.get());
        tabs->show();
        // The window must be on screen before it is compared, so that its styles and layout have
        // been applied.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(tabs.get()));
        return tabs;
    };
    const auto plain = make(false);
    const auto opaque = make(true);
    // The attribute promises Qt that the page paints all of its own area, so Qt no longer draws
    // what lies behind it. The page then has to paint the pane's background itself, which is why
    // the pictures are compared.
    EXPECT_TRUE(opaque->widget(0)->testAttribute(Qt::WA_OpaquePaintEvent));
    EXPECT_FALSE(plain->widget(0)->testAttribute(Qt::WA_OpaquePaintEvent));
    EXPECT_EQ(opaque->grab().toImage(), plain->grab().toImage());

    // Starts from the palette in use, so that just these three colours differ.
    QPalette dark = plain->palette();
    dark.setColor(QPalette::Window, QColor(30, 30, 30));
    dark.setColor(QPalette::Button, QColor(45, 45, 45));
    dark.setColor(QPalette::Base, QColor(20, 20, 20));
    plain->setPalette(dark);
    opaque->setPalette(dark);
    // Fails if the opaque page keeps the background it had under the light palette.
    EXPECT_EQ(opaque->grab().toImage(), plain->grab().toImage());
}

// Counts the paints of the widgets it watches.
struct Paints : QObject {
    int count = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        count += event->type() == QEvent::Paint;
        return false;
    }
};

TEST(UI, ANewTextInAnOpaquePageRedrawsThePageOnly)
{
    QTabWidget tabs;
    tabs.setStyleSheet(QStringLiteral("QTabWidget::tab-bar { alignment: center; }"));
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    auto* label = new QLabel(QStringLiteral("1 GB"));
    layout->addWidget(label);
    layout->addStretch();
    tabs.addTab(page, QStringLiteral("Um"));
    UI::makePagesOpaque(&tabs);
    tabs.resize(400, 300);
    tabs.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tabs));
    Paints paints;
    // A filter sees the events of the object it is installed on, not those of its children, so
    // this counts paints of the tab view itself and not of the page or the label.
    tabs.installEventFilter(&paints);
    // Paints left over from showing the window are let through first, then the count starts again
    // from zero.
    QTest::qWait(50);
    paints.count = 0;

    label->setText(QStringLiteral("12,5 GB de 16 GB em uso"));
    QTest::qWait(50);
    // The longer text changes the label's size, yet the new layout must stop at the page and not
    // reach the tab view.
    EXPECT_EQ(paints.count, 0);
    EXPECT_EQ(label->text(), QStringLiteral("12,5 GB de 16 GB em uso"));
    EXPECT_GE(label->width(), label->sizeHint().width());  // laid out for its new text

    // A tab title that changes the bar's size still lays the tab view out again.
    const int barWidth = tabs.tabBar()->width();
    tabs.setTabText(0, QStringLiteral("Um título bem mais longo"));
    QTest::qWait(50);
    EXPECT_GT(tabs.tabBar()->width(), barWidth);
}

TEST(UI, PillFollowsTheAppearance)
{
    PillView pill("Memória", SystemColor::red);
    EXPECT_EQ(pill.text().toStdString(), L("Memória"));
    // The pill judges light or dark by its palette's window colour: white here, a near-black grey
    // further down.
    QPalette light;
    light.setColor(QPalette::Window, Qt::white);
    pill.setPalette(light);
    EXPECT_EQ(pill.backgroundColor(), Appearance::color(SystemColor::red, Appearance::light, 0.18));

    QPalette dark;
    dark.setColor(QPalette::Window, QColor(30, 30, 30));
    pill.setPalette(dark);
    EXPECT_EQ(pill.backgroundColor(), Appearance::color(SystemColor::red, Appearance::dark, 0.18));
    // If red were the same in both appearances, the check before this one would pass without the
    // pill following anything.
    EXPECT_NE(pill.backgroundColor(), Appearance::color(SystemColor::red, Appearance::light, 0.18));

    pill.set("CPU 72 °C", SystemColor::yellow);
    EXPECT_EQ(pill.text().toStdString(), "CPU 72 °C");
    EXPECT_EQ(pill.color(), SystemColor::yellow);
}

// The room the pill's text needs: its width in the pill's font, and the pill's insets.
int neededWidth(const PillView& pill)
{
    const QLabel* label = pill.findChild<QLabel*>();
    return QFontMetrics(label->font()).horizontalAdvance(pill.text()) + 18;
}

TEST(UI, PillIsSizedForItsTextFromTheFirstFrame)
{
    QWidget window;
    auto* pill = new PillView("RAM —", SystemColor::gray);
    auto* row = new QHBoxLayout(&window);
    // The spacer takes the spare width, leaving the pill no more than it asks for. A size hint
    // that is too small would then show as a pill too narrow for its text.
    row->addWidget(UI::spacer());
    row->addWidget(pill);
    window.resize(400, 60);
    window.show();
    // Before any sample and before the event loop ran: the first layout already gives the text its room.
    EXPECT_GE(pill->sizeHint().width(), neededWidth(*pill));
    // activate() applies the layout here and now, without the event loop.
    row->activate();
    EXPECT_GE(pill->width(), neededWidth(*pill));

    // A longer text asks for more room at once, and gets it at the next layout.
    for (const char* text : {"RAM 27%", "RAM 100%", "CPU 100 °C", "OCLP 1.5.0 · root patches ativos"}) {
        pill->set(text, SystemColor::green);
        // The hint must be right as soon as set() returns; the width follows after the posted
        // layout request has run.
        EXPECT_GE(pill->sizeHint().width(), neededWidth(*pill)) << text;
        QApplication::processEvents();
        EXPECT_GE(pill->width(), neededWidth(*pill)) << text;
        // Without the 18 of insets, what remains must fit the text inside the label itself, not
        // just inside the pill.
        EXPECT_GE(pill->findChild<QLabel*>()->width(), neededWidth(*pill) - 18) << text;
    }
}

TEST(FileIcons, ANameThatIsNotTextStillGetsTheIconOfItsKind)
{
    const std::string base = TestEnv::makeFolder("icons");
    const std::string folder = TestEnv::makeDirs(base + "/caf\xe9-folder");  // Latin-1 bytes: not UTF-8
    const std::string file = TestEnv::writeFile(base + "/caf\xe9-file", "x");
    QFileIconProvider provider;
    // QIcon has no equality operator, so icons are compared by the pixels they draw at 16 by 16.
    const auto image = [](const QIcon& icon) { return icon.pixmap(16, 16).toImage(); };
    EXPECT_FALSE(FileIcons::icon(folder).isNull());
    // The expected picture is the general icon for a folder, and below for a file: a name that
    // cannot be turned into text must still be told apart by what it is on disk.
    EXPECT_EQ(image(FileIcons::icon(folder)), image(provider.icon(QFileIconProvider::Folder)));
    EXPECT_EQ(image(FileIcons::icon(file)), image(provider.icon(QFileIconProvider::File)));
}

TEST(UI, AppearanceBlockRestoresTheEarlierOne)
{
    EXPECT_EQ(Appearance::current(), Appearance::light);
    Appearance::performAsCurrentDrawingAppearanceCompat(Appearance::dark, [] {
        EXPECT_EQ(Appearance::current(), Appearance::dark);
        // Without an appearance given, the colour is that of the current one.
        EXPECT_EQ(Appearance::color(SystemColor::green), Appearance::color(SystemColor::green, Appearance::dark));
    });
    EXPECT_EQ(Appearance::current(), Appearance::light);
}

TEST(UI, WorkWhileShownRunsOnlyWhileItsViewIsOnScreen)
{
    // A page in a tab view, its work counted; the timer is a manual one, fired by the test.
    QTabWidget tabs;
    auto* page = new QWidget;
    int ticks = 0;
    bool deleteOnTick = false;
    // No pointer is kept, as the work is tied to `page`: deleting the page must end its timer too,
    // which the last steps check.
    new WhileShown(page, 3.0, 0.5, [&] {
        ++ticks;
        // Deletes the view from inside its own callback, so whatever called the callback must not
        // touch the page or its own members afterwards.
        if (deleteOnTick)
            delete page;
    });
    tabs.addTab(page, QStringLiteral("one"));
    tabs.addTab(new QWidget, QStringLiteral("two"));
    const auto settle = [] { QCoreApplication::processEvents(); };
    // The steps build on one another, and `ticks` is a running total. Coming on screen counts one
    // tick at once, without waiting for the timer: 0 to 1 at the first showing, 2 to 3 on
    // returning to the tab, 3 to 4 when the window comes back.
    const struct {
        const char* step;
        std::function<void()> act;
        int ticks;   // ticks after the step
        int timers;  // live timers after it
    } steps[] = {
        {"built, not shown", [] {}, 0, 0},
        {"shown", [&] { tabs.show(); }, 1, 1},
        {"the timer fires", [] { Timers::fireManual(); }, 2, 1},
        {"another tab", [&] { tabs.setCurrentIndex(1); }, 2, 0},
        {"nothing fires while hidden", [] { Timers::fireManual(); }, 2, 0},
        {"back on screen", [&] { tabs.setCurrentIndex(0); }, 3, 1},
        {"the window hidden", [&] { tabs.hide(); }, 3, 0},
        {"shown again", [&] { tabs.show(); }, 4, 1},
        {"a tick that deletes its view", [&] { deleteOnTick = true; Timers::fireManual(); }, 5, 0},
        {"nothing after", [] { Timers::fireManual(); }, 5, 0},
    };
    for (const auto& s : steps) {
        s.act();
        // Events run before the counts are read, so that work posted by a step is included in its
        // result.
        settle();
        EXPECT_EQ(ticks, s.ticks) << s.step;
        EXPECT_EQ(Timers::manualCount(), s.timers) << s.step;
    }
}

TEST(UI, WorkWhileShownOnAQueueLooksThereAndWakesTheMainThreadOnlyForNews)
{
    QTabWidget tabs;
    auto* page = new QWidget;
    SerialQueue queue("tidelark.test");
    const auto mainThread = std::this_thread::get_id();
    // Written on the queue's thread and read on the main one, hence atomic. `applied` can be a
    // plain int because it is changed and read on the main thread.
    std::atomic<int> looks {0};
    std::atomic<int> looksOnMain {0};
    std::atomic<bool> news {false};
    int applied = 0;
    // The look runs on the queue and returns what the main thread should then do; an empty
    // function means there is nothing to hand over.
    new WhileShown(page, 0.005, 0.001, &queue, [&]() -> std::function<void()> {
        ++looks;
        looksOnMain += std::this_thread::get_id() == mainThread;
        // exchange reads and clears the flag in one step, so one piece of news is handed over once
        // even though the looks go on.
        if (!news.exchange(false))
            return {};
        return [&] { ++applied; };
    });
    tabs.addTab(page, QStringLiteral("one"));
    tabs.addTab(new QWidget, QStringLiteral("two"));
    const auto pumpUntil = [&](const std::function<bool()>& condition) {
        // Up to 5000 rounds of at least 1 ms, so a condition that is never met ends as a failed
        // test and not as a hang. MainQueue is drained here, which is what runs the functions
        // handed over.
        for (int i = 0; i < 5000 && !condition(); ++i) {
            MainQueue::drain();
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return condition();
    };
    const auto quietFor = [&](int ms) {
        // sync waits for work already on the queue, so a look under way is counted before `before`
        // is read. The second sync does the same at the end, so that one just begun is not missed.
        queue.sync([] {});
        const int before = looks;
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        queue.sync([] {});
        return looks == before;
    };

    EXPECT_TRUE(quietFor(20));  // not shown: no look
    tabs.show();
    // One look comes from being shown; three show that it repeats.
    ASSERT_TRUE(pumpUntil([&] { return looks >= 3; }));
    EXPECT_EQ(applied, 0);  // nothing new: the main thread had nothing to do
    news = true;
    ASSERT_TRUE(pumpUntil([&] { return applied == 1; }));
    tabs.setCurrentIndex(1);
    EXPECT_TRUE(quietFor(30));  // hidden: the queue's timer went with it
    // Set while the page is hidden, so it waits in the flag until the page is back.
    news = true;
    tabs.setCurrentIndex(0);  // back: a look at once
    ASSERT_TRUE(pumpUntil([&] { return applied == 2; }));

    // What a look hands over after its view is gone is dropped.
    news = true;
    // MainQueue is deliberately not drained in this loop: that would run the function before the
    // page is deleted.
    for (int i = 0; i < 5000 && news; ++i)  // looked at, and handed over, but not run yet
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_FALSE(news);
    // The flag clears in the middle of a look, before its result is handed over. sync waits for
    // that look to end, so the function is pending when the page goes.
    queue.sync([] {});
    delete page;
    // The pending function is reached here and must do nothing: `applied` stays at 2.
    MainQueue::drain();
    QCoreApplication::processEvents();
    EXPECT_EQ(applied, 2);
    EXPECT_TRUE(quietFor(20));
    EXPECT_EQ(looksOnMain.load(), 0);
}

TEST(UI, AFencedLabelIsLaidOutAsAPlainOneAndAlone)
{
    // Two rows, one with the label fenced; every change must leave both rows laid out alike.
    struct Row {
        QWidget widget;
        Label* label = UI::label("1,5 GB");
        QPushButton* button = new QPushButton(QStringLiteral("Liberar"));
        int layoutRequests = 0;
        explicit Row(bool fenced, QWidget* parent)
        {
            widget.setParent(parent);
            auto* layout = new QHBoxLayout(&widget);
            layout->addWidget(fenced ? UI::fenced(label) : label);
            layout->addWidget(button);
            layout->addStretch();
        }
        // The fence sits between the label and the row, so the label's own position would be
        // relative to the fence. Mapping both labels to their row makes them comparable.
        QRect labelRect() const { return {label->mapTo(&widget, QPoint()), label->size()}; }
    };
    struct Counter : QObject {
        int* count;
        explicit Counter(int* c) : count(c) {}
        // Qt sends a LayoutRequest to a widget whose layout has to be worked out again, so the
        // count shows whether a change in the label got out as far as the row.
        bool eventFilter(QObject*, QEvent* event) override
        {
            *count += event->type() == QEvent::LayoutRequest;
            return false;
        }
    };
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    // Each row's widget is a member and also a child of `window`. Declared after the window, the
    // rows are destroyed first and take themselves off it; the other way round, the window would
    // delete widgets it does not own.
    Row fenced(true, &window);
    Row plain(false, &window);
    column->addWidget(&fenced.widget);
    column->addWidget(&plain.widget);
    window.resize(500, 120);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    Counter counter(&fenced.layoutRequests);
    fenced.widget.installEventFilter(&counter);

    // The changes add up on the same two rows: the text set while the label is hidden is the one
    // it shows when it comes back, and the big font applies to "Livre".
    const std::function<void(Row&)> steps[] = {
        [](Row& r) { r.label->setText(QStringLiteral("2,5 GB")); },  // same size
        [](Row& r) { r.label->setText(QStringLiteral("12,5 GB de 16 GB")); },
        [](Row& r) { r.label->setText(QStringLiteral("1 GB")); },
        [](Row& r) { r.label->hide(); },
        [](Row& r) { r.label->setText(QStringLiteral("3,5 GB de 16 GB")); },  // while hidden
        [](Row& r) { r.label->show(); },
        [](Row& r) { r.widget.hide(); r.label->setText(QStringLiteral("Livre")); },  // its row hidden
        [](Row& r) { r.widget.show(); },
        [](Row& r) { r.label->setFont(UI::font(20)); },
        [](Row& r) { r.label->setMinimumWidth(300); },
    };
    int step = 0;
    for (const auto& change : steps) {
        // Reset for each step, so the count read below belongs to this change alone.
        fenced.layoutRequests = 0;
        change(fenced);
        change(plain);
        // Time for the posted layout requests to run in both rows.
        QTest::qWait(20);
        EXPECT_EQ(fenced.labelRect(), plain.labelRect()) << step;
        EXPECT_EQ(fenced.button->geometry(), plain.button->geometry()) << step;
        EXPECT_EQ(fenced.label->isVisible(), plain.label->isVisible()) << step;
        EXPECT_EQ(fenced.label->shownText(), plain.label->shownText()) << step;
        if (step == 0) {
            EXPECT_EQ(fenced.layoutRequests, 0) << "a new text of the same size lays out nothing around it";
        }
        ++step;
    }
    // A label deleted on its own leaves its fence empty and out of the way.
    delete fenced.label;
    delete plain.label;
    QTest::qWait(20);
    EXPECT_EQ(fenced.button->geometry(), plain.button->geometry());
}

TEST(UI, ALabelThatGrowsDeepInAWindowIsLaidOutBeforeItIsDrawnAndDrawnOnce)
{
    // A label three rows deep, with a button beside it that its growth pushes along.
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* outer = new QWidget;
    auto* outerRow = new QHBoxLayout(outer);
    auto* inner = new QWidget;
    auto* innerRow = new QHBoxLayout(inner);
    Label* label = UI::label("1 GB");
    auto* button = new QPushButton(QStringLiteral("Liberar"));
    innerRow->addWidget(UI::fenced(label));
    innerRow->addWidget(button);
    outerRow->addWidget(inner);
    outerRow->addStretch();
    column->addWidget(outer);
    column->addStretch();
    window.resize(600, 120);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTest::qWait(20);
    Paints labelPaints;
    label->installEventFilter(&labelPaints);
    // Taken in window coordinates, because the button moves when any of the rows around it is laid
    // out anew.
    const int buttonWas = button->mapTo(&window, QPoint()).x();

    label->setText(QStringLiteral("12,5 GB de 16 GB em uso"));
    // Left to itself, the change would climb the nested layouts through posted events. This call
    // has to finish all of them before it returns, since the three checks below run with no event
    // loop in between.
    UI::settleLayouts();
    // Laid out for the new text before the event loop ran again.
    EXPECT_GE(label->width(), label->sizeHint().width());
    EXPECT_GT(button->mapTo(&window, QPoint()).x(), buttonWas);
    EXPECT_EQ(labelPaints.count, 0);
    QTest::qWait(50);
    // One paint at the final size. A second would mean that the label was first drawn at its old
    // width.
    EXPECT_EQ(labelPaints.count, 1);
    EXPECT_EQ(label->shownText(), label->text());
}

TEST(UI, ALabelMeasuresItsTextAsQLabelDoes)
{
    // The label measures a plain one-line text itself; QLabel's own measure is the reference.
    const QString texts[] = {"", "1,5 GB", "12,5 GB de 16 GB em uso", "Duas\nlinhas", "ação — já", "שלום עולם", "W"};
    const std::pair<const char*, std::function<void(Label&)>> settings[] = {
        {"as made", [](Label&) {}},
        {"big font", [](Label& l) { l.setFont(UI::font(44, UI::Weight::semibold)); }},
        {"right", [](Label& l) { l.setAlignment(Qt::AlignRight | Qt::AlignVCenter); }},
        {"centre", [](Label& l) { l.setAlignment(Qt::AlignCenter); }},
        {"top left", [](Label& l) { l.setAlignment(Qt::AlignLeft | Qt::AlignTop); }},
        {"margin", [](Label& l) { l.setMargin(3); }},
        {"indent", [](Label& l) { l.setIndent(5); }},
        {"top indent", [](Label& l) { l.setIndent(5); l.setAlignment(Qt::AlignLeft | Qt::AlignBottom); }},
        {"contents margins", [](Label& l) { l.setContentsMargins(2, 3, 4, 5); }},
        {"frame", [](Label& l) { l.setFrameStyle(QFrame::Box | QFrame::Plain); l.setLineWidth(2); }},
        {"minimum size", [](Label& l) { l.setMinimumSize(100, 40); }},
        {"right to left", [](Label& l) { l.setLayoutDirection(Qt::RightToLeft); }},
    };
    // `label` against QLabel's measure of a label made afresh with the same settings and text.
    const auto check = [](Label& label, const std::function<void(Label&)>& configure, const std::string& what) {
        // Made afresh, so it can hold no measure from an earlier text or setting.
        Label twin;
        configure(twin);
        twin.setText(label.text());
        // QLabel measures no text by what the label showed before: there the label is its own reference.
        const QLabel& measured = label.text().isEmpty() ? label : twin;
        // The qualified call goes past Label's own override to QLabel's measure.
        const QSize reference = measured.QLabel::sizeHint();
        EXPECT_EQ(label.sizeHint(), reference) << what;
        const QSize minimum = measured.QLabel::minimumSizeHint();
        // A label may shrink to the width of three ellipses, but a text whose own minimum is
        // smaller keeps that.
        const int narrowest = label.fontMetrics().horizontalAdvance(QStringLiteral("…")) * 3;
        EXPECT_EQ(label.minimumSizeHint(), QSize(std::min(minimum.width(), narrowest), minimum.height())) << what;
        // One pixel under the full width is where shortening begins; the widths around it catch an
        // error of one either way, and 0 and 10 leave hardly any room.
        for (const int width : {0, 10, reference.width() - 1, reference.width(), reference.width() + 40}) {
            label.resize(width, reference.height());
            EXPECT_EQ(label.shownText(),
                      label.fontMetrics().elidedText(label.text(), label.elideMode(), label.contentsRect().width()))
                << what << " at " << width;
        }
    };
    // Each setting on a fresh label, and all of them one after the other on one label: a measure kept
    // from before a change must not be used after it.
    Label kept;
    for (size_t s = 0; s < std::size(settings); ++s) {
        const auto& [name, apply] = settings[s];
        // `kept` carries the settings of the earlier rounds, so its twin needs them too: in the
        // third round that is "as made", "big font" and "right", in that order.
        const auto allSoFar = [&settings, s](Label& l) {
            for (size_t i = 0; i <= s; ++i)
                settings[i].second(l);
        };
        Label fresh;
        apply(fresh);
        apply(kept);
        // Checked before a new text is set: from the second round on, `kept` still shows "W",
        // measured under the earlier settings.
        check(kept, allSoFar, std::string(name) + " set under a measured text");
        for (const QString& text : texts) {
            fresh.setText(text);
            kept.setText(text);
            check(fresh, apply, std::string(name) + ": " + text.toStdString());
            check(kept, allSoFar, std::string("after ") + name + ": " + text.toStdString());
        }
    }
}

TEST(UI, LabelTruncatesInsteadOfGrowing)
{
    std::unique_ptr<Label> label(UI::label("Sem Acesso Total ao Disco: alguns resíduos podem não aparecer"));
    label->resize(80, 20);
    // The minimum has to stay below the width given, or a layout would widen the label instead of
    // letting it cut its text.
    EXPECT_LT(label->minimumSizeHint().width(), 80);
    EXPECT_TRUE(label->shownText().endsWith(QStringLiteral("…")));
    // The ellipsis moves into the text with no change of size, so a shortened text kept from
    // before must be dropped here.
    label->setElideMode(Qt::ElideMiddle);
    EXPECT_FALSE(label->shownText().endsWith(QStringLiteral("…")));
}

// Draws the graph into an image.
QImage render(GraphView& graph, QSize size = {400, 200})
{
    graph.resize(size);
    QImage image(size, QImage::Format_ARGB32);
    // A new QImage holds undefined pixels; clearing them makes what is read afterwards come from
    // the graph alone.
    image.fill(Qt::transparent);
    graph.render(&image);
    return image;
}

// Limits instead of an exact colour, since smoothed edges blend with what lies behind. The low
// blue keeps white and grey out.
bool isYellow(QColor c) { return c.red() > 200 && c.green() > 170 && c.blue() < 90; }

TEST(GraphView, NewestValueGetsADotInItsColour)
{
    GraphView graph;
    graph.setValues({45, 70});
    const QImage image = render(graph);
    // Plot: x 44..386, y 12..188; axis 40 to 80, so 70 lies three quarters up.
    const int x = 386;
    // 0.75 * 176 = 132, and 188 - 132 = 56. The newest value stands at the right end of the plot,
    // x = 386.
    const int y = static_cast<int>(std::lround(188 - 0.75 * 176));
    EXPECT_TRUE(isYellow(image.pixelColor(x, y))) << image.pixelColor(x, y).name().toStdString();
}

TEST(GraphView, LeavesOutNonFiniteValuesAndSurvivesDegenerateRanges)
{
    GraphView graph;
    // What remains is 45 and 70, so the dot must be where the test above has it. The NaN at the
    // end must not count as the newest value.
    graph.setValues({nan, 45, std::numeric_limits<double>::infinity(), 70, nan});
    QImage image = render(graph);
    EXPECT_TRUE(isYellow(image.pixelColor(386, static_cast<int>(std::lround(188 - 0.75 * 176)))));

    // Equal ends: the values sit in the middle instead of nowhere.
    graph.setFixedRange(std::make_pair(50.0, 50.0));
    graph.setValues({50, 70});
    image = render(graph);
    // With equal ends a value lies at one half: 188 - 0.5 * 176 = 100.
    EXPECT_TRUE(isYellow(image.pixelColor(386, 100)));

    // A maximum below the minimum: no grid, still a line; a capacity of one; a huge range.
    graph.setFixedRange(std::make_pair(100.0, 0.0));
    graph.setCapacity(1);
    // Nothing is compared for this picture or the last one; the test is that drawing them comes to
    // an end.
    render(graph);
    graph.setFixedRange(std::make_pair(0.0, 1e300));
    graph.setCapacity(150);
    render(graph);
}

// The background and grid are kept as a picture between paints: after each change the graph must look
// as a graph drawn afresh in the same state.
TEST(GraphView, AGraphRedrawnAfterAChangeLooksAsOneDrawnAfresh)
{
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(30, 30, 30));
    const struct {
        const char* what;
        std::function<void(GraphView&)> change;
    } cases[] = {
        {"a new value within the grid", [](GraphView& g) { g.setValues({45, 70, 60}); }},
        {"values that move the grid", [](GraphView& g) { g.setValues({10, 95}); }},
        {"another unit", [](GraphView& g) { g.setUnit(QStringLiteral(" GB")); }},
        {"too few values", [](GraphView& g) { g.setValues({50}); }},
        {"another size", [](GraphView& g) { g.resize(300, 150); }},
        {"too small for a plot", [](GraphView& g) { g.resize(50, 30); }},
        {"a dark palette", [dark](GraphView& g) { g.setPalette(dark); }},
    };
    GraphView kept;
    kept.resize(400, 200);
    kept.setValues({45, 70});
    // Unlike render, this leaves the size alone, so a size set by one of the changes is the one
    // drawn.
    const auto draw = [](GraphView& g) {
        QImage image(g.size(), QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        g.render(&image);
        return image;
    };
    // Drawn once before any change, so that a picture is already kept and could be wrongly used
    // again.
    draw(kept);
    for (const auto& c : cases) {
        // The changes add up on `kept`, so the new graph below copies its whole state and not just
        // the latest change.
        c.change(kept);
        GraphView fresh;
        fresh.resize(kept.size());
        fresh.setPalette(kept.palette());
        fresh.setUnit(kept.unit());
        fresh.setValues(kept.values());
        EXPECT_EQ(draw(kept), draw(fresh)) << c.what;
    }
}

TEST(GraphView, TooFewValuesOrTooSmallShowNoLine)
{
    GraphView graph;
    graph.setValues({70});
    QImage image = render(graph);
    EXPECT_FALSE(isYellow(image.pixelColor(386, static_cast<int>(std::lround(188 - 0.75 * 176)))));

    graph.setValues({45, 70});
    // With 12 pixels kept free above and below, a height of 44 leaves 20 for the plot.
    image = render(graph, {300, 44});
    // The whole image is searched, as no single point would show that the line is missing.
    for (int x = 0; x < 300; ++x)
        for (int y = 0; y < 44; ++y)
            ASSERT_FALSE(isYellow(image.pixelColor(x, y)));
}

}  // namespace
