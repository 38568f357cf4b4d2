#include "Fixtures.h"
#include "TabTesting.h"
#include "TestEnv.h"
#include "text/Localization.h"
#include "platform/Trash.h"
#include "removal/AppsViewController.h"
#include "removal/ItemListController.h"
#include "removal/LeftoverFinder.h"
#include "ui/Bytes.h"
#include "ui/FileSize.h"
#include "ui/CheckCell.h"
#include "ui/Label.h"
#include "ui/Spinner.h"
#include "ui/TableView.h"
#include "ui/UI.h"

#include <QApplication>
#include <QCheckBox>
#include <QDropEvent>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <atomic>
#include <gtest/gtest.h>

namespace {

using namespace TabTesting;
using Fixtures::userLibrary;

std::string systemApps() { return Fixtures::system("/Applications"); }

// An application bundle whose executable holds `bytes` bytes.
std::string makeApp(const std::string& name, const std::string& id, size_t bytes = 1000,
                    const std::string& folder = systemApps(), const std::string& version = "1.0")
{
    return Fixtures::makeApp(folder, {name + ".app", Fixtures::info(id, name, version), false, name, std::string(bytes, 'x')});
}

// The uninstall tab in a shown window; `configure` runs before the view loads (and the catalogue with it).
struct Tab {
    AppsViewController controller;
    QMainWindow window;
    int beeps = 0;

    explicit Tab(const std::function<void(AppsViewController&)>& configure = {})
    {
        controller.services.beep = [this] { ++beeps; };
        controller.resortDelay = std::chrono::milliseconds(100);
        controller.itemList().resortDelay = std::chrono::milliseconds(20);
        controller.itemList().reveal = [](const std::vector<std::string>&) {};
        if (configure)
            configure(controller);
        window.setCentralWidget(controller.view());
        window.resize(1120, 720);
        window.show();
    }

    // What the tab shows, found by name as a user finds it by sight.
    template <typename T>
    T* widget(const char* name) { return named<T>(controller.view(), name); }
    TableView* table() { return widget<TableView>("appsTable"); }
    QLabel* label(const char* name) { return widget<QLabel>(name); }
    Label* totalLabel() { return widget<Label>("totalLabel"); }
    QPushButton* button(const char* name) { return widget<QPushButton>(name); }
    QLineEdit* searchField() { return widget<QLineEdit>("search"); }
    Spinner* spinner() { return widget<Spinner>("spinner"); }

    bool loaded() { return !controller.model().allApps().empty(); }

    std::vector<std::string> rows()
    {
        std::vector<std::string> out;
        for (const auto& app : controller.model().rows())
            out.push_back(app->name);
        return out;
    }

    int rowOf(const std::string& name)
    {
        for (size_t i = 0; i < controller.model().rows().size(); ++i)
            if (controller.model().rows()[i]->name == name)
                return static_cast<int>(i);
        return -1;
    }

    // Selects the application's row as a click does, and waits for its search.
    bool choose(const std::string& name)
    {
        if (!pumpUntil([&] { return rowOf(name) >= 0; }))
            return false;
        table()->selectRow(rowOf(name));
        return searched(name);
    }

    bool searched(const std::string& name)
    {
        return pumpUntil([&] {
            return controller.model().selectedApp() && controller.model().selectedApp()->name == name && !spinner()->isAnimating();
        });
    }

    std::vector<std::string> itemPaths()
    {
        std::vector<std::string> out;
        for (const auto& item : controller.itemList().items)
            out.push_back(item->path);
        return out;
    }

