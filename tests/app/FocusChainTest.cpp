// Tab walks from control to control in every tab and visits each table once; the arrows move inside it.

#include "app/RootViewController.h"

#include "Fixtures.h"
#include "TabTesting.h"
#include "TestEnv.h"
#include "removal/AppsViewController.h"
#include "removal/ItemListController.h"
#include "ui/TableView.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QMainWindow>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <gtest/gtest.h>
#include <map>

namespace {

// What a user sees of a focus stop.
std::string describe(QWidget* w)
{
    if (!w)
        return "<none>";
    if (qobject_cast<QAbstractItemView*>(w))
        return "table";
    if (qobject_cast<QTabBar*>(w))
        return "tabs";
    if (auto* e = qobject_cast<QLineEdit*>(w))
        return "field " + e->placeholderText().toStdString();
    if (auto* b = qobject_cast<QAbstractButton*>(w))
        return "button " + (b->text().isEmpty() ? b->toolTip() : b->text()).toStdString();
    return w->metaObject()->className();
}

// The focus stops Tab visits from the tab bar until it comes back to it (at most 60).
std::vector<QWidget*> tabChain(QTabWidget* tabs)
{
    tabs->tabBar()->setFocus(Qt::TabFocusReason);
    std::vector<QWidget*> chain;
    for (int i = 0; i < 60; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* now = QApplication::focusWidget();
        if (!now || now == tabs->tabBar())
            break;
        chain.push_back(now);
    }
    return chain;
}

// Every control of the page a user can reach with Tab: shown, enabled and taking focus from Tab.
std::vector<QWidget*> reachableControls(QWidget* page)
{
    std::vector<QWidget*> out;
    for (QWidget* w : page->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(page) || !w->isEnabled() || !(w->focusPolicy() & Qt::TabFocus))
            continue;
        if (qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w)
            || (qobject_cast<QAbstractItemView*>(w) && !qobject_cast<QHeaderView*>(w)))
            out.push_back(w);
    }
    return out;
}

struct Window {
    RootViewController root;
    QMainWindow window;
    Window()
    {
        window.setCentralWidget(root.view());
        window.resize(1120, 720);
        window.show();
        QApplication::setActiveWindow(&window);
    }
};

TEST(FocusChain, EveryTabVisitsItsControlsAndEachTableOnce)
{
    Window w;
    QTabWidget* tabs = w.root.tabView();
    for (int t = 0; t < tabs->count(); ++t) {
        tabs->setCurrentIndex(t);
        QApplication::processEvents();
        QWidget* page = tabs->currentWidget();
        const std::vector<QWidget*> chain = tabChain(tabs);
        std::string shown;
        for (QWidget* stop : chain)
            shown += describe(stop) + " | ";
        ASSERT_LT(chain.size(), 60u) << "tab " << t << " never leads back to the tab bar: " << shown;

        std::map<QWidget*, int> visits;
        for (QWidget* stop : chain) {
            ++visits[stop];
            EXPECT_TRUE(page->isAncestorOf(stop)) << "tab " << t << " leaves its page at " << describe(stop);
        }
        for (QWidget* control : reachableControls(page))
            EXPECT_EQ(visits[control], 1) << "tab " << t << ": " << describe(control) << " in " << shown;
        for (auto* table : page->findChildren<QAbstractItemView*>()) {
            if (!table->isVisibleTo(page) || qobject_cast<QHeaderView*>(table))
                continue;
            EXPECT_EQ(visits[table], 1) << "tab " << t << ": " << shown;
            // Nothing inside a table is a stop of its own: the table takes the keys.
            for (QWidget* stop : chain)
                EXPECT_FALSE(stop != table && table->isAncestorOf(stop)) << "tab " << t << ": " << describe(stop) << " in a table";
        }
    }
}

TEST(FocusChain, TheUninstallButtonIsReachedAfterTheItemsAndTheArrowsStayInTheTable)
{
    Window w;
    const std::string app = Fixtures::makeApp(Fixtures::system("/Applications"),
                                              {"Focus.app", Fixtures::info("com.example.focus", "Focus", "1.0"), false,
                                               "Focus", std::string(100, 'x')});
    w.root.apps->open(app);
    ASSERT_TRUE(TabTesting::pumpUntil([&] { return !w.root.apps->itemList().items.empty(); }));
    TabTesting::pumpFor(50);

    std::vector<std::string> chain;
    for (QWidget* stop : tabChain(w.root.tabView()))
        chain.push_back(describe(stop));
    const std::vector<std::string> expected {
        "field Buscar apps", "button Atualizar lista", "button Escolher…", "table", "table",
        "button Selecionar tudo", "button Nenhum", "button Revelar no Finder", "button Desinstalar",
    };
    EXPECT_EQ(chain, expected);

    // In the application table the arrows move the selection; Tab leaves it for the next control.
    auto* table = TabTesting::named<QAbstractItemView>(w.root.apps->view(), "appsTable");
    ASSERT_NE(table, nullptr);
    table->setFocus(Qt::TabFocusReason);
    const int before = table->currentIndex().row();
    QTest::keyClick(table, Qt::Key_Down);
    QTest::keyClick(table, Qt::Key_Up);
    EXPECT_EQ(table->currentIndex().row(), before);
    QTest::keyClick(table, Qt::Key_Tab);
    EXPECT_NE(QApplication::focusWidget(), table);
    EXPECT_EQ(table->currentIndex().row(), before);

    // In the item list, Space checks and unchecks the current row's item, as its check box does.
    QAbstractItemView* items = w.root.apps->itemList().table;
    ASSERT_NE(items, nullptr);
    items->setFocus(Qt::TabFocusReason);
    items->setCurrentIndex(items->model()->index(0, 0));
    const size_t checked = w.root.apps->itemList().selectedItems().size();
    QTest::keyClick(items, Qt::Key_Space);
    EXPECT_NE(w.root.apps->itemList().selectedItems().size(), checked);
    QTest::keyClick(items, Qt::Key_Space);
    EXPECT_EQ(w.root.apps->itemList().selectedItems().size(), checked);
}

}  // namespace