    std::string text(QLabel* label) { return label->text().toStdString(); }
};

std::vector<std::string> sorted(std::vector<std::string> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

TEST(AppsTab, LaunchListsEveryApplicationThenSortsBySizeAsSizesArrive)
{
    makeApp("Alpha", "com.example.alpha", 10'000);
    makeApp("Beta", "com.example.beta", 900'000);
    makeApp("Gamma", "com.example.gamma", 200'000);
    auto gate = std::make_shared<Gate>();
    Tab tab([&](AppsViewController& c) {
        c.services.measure = [gate, real = c.services.measure](const std::string& path) {
            gate->wait();
            return real(path);
        };
    });
    ASSERT_TRUE(pumpUntil([&] { return tab.loaded(); }));
    // Unmeasured applications come in name order, every size "…".
    EXPECT_EQ(tab.rows(), (std::vector<std::string> {"Alpha", "Beta", "Gamma"}));
    EXPECT_EQ(columnTexts(tab.table(), "size"), (std::vector<std::string> {"…", "…", "…"}));
    EXPECT_EQ(tab.text(tab.label("appsCount")), "3 de 3 aplicativos");

    int resets = 0;
    QObject::connect(tab.table()->model(), &QAbstractItemModel::modelReset, [&] { ++resets; });
    gate->open();
    ASSERT_TRUE(pumpUntil([&] {
        return std::all_of(tab.controller.model().allApps().begin(), tab.controller.model().allApps().end(), [](const auto& a) { return a->size(); })
            && !tab.controller.model().resortPending();
    }));
    EXPECT_EQ(resets, 1);  // three sizes, one re-sort
    EXPECT_EQ(tab.rows(), (std::vector<std::string> {"Beta", "Gamma", "Alpha"}));
    int64_t total = 0;
    for (const auto& app : tab.controller.model().allApps())
        total += *app->size();
    EXPECT_EQ(tab.text(tab.label("appsCount")), "3 de 3 aplicativos · " + formatBytes(total));
    EXPECT_EQ(columnTexts(tab.table(), "size")[0], formatBytes(*tab.controller.model().rows()[0]->size()));
}

TEST(AppsTab, FilterByNameOrIdentifierIgnoringCaseAndSurroundingSpaces)
{
    makeApp("Alpha", "com.example.alpha", 10'000);
    makeApp("Beta", "org.sample.beta", 20'000);
    Fixtures::makeApp(systemApps(), {"Gamma.app", Fixtures::info("com.example.gamma", "Display Name")});
    Tab tab;
    ASSERT_TRUE(pumpUntil([&] {
        return tab.loaded() && tab.controller.model().allApps()[0]->size() && tab.controller.model().allApps()[1]->size()
            && tab.controller.model().allApps()[2]->size() && !tab.controller.model().resortPending();
    }));
    int64_t total = 0;
    for (const auto& app : tab.controller.model().allApps())
        total += *app->size();
    struct Case {
        const char* term;
        std::vector<std::string> rows;
    };
    const Case cases[] = {
        {"", {"Beta", "Alpha", "Gamma"}},
        {"  bEtA\t", {"Beta"}},
        {"COM.EXAMPLE", {"Alpha", "Gamma"}},
        {"sample", {"Beta"}},
        {"display", {}},  // display names are not searched
        {"a", {"Beta", "Alpha", "Gamma"}},
    };
    for (const Case& c : cases) {
        tab.searchField()->setText(QString::fromUtf8(c.term));
        auto rows = tab.rows();
        // Sizes of the fixture bundles are close; only the set matters here, the order is tested elsewhere.
        EXPECT_EQ(sorted(rows), sorted(c.rows)) << c.term;
        EXPECT_EQ(tab.text(tab.label("appsCount")),
                  std::to_string(c.rows.size()) + " de 3 aplicativos · " + formatBytes(total))
            << c.term;
    }
}

TEST(AppsTab, NameHeaderShowsTheCatalogueOrderThenNameDescending)
{
    makeApp("alpha", "com.example.alpha", 900'000);
    makeApp("Beta", "com.example.beta", 10'000);
    const std::string elsewhere = makeApp("Zulu", "com.example.zulu", 10'000, TestEnv::makeFolder("downloads"));
    Tab tab;
    ASSERT_TRUE(pumpUntil([&] { return tab.loaded(); }));
    tab.controller.open(elsewhere);  // opened from elsewhere: first in the catalogue's order
    ASSERT_TRUE(tab.searched("Zulu"));
    TableView* table = tab.table();
    table->clickHeader(column(table, "app"));
    EXPECT_EQ(tab.rows(), (std::vector<std::string> {"Zulu", "alpha", "Beta"}));
    table->clickHeader(column(table, "app"));
    EXPECT_EQ(tab.rows(), (std::vector<std::string> {"Zulu", "Beta", "alpha"}));
    // The chosen application keeps its row selected through every re-sort.
    EXPECT_EQ(table->selectionModel()->selectedRows().front().row(), 0);
    table->clickHeader(column(table, "size"));
    ASSERT_TRUE(pumpUntil([&] {
        return std::all_of(tab.controller.model().allApps().begin(), tab.controller.model().allApps().end(), [](const auto& a) { return a->size(); });
    }));
    table->clickHeader(column(table, "size"));  // the same header again: ascending
    EXPECT_EQ(tab.rows().back(), "alpha");
    EXPECT_EQ(table->selectionModel()->selectedRows().front().row(), tab.rowOf("Zulu"));
}

TEST(AppsTab, AResultOfASupersededChoiceNeverReachesTheList)
{
    makeApp("Alpha", "com.example.alpha");
    makeApp("Beta", "com.example.beta");
    TestEnv::writeFile(userLibrary("Preferences/com.example.alpha.plist"), "a");
    const std::string betaPref = TestEnv::writeFile(userLibrary("Preferences/com.example.beta.plist"), "b");
    auto alphaGate = std::make_shared<Gate>();
    auto betaGate = std::make_shared<Gate>();
    auto alphaDone = std::make_shared<std::atomic<bool>>(false);
    Tab tab([&](AppsViewController& c) {
        c.services.findLeftovers = [alphaGate, betaGate, alphaDone](const SearchTerms& terms) {
            const bool alpha = !terms.ids.empty() && terms.ids[0] == "com.example.alpha";
            (alpha ? alphaGate : betaGate)->wait();
            auto found = LeftoverFinder::find(terms);
            if (alpha)
                *alphaDone = true;
            return found;
        };
    });
    ASSERT_TRUE(pumpUntil([&] { return tab.rowOf("Alpha") >= 0; }));
    tab.table()->selectRow(tab.rowOf("Alpha"));
    ASSERT_TRUE(pumpUntil([&] { return alphaGate->isWaiting(); }));
    tab.table()->selectRow(tab.rowOf("Beta"));
    // Alpha's answer comes back while Beta's search still runs: it must leave no trace.
    alphaGate->open();
    ASSERT_TRUE(pumpUntil([&] { return alphaDone->load() && betaGate->isWaiting(); }));
    pumpFor(50);
    EXPECT_TRUE(tab.controller.itemList().items.empty());
    EXPECT_TRUE(tab.spinner()->isAnimating());
    EXPECT_EQ(tab.text(tab.label("scanStatus")), "Procurando arquivos residuais…");
    betaGate->open();
    ASSERT_TRUE(tab.searched("Beta"));
    EXPECT_EQ(sorted(tab.itemPaths()), sorted({systemApps() + "/Beta.app", betaPref}));
    EXPECT_EQ(tab.text(tab.label("detailName")), "Beta");
}

TEST(AppsTab, AProtectedApplicationIsNeverSearchedNorRemovable)
{
    makeApp("Tidelark", "com.velmorcade.tidelark");
    auto searches = std::make_shared<std::atomic<int>>(0);
    Tab tab([&](AppsViewController& c) {
        c.services.findLeftovers = [searches](const SearchTerms& terms) {
            ++*searches;
            return LeftoverFinder::find(terms);
        };
    });
    ASSERT_TRUE(tab.choose("Tidelark"));
    pumpFor(50);
    const auto& c = tab.controller;
    EXPECT_EQ(*searches, 0);
    EXPECT_TRUE(c.itemList().items.empty());
    EXPECT_FALSE(tab.button("removeButton")->isEnabled());
    EXPECT_FALSE(tab.button("selectAllButton")->isEnabled());
    EXPECT_TRUE(tab.label("warning")->isVisible());
    EXPECT_EQ(tab.text(tab.label("warning")), "🔒 Este é o próprio Tidelark.");
    EXPECT_EQ(tab.label("warning")->palette().color(QPalette::WindowText), Appearance::color(SystemColor::red));
    EXPECT_EQ(tab.text(tab.label("scanStatus")), "Apps do sistema não são removidos, e os dados deles não são listados.");
    EXPECT_EQ(cellSubtitle(tab.table(), 0, 0).toStdString(), "v1.0 · Sistema");
    EXPECT_EQ(tab.text(tab.totalLabel()), "");
}

TEST(AppsTab, TheOpenCorePatcherAsksFirstAndCancelEndsTheRemoval)
{
    makeApp("OpenCore-Patcher", "com.dortania.opencore-legacy-patcher", 1000, systemApps(), "2.0.1");
    std::vector<std::string> modalTitles;
    int answer = 0;
    auto removals = std::make_shared<std::atomic<int>>(0);
    Tab tab([&](AppsViewController& c) {
        c.services.runModal = [&](QMessageBox& alert) {
            modalTitles.push_back(alert.text().toStdString());
            return answer;
        };
        c.services.remove = [removals](const std::vector<FoundItemRef>&, const std::vector<std::string>&, bool) {
            ++*removals;
            return RemovalResult {};
        };
    });
    ASSERT_TRUE(tab.choose("OpenCore-Patcher"));
    auto& c = tab.controller;
    EXPECT_EQ(tab.text(tab.label("warning")),
              "⚠️ Este é o OpenCore Legacy Patcher. Sem ele você não consegue reaplicar os root patches depois de "
              "atualizar o macOS. Os arquivos de suporte (Dortania, MetallibSupportPkg, agente de auto-patch) nunca "
              "são removidos.");
    EXPECT_EQ(tab.label("warning")->palette().color(QPalette::WindowText), Appearance::color(SystemColor::orange));
    EXPECT_EQ(cellSubtitle(tab.table(), 0, 0).toStdString(), "v2.0.1 · OCLP");
    ASSERT_EQ(tab.button("removeButton")->text().toStdString(), "Desinstalar");

    c.removeClicked();  // "Cancelar" in the critical alert
    pumpFor(50);
    EXPECT_EQ(modalTitles, std::vector<std::string> {"Remover o OpenCore Legacy Patcher?"});
    EXPECT_EQ(sheet(&tab.window), nullptr);

    answer = 1;  // "Remover mesmo assim", then "Cancelar" in the confirmation
    c.removeClicked();
    EXPECT_EQ(answerSheet(&tab.window, 1), "Desinstalar OpenCore-Patcher?");
    pumpFor(50);
    EXPECT_EQ(*removals, 0);
    EXPECT_EQ(modalTitles.size(), 2u);
}

// Escape on an alert, or closing it, as a user leaving it does.
enum class Leave { escape, close };

void leave(QMessageBox& alert, Leave how)
{
    if (how == Leave::escape)
        QTest::keyClick(&alert, Qt::Key_Escape);
    else
        alert.close();
}

TEST(AppsTab, EscapeOrClosingEveryAlertThatMovesFilesCancels)
{
    const std::string bundle = makeApp("OpenCore-Patcher", "com.dortania.opencore-legacy-patcher", 1000, systemApps(), "2.0.1");
    auto removals = std::make_shared<std::atomic<int>>(0);
    std::vector<int> modalAnswers;
    Leave how = Leave::escape;
    bool leaveModal = true;
    Tab tab([&](AppsViewController& c) {
        c.services.runModal = [&](QMessageBox& alert) {
            // "Remover mesmo assim" acts: it is marked, and it is not what Escape answers.
            const QPushButton* goOn = UI::alertButton(alert, 1);
            EXPECT_TRUE(goOn && goOn->property("destructive").toBool());
            if (leaveModal)
                QTimer::singleShot(0, &alert, [&alert, how] { leave(alert, how); });
            else
                QTimer::singleShot(0, &alert, [&alert] { UI::alertButton(alert, 1)->click(); });
            alert.exec();
            modalAnswers.push_back(UI::clickedIndex(alert));
            return modalAnswers.back();
        };
        c.services.remove = [removals](const std::vector<FoundItemRef>&, const std::vector<std::string>&, bool) {
            ++*removals;
            return RemovalResult {};
        };
    });
    ASSERT_TRUE(tab.choose("OpenCore-Patcher"));
    auto& c = tab.controller;
    for (Leave way : {Leave::escape, Leave::close}) {
        how = way;
        // The OpenCore alert: left, it answers "Cancelar" and no confirmation follows.
        leaveModal = true;
        c.removeClicked();
        pumpFor(20);
        ASSERT_FALSE(modalAnswers.empty());
        EXPECT_EQ(modalAnswers.back(), 0);
        EXPECT_EQ(sheet(&tab.window), nullptr);

        // The confirmation sheet: left, nothing is removed.
        leaveModal = false;
        c.removeClicked();
        QMessageBox* confirmation = nullptr;
        ASSERT_TRUE(pumpUntil([&] { return (confirmation = sheet(&tab.window)) != nullptr; }));
        const QPushButton* act = UI::alertButton(*confirmation, 0);
        ASSERT_NE(act, nullptr);
        EXPECT_EQ(act->text().toStdString(), "Desinstalar");
        EXPECT_TRUE(act->property("destructive").toBool());
        EXPECT_GE(confirmation->width(), UI::alertMessageWidth);
        leave(*confirmation, way);
        ASSERT_TRUE(pumpUntil([&] { return sheet(&tab.window) == nullptr; }));
        pumpFor(50);
        EXPECT_EQ(*removals, 0);
        EXPECT_TRUE(pathExists(bundle));
    }
}

TEST(AppsTab, TheTotalStaysWholeAtTheWindowsMinimumSize)
{
    makeApp("Fooberry Studio Professional", "com.example.fooberry", 5'200'000);
    for (int i = 0; i < 6; ++i)
        TestEnv::writeFile(userLibrary("Caches/com.example.fooberry/part" + std::to_string(i)), std::string(100'000, 'x'));
    Tab tab([&](AppsViewController& c) {
        c.services.findLeftovers = [](const SearchTerms&) {
            std::vector<FoundItemRef> items;
            for (int i = 0; i < 6; ++i)
                items.push_back(std::make_shared<FoundItem>(userLibrary("Caches/com.example.fooberry/part" + std::to_string(i)),
                                                            "Caches", "Identificador com.example.fooberry",
                                                            Confidence::high, true));
            return items;
        };
    });
    // The window's minimum content width, less the root view's margins and the tab frame.
    tab.window.setMinimumSize(0, 0);
    tab.window.resize(900 - 2 * 16 - 4, 580 - 120);
    ASSERT_TRUE(tab.choose("Fooberry Studio Professional"));
    auto& c = tab.controller;
    ASSERT_TRUE(pumpUntil([&] { return !c.itemList().sizesPending(); }));
    for (AppLanguage::Value language : AppLanguage::allCases()) {
        Localization::set(language);
        c.selectAllItems();  // every item is checked already: the totals are shown again, in this language
        pumpFor(20);
        SCOPED_TRACE(tab.totalLabel()->text().toStdString());
        EXPECT_EQ(tab.totalLabel()->shownText().toStdString(), tab.totalLabel()->text().toStdString());
        // Nothing of the row is pushed out of the pane either.
        const QPushButton* remove = tab.button("removeButton");
        const QWidget* pane = remove->parentWidget()->parentWidget();
        EXPECT_LE(remove->mapTo(pane, QPoint(remove->width(), 0)).x(), pane->width());
    }
    Localization::set(AppLanguage::pt);
}

TEST(AppsTab, UninstallMovesTheBundleAndItsLeftoversToTheTrashAndReports)
{
    const std::string bundle = makeApp("Fooberry", "com.example.fooberry", 50'000);
    makeApp("Other", "com.example.other");
    const std::string pref = TestEnv::writeFile(userLibrary("Preferences/com.example.fooberry.plist"), "p");
    const std::string support = TestEnv::writeFile(userLibrary("Application Support/Fooberry/data"), "d") ;
    const std::string supportFolder = userLibrary("Application Support/Fooberry");
    std::vector<std::string> terminated;
    Tab tab([&](AppsViewController& c) {
        c.services.remove = [&terminated](const std::vector<FoundItemRef>& items, const std::vector<std::string>& terminate,
                                          bool allowOCLP) {
            terminated = terminate;  // read on the main thread only after the report
            return Remover::perform(items, terminate, allowOCLP);
        };
    });
    ASSERT_TRUE(tab.choose("Fooberry"));
    auto& c = tab.controller;
    EXPECT_EQ(sorted(tab.itemPaths()), sorted({bundle, pref, supportFolder}));
    // The bundle, the identifier match and a long-enough name match come checked.
    for (const auto& item : c.itemList().items)
        EXPECT_TRUE(item->selected()) << item->path;
    for (const auto& item : c.itemList().items) {
        if (item->isAppBundle) {
            EXPECT_EQ(item->location, "Aplicativo");
        }
    }
    EXPECT_EQ(tab.text(tab.label("scanStatus")),
              "2 arquivo(s) residual(is) encontrado(s). Revise antes de remover — itens de confiança baixa vêm desmarcados.");
    EXPECT_EQ(tab.button("removeButton")->text().toStdString(), "Desinstalar");
    ASSERT_TRUE(pumpUntil([&] { return !c.itemList().sizesPending(); }));
    EXPECT_EQ(tab.text(tab.totalLabel()), "3 item(ns) · " + formatBytes(c.itemList().selectedBytes()));

    c.removeClicked();
    QMessageBox* confirmation = nullptr;
    ASSERT_TRUE(pumpUntil([&] { return (confirmation = sheet(&tab.window)) != nullptr; }));
    EXPECT_EQ(confirmation->windowModality(), Qt::WindowModal);
    EXPECT_EQ(confirmation->parentWidget(), &tab.window);
    EXPECT_EQ(confirmation->informativeText().toStdString(),
              UI::keepingByteCountsWhole(
                  "3 item(ns), " + formatBytes(c.itemList().selectedBytes())
                  + ". Os itens vão para o Lixo — dá para recuperá-los até esvaziar o Lixo. O app será encerrado se "
                    "estiver aberto."));
    EXPECT_EQ(answerSheet(&tab.window, 0), "Desinstalar Fooberry?");

    QMessageBox* report = nullptr;
    ASSERT_TRUE(pumpUntil([&] { return (report = sheet(&tab.window)) != nullptr; }));
    EXPECT_EQ(report->text().toStdString(), "Concluído");
    EXPECT_EQ(report->informativeText().toStdString().substr(0, 33), "3 item(ns) movido(s) para o Lixo ");
    EXPECT_EQ(answerSheet(&tab.window, 0), "Concluído");
    EXPECT_EQ(terminated, std::vector<std::string> {"com.example.fooberry"});

    // Everything is in the freedesktop Trash, restorable from there.
    std::vector<std::string> originals;
    for (const Trash::Entry& entry : Trash::list())
        if (entry.present)
            originals.push_back(entry.originalPath);
    EXPECT_EQ(sorted(originals), sorted({bundle, pref, supportFolder}));
    EXPECT_FALSE(pathExists(bundle));
    EXPECT_FALSE(pathExists(support));
    // The application left the table and the details are back to their placeholders.
    EXPECT_EQ(tab.rows(), std::vector<std::string> {"Other"});
    EXPECT_EQ(c.model().selectedApp(), nullptr);
    EXPECT_TRUE(tab.table()->selectionModel()->selectedRows().isEmpty());
    EXPECT_EQ(tab.text(tab.label("detailName")), "Selecione um aplicativo");
    EXPECT_EQ(tab.text(tab.label("detailInfo")), "Arraste um .app para a lista ou escolha um à esquerda.");
    EXPECT_TRUE(c.itemList().items.empty());
    EXPECT_EQ(tab.label("appsCount")->text().toStdString().substr(0, 18), "1 de 1 aplicativos");
}

TEST(AppsTab, UncheckingTheBundleOnlyMovesItemsAndSearchesAgain)
{
    const std::string bundle = makeApp("Fooberry", "com.example.fooberry");
    const std::string pref = TestEnv::writeFile(userLibrary("Preferences/com.example.fooberry.plist"), "p");
    std::vector<std::string> terminated {"(not called)"};
    Tab tab([&](AppsViewController& c) {
        c.services.remove = [&terminated](const std::vector<FoundItemRef>& items, const std::vector<std::string>& terminate,
                                          bool allowOCLP) {
            terminated = terminate;
            return Remover::perform(items, terminate, allowOCLP);
        };
    });
    ASSERT_TRUE(tab.choose("Fooberry"));
    auto& c = tab.controller;
    // Uncheck the bundle by its check box, as the user does.
    const int row = static_cast<int>(std::find_if(c.itemList().items.begin(), c.itemList().items.end(),
                                                  [](const auto& i) { return i->isAppBundle; })
                                     - c.itemList().items.begin());
    auto* check = qobject_cast<CheckCell*>(c.itemList().table->cellWidget(row, 0));
    ASSERT_NE(check, nullptr);
    QTest::mouseClick(check->box, Qt::LeftButton, {}, check->box->rect().center());
    EXPECT_EQ(tab.button("removeButton")->text().toStdString(), "Mover para o Lixo");

    c.removeClicked();
    QMessageBox* confirmation = nullptr;
    ASSERT_TRUE(pumpUntil([&] { return (confirmation = sheet(&tab.window)) != nullptr; }));
    std::vector<std::string> buttons;
    for (QAbstractButton* b : confirmation->buttons())
        buttons.push_back(b->text().toStdString());
    EXPECT_EQ(sorted(buttons), sorted({"Mover para o Lixo", "Cancelar"}));
    EXPECT_EQ(confirmation->informativeText().toStdString().find("encerrado"), std::string::npos);
    EXPECT_EQ(answerSheet(&tab.window, 0), "Remover 1 item(ns) de Fooberry?");
    EXPECT_EQ(answerSheet(&tab.window, 0), "Concluído");
    EXPECT_TRUE(terminated.empty());  // nothing is quit
    // The bundle is still there: the same application is searched again and shows what is left.
    ASSERT_TRUE(tab.searched("Fooberry"));
    ASSERT_TRUE(pumpUntil([&] { return !c.itemList().items.empty(); }));
    EXPECT_EQ(tab.itemPaths(), std::vector<std::string> {bundle});
    EXPECT_FALSE(pathExists(pref));
    EXPECT_EQ(tab.text(tab.label("scanStatus")), "Nenhum arquivo residual encontrado.");
}

TEST(AppsTab, ConfirmationNamesItemsThatNeedTheAdministratorAndCancelDoesNothing)
{
    makeApp("Fooberry", "com.example.fooberry");
    auto removals = std::make_shared<std::atomic<int>>(0);
    Tab tab([&](AppsViewController& c) {
        c.services.findLeftovers = [](const SearchTerms&) {
            // A folder that cannot be written (it does not even exist) needs the administrator.
            return std::vector<FoundItemRef> {std::make_shared<FoundItem>(
                "/nonexistent-folder/com.example.fooberry.plist", "Preferências (sistema)", "Identificador com.example.fooberry",
                Confidence::high, true)};
        };
        c.services.remove = [removals](const std::vector<FoundItemRef>&, const std::vector<std::string>&, bool) {
            ++*removals;
            return RemovalResult {};
        };
    });
    ASSERT_TRUE(tab.choose("Fooberry"));
    auto& c = tab.controller;
    ASSERT_TRUE(pumpUntil([&] { return !c.itemList().sizesPending(); }));
    c.removeClicked();
    QMessageBox* confirmation = nullptr;
    ASSERT_TRUE(pumpUntil([&] { return (confirmation = sheet(&tab.window)) != nullptr; }));
    EXPECT_EQ(confirmation->informativeText().toStdString(),
              UI::keepingByteCountsWhole(
                  "2 item(ns), " + formatBytes(c.itemList().selectedBytes())
                  + ". Os itens vão para o Lixo — dá para recuperá-los até esvaziar o Lixo. O app será encerrado se "
                    "estiver aberto. 1 item(ns) exigem a senha de administrador."));
    EXPECT_EQ(answerSheet(&tab.window, 1), "Desinstalar Fooberry?");
    pumpFor(50);
    EXPECT_EQ(*removals, 0);
    EXPECT_EQ(c.itemList().items.size(), 2u);

    // Nothing checked: a beep and no sheet.
    c.itemList().setAll(false);
    c.removeClicked();
    pumpFor(20);
    EXPECT_EQ(tab.beeps, 1);
    EXPECT_EQ(sheet(&tab.window), nullptr);
    EXPECT_EQ(tab.text(tab.totalLabel()), "Nada selecionado");
}

TEST(AppsTab, TheReportListsTwelveFailuresAndCountsTheRest)
{
    makeApp("Fooberry", "com.example.fooberry");
    Tab tab([&](AppsViewController& c) {
        c.services.remove = [](const std::vector<FoundItemRef>&, const std::vector<std::string>&, bool) {
            RemovalResult result;
            result.trashed = {"/a/one"};
            result.bytes = 2000;
            for (int i = 1; i <= 15; ++i)
                result.failed.push_back({"/x/file" + std::to_string(i), "Falha ao mover"});
            return result;
        };
    });
    ASSERT_TRUE(tab.choose("Fooberry"));
    tab.controller.removeClicked();
    EXPECT_EQ(answerSheet(&tab.window, 0), "Desinstalar Fooberry?");
    QMessageBox* report = nullptr;
    ASSERT_TRUE(pumpUntil([&] { return (report = sheet(&tab.window)) != nullptr; }));
    EXPECT_EQ(report->text().toStdString(), "Concluído com avisos");
    EXPECT_EQ(report->icon(), QMessageBox::Warning);
    std::string expected = "1 item(ns) movido(s) para o Lixo (2 KB).\n\nNão removidos:\n";
    for (int i = 1; i <= 12; ++i)
        expected += "• file" + std::to_string(i) + " — Falha ao mover\n";
    expected += "• … e mais 3";
    EXPECT_EQ(report->informativeText().toStdString(), UI::keepingByteCountsWhole(expected));
}

TEST(AppsTab, TidelarkAppSelectsItsApplicationWheneverNothingIsChosen)
{
    makeApp("Alpha", "com.example.alpha");
    makeApp("Beta", "com.example.beta");
    const std::string pref = TestEnv::writeFile(userLibrary("Preferences/com.example.beta.plist"), "b");
    setenv("TIDELARK_APP", "Beta", 1);
    {
        Tab tab;
        ASSERT_TRUE(tab.searched("Beta"));
        EXPECT_EQ(tab.table()->selectionModel()->selectedRows().front().row(), tab.rowOf("Beta"));
        EXPECT_EQ(tab.controller.itemList().items.size(), 2u);

        // A refresh with another application chosen keeps that one.
        ASSERT_TRUE(tab.choose("Alpha"));
        tab.controller.refreshClicked();
        ASSERT_TRUE(pumpUntil([&] { return tab.controller.model().selectedApp() != nullptr && tab.rowOf("Alpha") >= 0
                                           && tab.controller.model().rows()[static_cast<size_t>(tab.rowOf("Alpha"))] == tab.controller.model().selectedApp(); }));
        // Without a choice, the variable decides again.
        tab.table()->clearSelection();
        ASSERT_EQ(tab.controller.model().selectedApp(), nullptr);
        tab.controller.refreshClicked();
        ASSERT_TRUE(tab.searched("Beta"));
    }
    setenv("TIDELARK_APP", "beta", 1);  // exact, case-sensitive
    {
        Tab tab;
        ASSERT_TRUE(pumpUntil([&] { return tab.loaded(); }));
        pumpFor(50);
        EXPECT_EQ(tab.controller.model().selectedApp(), nullptr);
    }
    unsetenv("TIDELARK_APP");
}

TEST(AppsTab, DragsOfferOnlyFileURLsOfAppBundles)
{
    struct Case {
        QByteArray uriList;
        std::optional<std::string> path;
    };
    const Case cases[] = {
        {"file:///Applications/Foo.app\r\n", "/Applications/Foo.app"},
        {"file:///Users/me/My%20Apps/Foo.APP/\r\n", "/Users/me/My Apps/Foo.APP"},
        {"file://localhost/opt/X.app\r\n", "/opt/X.app"},
        {"# a comment\r\nfile:///tmp/readme.txt\r\nfile:///tmp/Y.app\r\n", "/tmp/Y.app"},
        {"file:///tmp/%FF%FE.app\r\n", std::string("/tmp/\xff\xfe.app")},  // bytes, not text
        {"http://example.com/Foo.app\r\n", std::nullopt},
        {"file://otherhost/tmp/Foo.app\r\n", std::nullopt},
        {"file:///tmp/Foo.app.zip\r\n", std::nullopt},
        {"file:///tmp/nul%00.app\r\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        QMimeData data;
        data.setData(QStringLiteral("text/uri-list"), c.uriList);
        EXPECT_EQ(AppsViewController::droppedApp(&data), c.path) << c.uriList.toStdString();
    }
    QMimeData text;
    text.setText(QStringLiteral("/Applications/Foo.app"));
    EXPECT_EQ(AppsViewController::droppedApp(&text), std::nullopt);
}

TEST(AppsTab, DroppingAnAppSelectsItOrAddsItAtTheTop)
{
    const std::string listed = makeApp("Alpha", "com.example.alpha");
    makeApp("Beta", "com.example.beta");
    const std::string elsewhere = makeApp("Zeta", "com.example.zeta", 1000, TestEnv::makeFolder("downloads"));
    Tab tab;
    ASSERT_TRUE(pumpUntil([&] { return tab.loaded(); }));
    QWidget* viewport = tab.table()->viewport();
    auto drop = [&](const std::string& path) {
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(QString::fromStdString(path))});
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &enter);
        const bool offered = enter.isAccepted() && enter.dropAction() == Qt::CopyAction;
        QDropEvent event(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &event);
        return offered && event.isAccepted();
    };
    tab.searchField()->setText(QStringLiteral("beta"));
    EXPECT_TRUE(drop(listed));
    ASSERT_TRUE(tab.searched("Alpha"));
    EXPECT_EQ(tab.searchField()->text().toStdString(), "");
    EXPECT_EQ(tab.controller.model().allApps().size(), 2u);

    EXPECT_TRUE(drop(elsewhere));
    ASSERT_TRUE(tab.searched("Zeta"));
    EXPECT_EQ(tab.controller.model().allApps().front()->path(), elsewhere);
    EXPECT_EQ(tab.table()->selectionModel()->selectedRows().front().row(), tab.rowOf("Zeta"));

    EXPECT_FALSE(drop(TestEnv::writeFile(TestEnv::makeFolder("docs") + "/notes.txt", "n")));
    EXPECT_EQ(tab.controller.model().allApps().size(), 3u);
}

TEST(AppsTab, ChooseTakesAnAppBundleFromAnyFolder)
{
    makeApp("Alpha", "com.example.alpha");
    const std::string folder = TestEnv::makeFolder("elsewhere");
    const std::string zeta = makeApp("Zeta", "com.example.zeta", 1000, folder);
    const std::string plain = TestEnv::makeDirs(folder + "/Plain");
    Tab tab;
    ASSERT_TRUE(pumpUntil([&] { return tab.loaded(); }));
    auto choose = [&](const std::string& path) {
        tab.controller.chooseApp();
        QFileDialog* panel = nullptr;
        if (!pumpUntil([&] { return (panel = tab.window.findChild<QFileDialog*>(QStringLiteral("chooseAppPanel"))) != nullptr
                                     && panel->isVisible(); }))
            return false;
        EXPECT_EQ(panel->windowModality(), Qt::WindowModal);
        EXPECT_EQ(panel->directory().absolutePath().toStdString(), systemApps());
        panel->setDirectory(QString::fromStdString(folder));
        panel->selectFile(QString::fromStdString(path));
        QMetaObject::invokeMethod(panel, "accept");  // the panel's Choose button
        return pumpUntil([&] { return tab.window.findChild<QFileDialog*>(QStringLiteral("chooseAppPanel")) == nullptr; });
    };
    ASSERT_TRUE(choose(plain));  // a folder that is no bundle is not taken
    EXPECT_EQ(tab.controller.model().allApps().size(), 1u);
    ASSERT_TRUE(choose(zeta));
    ASSERT_TRUE(tab.searched("Zeta"));
    EXPECT_EQ(tab.controller.model().allApps().front()->path(), zeta);
}

TEST(AppsTab, LeavingTheTabWhileASearchRunsNeverWaitsForIt)
{
    makeApp("Alpha", "com.example.alpha");
    auto gate = std::make_shared<Gate>();
    auto finished = std::make_shared<std::atomic<bool>>(false);
    {
        Tab tab([&](AppsViewController& c) {
            c.services.findLeftovers = [gate, finished](const SearchTerms& terms) {
                gate->wait();
                auto found = LeftoverFinder::find(terms);
                *finished = true;
                return found;
            };
        });
        ASSERT_TRUE(pumpUntil([&] { return tab.rowOf("Alpha") >= 0; }));
        tab.table()->selectRow(0);
        ASSERT_TRUE(pumpUntil([&] { return gate->isWaiting(); }));
    }  // the window and the tab go away while the search waits: this must not block
    gate->open();
    ASSERT_TRUE(pumpUntil([&] { return finished->load(); }));
    pumpFor(50);  // the late result finds no tab
}

}  // namespace
