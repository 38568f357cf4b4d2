/*
 * Exercises AppsModel, the state and texts behind the application list, without a window. The
 * first tests drive one model: setCatalogue fills it, applyFilter turns the catalogue into the
 * shown rows, and choose hands out numbers by which a running search learns that it is outdated.
 * The later tests call static functions that turn an application, its found items or a removal
 * result into texts, button states and search terms. Most entries have paths that do not exist on
 * disk; real bundles are made where the team has to be read from an executable.
 */
#include "Fixtures.h"
#include "TestEnv.h"
#include "removal/AppsModel.h"
#include "ui/Bytes.h"

#include <gtest/gtest.h>

namespace {

// Makes an entry without touching the disk. The display name gets the suffix Pro, so a test can
// tell a match on it from one on the name, and the identifier defaults to com.example. followed by
// the name.
InstalledAppRef app(const std::string& name, std::optional<int64_t> size = std::nullopt,
                    std::optional<std::string> id = std::nullopt, const std::string& version = "1.0",
                    const std::string& folder = "/nonexistent/Applications")
{
    auto a = std::make_shared<InstalledApp>(folder + "/" + name + ".app", name, std::vector<std::string> {name + " Pro"},
                                            id ? id : std::optional<std::string>("com.example." + name), version);
    a->setSize(size);
    return a;
}

std::vector<std::string> names(const std::vector<InstalledAppRef>& apps)
{
    std::vector<std::string> out;
    for (const auto& a : apps)
        out.push_back(a->name);
    return out;
}

// For found items the path stands in for a name, so expected lists hold full paths.
std::vector<std::string> names(const std::vector<FoundItemRef>& items)
{
    std::vector<std::string> out;
    for (const auto& i : items)
        out.push_back(i->path);
    return out;
}

TEST(AppsModel, RowsAreFilteredAndSortedWithMissingSizesLastInBothDirections)
{
    AppsModel model;
    // The catalogue's order (by name, an opened application first).
    model.setCatalogue({app("Zulu", 500), app("alpha", 100), app("Beta", std::nullopt, "org.sample.beta"),
                        app("Delta", 100), app("echo", std::nullopt), app("Gamma", 900)});
    // setCatalogue forgets sizes it has not seen by path; set them again as measured.
    const std::optional<int64_t> sizes[] = {500, 100, std::nullopt, 100, std::nullopt, 900};
    // The sizes pair with the entries by index, which works because setCatalogue keeps the given
    // order; Zulu is first and gets 500.
    for (size_t i = 0; i < model.allApps().size(); ++i)
        model.allApps()[i]->setSize(sizes[i]);
    using Sort = AppsModel::Sort;
    struct Case {
        const char* term;
        std::optional<Sort> sort;
        std::vector<std::string> rows;
    };
    // By size downwards the rows run 900, 500, 100, 100. alpha stays before Delta in both
    // directions because equal sizes keep catalogue order, and Beta and echo come last for want of
    // a size. Name upwards is the catalogue order itself, which leaves an opened application such
    // as Zulu on top, while name downwards is a real sort. Terms are trimmed and matched without
    // regard to case against name and identifier, so com.example misses Beta, whose identifier
    // begins with org.sample.
    const Case cases[] = {
        {"", Sort {"size", false}, {"Gamma", "Zulu", "alpha", "Delta", "Beta", "echo"}},
        {"", Sort {"size", true}, {"alpha", "Delta", "Zulu", "Gamma", "Beta", "echo"}},
        {"", Sort {"name", true}, {"Zulu", "alpha", "Beta", "Delta", "echo", "Gamma"}},
        {"", std::nullopt, {"Zulu", "alpha", "Beta", "Delta", "echo", "Gamma"}},
        {"", Sort {"name", false}, {"Zulu", "Gamma", "echo", "Delta", "Beta", "alpha"}},
        {" \tBETA\t ", Sort {"size", false}, {"Beta"}},
        {"ORG.SAMPLE", std::nullopt, {"Beta"}},
        {"com.example", Sort {"name", false}, {"Zulu", "Gamma", "echo", "Delta", "alpha"}},
        {"pro", std::nullopt, {}},  // display names are not searched
        {"   ", std::nullopt, {"Zulu", "alpha", "Beta", "Delta", "echo", "Gamma"}},
    };
    for (const Case& c : cases) {
        // One model serves all the cases, so each call has to start from the whole catalogue and
        // not narrow the rows left by the call before.
        model.applyFilter(c.term, c.sort);
        EXPECT_EQ(names(model.rows()), c.rows) << "'" << c.term << "' " << (c.sort ? c.sort->key : "(none)");
    }
}

TEST(AppsModel, CountLineCountsShownRowsAndEveryMeasuredByte)
{
    AppsModel model;
    model.setCatalogue({app("Alpha"), app("Beta")});
    model.applyFilter("", std::nullopt);
    EXPECT_EQ(model.countText(), "2 de 2 aplicativos");  // nothing measured: no byte total
    model.allApps()[0]->setSize(3000);
    model.allApps()[1]->setSize(4000);
    // The filter hides Beta, which changes the first number to 1, but its bytes still count: 3000
    // + 4000 = 7000.
    model.applyFilter("alp", std::nullopt);
    EXPECT_EQ(model.countText(), "1 de 2 aplicativos · " + formatBytes(7000));
}

TEST(AppsModel, AReloadKeepsMeasuredSizesByPathAndMeasuresOnlyTheRest)
{
    AppsModel model;
    const auto first = app("Alpha", 100);
    const auto duplicate = app("Alpha", 999);  // the same path again: the first entry wins
    model.setCatalogue({first, duplicate, app("Beta")});
    // Set after setCatalogue, which drops sizes it does not know by path. Both entries now have
    // the same path but different sizes, so the reload has to pick one.
    first->setSize(100);
    duplicate->setSize(999);
    const auto alpha = app("Alpha");
    const auto gamma = app("Gamma");
    // These are new objects. Alpha gets 100 because its path was in the old catalogue, and not the
    // 999 of the duplicate; Gamma is new and remains to be measured.
    model.setCatalogue({alpha, gamma});
    EXPECT_EQ(alpha->size(), 100);
    EXPECT_EQ(gamma->size(), std::nullopt);
    EXPECT_EQ(names(model.unmeasured()), std::vector<std::string> {"Gamma"});

    const auto opened = app("Opened", std::nullopt, std::nullopt, "1.0", "/elsewhere");
    // The opened application goes to the front whatever its name, and the rest keep their order.
    model.insertFirst(opened);
    EXPECT_EQ(names(model.allApps()), (std::vector<std::string> {"Opened", "Alpha", "Gamma"}));
    EXPECT_EQ(model.listed("/elsewhere/Opened.app"), opened);
    EXPECT_EQ(model.listed("/elsewhere/Opened.app/"), nullptr);  // exact text only
    model.erase(opened);
    EXPECT_EQ(model.listed("/elsewhere/Opened.app"), nullptr);
}

TEST(AppsModel, ANewChoiceSupersedesTheRunningSearch)
{
    AppsModel model;
    const auto a = app("Alpha");
    const auto b = app("Beta");
    model.setCatalogue({a, b});
    model.applyFilter("", std::nullopt);
    // Nothing chosen: an empty selection asks for nothing, a row for its application.
    EXPECT_EQ(model.choiceForRow(-1), std::nullopt);
    // The number is an index into the rows of the last applyFilter, so that call has to come
    // before.
    EXPECT_EQ(model.choiceForRow(1), b);
    // There are two rows, so 7 lies past the end and asks for nothing.
    EXPECT_EQ(model.choiceForRow(7), std::nullopt);

    // The returned number stands for this choice. A search keeps it and asks isCurrent before
    // using its results.
    const int first = model.choose(a);
    EXPECT_TRUE(model.isCurrent(first));
    EXPECT_EQ(model.choiceForRow(0), std::nullopt);  // already chosen
    // Two kinds of nothing are kept apart: std::nullopt means no change is needed, while a null
    // reference means the present choice has to be dropped.
    EXPECT_EQ(model.choiceForRow(-1), InstalledAppRef {});  // cleared: choose none
    const int second = model.choose(b);
    // Choosing b makes the number handed out for a outdated, so a late result for Alpha can be
    // told from one for Beta.
    EXPECT_FALSE(model.isCurrent(first));
    EXPECT_TRUE(model.isCurrent(second));
    EXPECT_EQ(model.rowOf(model.selectedApp()), 1);

    // After a removal the same application is chosen afresh.
    model.forgetChoice();
    // b was the last choice, so without forgetChoice this row would give std::nullopt, as row 0
    // did after choosing a.
    EXPECT_EQ(model.choiceForRow(1), b);
}

TEST(AppsModel, AfterAReloadTheGivenPathOrTheNamedApplicationIsSelected)
{
    AppsModel model;
    model.setCatalogue({app("Alpha"), app("Beta")});
    struct Case {
        std::optional<std::string> path;
        std::optional<std::string> wanted;
        std::optional<std::string> selected;
    };
    // A given path wins over the wanted name and is returned as it is, even though no listed
    // application has it. The name is looked up in the catalogue only when there is no path, and
    // one that is not found selects nothing.
    const Case cases[] = {
        {"/x/Chosen.app", "Beta", "/x/Chosen.app"},
        {std::nullopt, "Beta", "/nonexistent/Applications/Beta.app"},
        {std::nullopt, "beta", std::nullopt},  // exact, case-sensitive
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(model.pathToSelect(c.path, c.wanted), c.selected) << c.wanted.value_or("-");
}

TEST(AppsModel, ResortsAreScheduledOnlyForASizeOrderAndOneAtATime)
{
    AppsModel model;
    // New sizes cannot move rows that are ordered by name or not sorted at all, so there is
    // nothing to schedule.
    EXPECT_FALSE(model.scheduleResort(AppsModel::Sort {"name", true}));
    EXPECT_FALSE(model.scheduleResort(std::nullopt));
    EXPECT_TRUE(model.scheduleResort(AppsModel::Sort {"size", false}));
    // The first request is still pending and will cover this one. resortDone has to be called
    // before another can be scheduled; without it the size order would stop following new
    // measurements.
    EXPECT_FALSE(model.scheduleResort(AppsModel::Sort {"size", false}));
    model.resortDone();
    EXPECT_TRUE(model.scheduleResort(AppsModel::Sort {"size", true}));
}

TEST(AppsModel, SearchTermsAndWhetherTheTeamIsShared)
{
    // The team is read from the executable, so this test needs real bundles on disk.
    const std::string folder = TestEnv::makeFolder("apps");
    // Writes a bundle whose executable carries the given team, or none, then returns an entry with
    // the same path. The folder and name passed to app() must match those of the bundle, or the
    // team is not found.
    auto signedApp = [&](const std::string& name, std::optional<std::string> team) {
        Fixtures::MachOOptions options;
        options.team = team;
        Fixtures::makeApp(folder, {name + ".app", Fixtures::info("com.example." + name, name), false, name,
                                   Fixtures::machO(options)});
        return app(name, std::nullopt, std::nullopt, "1.0", folder);
    };
    const auto mine = signedApp("Mine", "ABCDE12345");
    const auto sameTeam = signedApp("Same", "ABCDE12345");
    const auto otherTeam = signedApp("Other", "ZZZZZ99999");
    const auto unsignedApp = signedApp("Plain", std::nullopt);
    const auto alsoUnsigned = signedApp("Bare", std::nullopt);

    const SearchTerms terms = AppsModel::searchTerms(mine, {mine, otherTeam, sameTeam});
    EXPECT_EQ(terms.ids.front(), "com.example.Mine");
    // The search uses the display names, here Mine Pro, and not the plain file name Mine.
    EXPECT_EQ(terms.names, std::vector<std::string> {"Mine Pro"});
    EXPECT_EQ(terms.teamID, "ABCDE12345");
    EXPECT_EQ(terms.appPath, folder + "/Mine.app");

    struct Case {
        const char* what;
        InstalledAppRef app;
        std::vector<InstalledAppRef> catalogue;
        bool shared;
    };
    // Sharing means that another entry of the catalogue has an equal team. Two absent teams
    // compare equal, so Plain counts as sharing with Bare, although neither is signed by a team.
    // The application's own entry has to be passed over, or a catalogue holding just Mine would
    // already give true.
    const Case cases[] = {
        {"another app of the team", mine, {mine, otherTeam, sameTeam}, true},
        {"only other teams", mine, {otherTeam, mine, unsignedApp}, false},
        {"the app itself does not count", mine, {mine}, false},
        {"two absent teams are the same", unsignedApp, {unsignedApp, otherTeam, alsoUnsigned}, true},
        {"an absent team alone", unsignedApp, {mine, unsignedApp}, false},
    };
    for (const Case& c : cases) {
        const SearchTerms t = AppsModel::searchTerms(c.app, c.catalogue);
        EXPECT_EQ(t.teamIsShared(), c.shared) << c.what;
        // Asking a second time must not change the answer, whether it is worked out again or
        // remembered.
        EXPECT_EQ(t.teamIsShared(), c.shared) << c.what << " (asked again)";
    }

    // Without its own identifier an application is searched by names, team and path only.
    const auto anonymous =
        std::make_shared<InstalledApp>(folder + "/Mine.app", "Mine", std::vector<std::string> {"Mine"}, std::nullopt, "");
    // The entry points at the signed Mine.app from above, so the team is still found even with no
    // identifier and an empty catalogue.
    const SearchTerms bare = AppsModel::searchTerms(anonymous, {});
    EXPECT_TRUE(bare.ids.empty());
    EXPECT_EQ(bare.teamID, "ABCDE12345");
    EXPECT_EQ(bare.appPath, folder + "/Mine.app");
}

TEST(AppsModel, DetailsOfAChoice)
{
    // warning is absent where none is shown; red then has no meaning and is not compared. searches
    // tells whether choosing the application starts a search for leftovers.
    struct Case {
        const char* what;
        InstalledAppRef app;
        std::string name, info;
        std::optional<std::string> warning;
        bool red;
        std::string status;
        bool searches;
    };
    const auto plain = app("Fooberry", 2000, "com.example.fooberry", "2.1");
    const auto noVersion = app("Bare", std::nullopt, "com.example.bare", "");
    const auto own = app("Tidelark", std::nullopt, "com.velmorcade.tidelark", "1.0");
    const auto oclp = app("OpenCore-Patcher", std::nullopt, "com.dortania.opencore-legacy-patcher", "2.0.1");
    // The info line joins version, identifier and size, and leaves out what is missing: Bare has
    // neither version nor size and shows its identifier alone. A protected application gets a red
    // warning and no search. The OCLP one gets a warning that is not red, and the search still
    // runs.
    const Case cases[] = {
        {"none", nullptr, "Selecione um aplicativo", "Arraste um .app para a lista ou escolha um à esquerda.", std::nullopt,
         false, "", false},
        {"plain", plain, "Fooberry", "Versão 2.1 · com.example.fooberry · " + formatBytes(2000), std::nullopt, false,
         "Procurando arquivos residuais…", true},
        {"no version, no size", noVersion, "Bare", "com.example.bare", std::nullopt, false, "Procurando arquivos residuais…",
         true},
        {"protected", own, "Tidelark", "Versão 1.0 · com.velmorcade.tidelark", "🔒 Este é o próprio Tidelark.", true,
         "Apps do sistema não são removidos, e os dados deles não são listados.", false},
        {"OCLP", oclp, "OpenCore-Patcher", "Versão 2.0.1 · com.dortania.opencore-legacy-patcher",
         "⚠️ Este é o OpenCore Legacy Patcher. Sem ele você não consegue reaplicar os root patches depois de atualizar o "
         "macOS. Os arquivos de suporte (Dortania, MetallibSupportPkg, agente de auto-patch) nunca são removidos.",
         false, "Procurando arquivos residuais…", true},
    };
    for (const Case& c : cases) {
        // With nothing chosen the pointer is null, and details answers with the placeholder texts.
        const AppsModel::Details d = AppsModel::details(c.app.get());
        EXPECT_EQ(d.name, c.name) << c.what;
        EXPECT_EQ(d.info, c.info) << c.what;
        EXPECT_EQ(d.path, c.app ? c.app->path() : "") << c.what;
        EXPECT_EQ(d.warning, c.warning) << c.what;
        if (c.warning) {
            EXPECT_EQ(d.warningIsRed, c.red) << c.what;
        }
        EXPECT_EQ(d.status, c.status) << c.what;
        EXPECT_EQ(d.searches, c.searches) << c.what;
    }
    EXPECT_EQ(AppsModel::subtitle(*own), "v1.0 · Sistema");
    EXPECT_EQ(AppsModel::subtitle(*oclp), "v2.0.1 · OCLP");
    // With no version and no mark to show, the subtitle is empty and has no stray separator.
    EXPECT_EQ(AppsModel::subtitle(*noVersion), "");
    // An unmeasured size shows as an ellipsis, which keeps it apart from a measured size of zero.
    EXPECT_EQ(AppsModel::sizeText(*noVersion), "…");
    EXPECT_EQ(AppsModel::sizeText(*plain), formatBytes(2000));
}

TEST(AppsModel, TheBundleLeadsTheFoundItemsChecked)
{
    const auto fooberry = app("Fooberry", 5000);
    // The last argument leaves this item unchecked, as fits its low confidence.
    const auto found = std::make_shared<FoundItem>("/home/u/Library/Caches/com.example.Fooberry", "Caches", "Identificador",
                                                   Confidence::low, false);
    // items adds a row for the bundle ahead of the found ones. It is checked, has high confidence
    // and takes over the 5000 bytes already measured for the application.
    const auto items = AppsModel::items(*fooberry, {found});
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0]->path, fooberry->path());
    EXPECT_TRUE(items[0]->isAppBundle);
    EXPECT_TRUE(items[0]->selected());
    EXPECT_EQ(items[0]->confidence, Confidence::high);
    EXPECT_EQ(items[0]->location, "Aplicativo");
    EXPECT_EQ(items[0]->reason, "Pacote do app");
    EXPECT_EQ(items[0]->size(), 5000);
    // The same object is passed on and not a copy, so checking it in the list changes the item the
    // finder made.
    EXPECT_EQ(items[1], found);
    EXPECT_FALSE(items[1]->selected());  // the finder's choice stands

    const auto own = app("Tidelark", 5000, "com.velmorcade.tidelark");
    // A protected application gets no bundle row, so the list cannot offer the bundle for removal;
    // the found item passes through alone.
    EXPECT_EQ(names(AppsModel::items(*own, {found})), std::vector<std::string> {found->path});

    EXPECT_EQ(AppsModel::foundStatus(0), "Nenhum arquivo residual encontrado.");
    EXPECT_EQ(AppsModel::foundStatus(2), "2 arquivo(s) residual(is) encontrado(s). Revise antes de remover — itens de "
                                         "confiança baixa vêm desmarcados.");
}

TEST(AppsModel, TotalsAndTheButtonsFollowTheCheckedItems)
{
    // The last argument marks this item as the application bundle, which is what turns a move into
    // an uninstall.
    const auto bundle = std::make_shared<FoundItem>("/a/Foo.app", "Aplicativo", "Pacote do app", Confidence::high, true, true);
    const auto pref = std::make_shared<FoundItem>("/a/foo.plist", "Preferências", "x", Confidence::high, true);
    struct Case {
        const char* what;
        size_t itemCount;
        std::vector<FoundItemRef> checked;
        bool pending, removing;
        std::string title;
        bool removeEnabled, itemButtons;
        std::string total;
    };
    // The title depends on whether the bundle is among the checked items, not on how many there
    // are. Removing needs at least one checked item and no removal under way, while the item
    // buttons need only a list that is not empty. An empty list shows no total at all; a list with
    // nothing checked says so.
    const Case cases[] = {
        {"no items", 0, {}, false, false, "Mover para o Lixo", false, false, ""},
        {"none checked", 2, {}, false, false, "Mover para o Lixo", false, true, "Nada selecionado"},
        {"bundle checked", 2, {bundle, pref}, false, false, "Desinstalar", true, true, "2 item(ns) · " + formatBytes(3000)},
        {"sizes pending", 2, {bundle, pref}, true, false, "Desinstalar", true, true, "2 item(ns) · " + formatBytes(3000) + "…"},
        {"bundle unchecked", 2, {pref}, false, false, "Mover para o Lixo", true, true, "1 item(ns) · " + formatBytes(3000)},
        {"while removing", 2, {pref}, false, true, "Mover para o Lixo", false, true, "1 item(ns) · " + formatBytes(3000)},
    };
    for (const Case& c : cases) {
        // The byte sum is passed in as 3000 and not added up from the items, which have no sizes
        // here. Pending sizes put an ellipsis behind it, since the sum may still grow.
        const auto t = AppsModel::totals(c.itemCount, c.checked, 3000, c.pending, c.removing);
        EXPECT_EQ(t.removeTitle, c.title) << c.what;
        EXPECT_EQ(t.removeEnabled, c.removeEnabled) << c.what;
        EXPECT_EQ(t.itemButtonsEnabled, c.itemButtons) << c.what;
        EXPECT_EQ(t.total, c.total) << c.what;
    }
}

TEST(AppsModel, TheConfirmationAndWhatARemovalQuits)
{
    // A real folder in which the test may write, so the items placed in it need no administrator.
    const std::string home = TestEnv::makeFolder("home-items");
    const auto fooberry = app("Fooberry", 5000, "com.example.fooberry", "1.0", home);
    const auto oclp = app("OpenCore-Patcher", std::nullopt, "com.dortania.opencore-legacy-patcher");
    const auto bundle = std::make_shared<FoundItem>(fooberry->path(), "Aplicativo", "Pacote do app", Confidence::high, true, true);
    // A folder that does not exist cannot be written: the administrator must remove the item.
    const auto locked = std::make_shared<FoundItem>("/nonexistent-folder/x.plist", "Preferências", "x", Confidence::high, true);
    const auto own = std::make_shared<FoundItem>(home + "/x.plist", "Preferências", "x", Confidence::high, true);

    // The checked items include the bundle, so the text speaks of uninstalling and quitting. Of
    // the two items only locked needs the administrator's password, hence the count of 1 in the
    // last sentence.
    const auto uninstall = AppsModel::confirmation(*fooberry, {bundle, locked}, 2000);
    EXPECT_EQ(uninstall.title, "Desinstalar Fooberry?");
    EXPECT_EQ(uninstall.message, "2 item(ns), " + formatBytes(2000)
                                     + ". Os itens vão para o Lixo — dá para recuperá-los até esvaziar o Lixo. O app será "
                                       "encerrado se estiver aberto. 1 item(ns) exigem a senha de administrador.");
    EXPECT_EQ(uninstall.buttons, (std::vector<std::string> {"Desinstalar", "Cancelar"}));

    // Without the bundle the title counts items, and the sentences about quitting and the password
    // both drop out.
    const auto move = AppsModel::confirmation(*fooberry, {own}, 10);
    EXPECT_EQ(move.title, "Remover 1 item(ns) de Fooberry?");
    EXPECT_EQ(move.message,
              "1 item(ns), " + formatBytes(10) + ". Os itens vão para o Lixo — dá para recuperá-los até esvaziar o Lixo.");
    EXPECT_EQ(move.buttons, (std::vector<std::string> {"Mover para o Lixo", "Cancelar"}));

    // Only uninstalling the OpenCore Legacy Patcher asks first.
    EXPECT_FALSE(AppsModel::firstAsk(*fooberry, true));
    // The flag tells whether the bundle is being removed: clearing leftovers of the same
    // application does not ask.
    EXPECT_FALSE(AppsModel::firstAsk(*oclp, false));
    const auto ask = AppsModel::firstAsk(*oclp, true);
    ASSERT_TRUE(ask);
    EXPECT_EQ(ask->title, "Remover o OpenCore Legacy Patcher?");
    // Cancel comes first here, but second in the ordinary confirmation. Code that acts on a
    // button's index has to treat the two dialogs differently.
    EXPECT_EQ(ask->buttons, (std::vector<std::string> {"Cancelar", "Remover mesmo assim"}));

    // An application is quit only when its bundle goes; removing leftovers alone gives no
    // identifiers to quit.
    EXPECT_EQ(AppsModel::terminateIDs(*fooberry, true), std::vector<std::string> {"com.example.fooberry"});
    EXPECT_TRUE(AppsModel::terminateIDs(*fooberry, false).empty());
    EXPECT_EQ(AppsModel::removingStatus(*fooberry, true), "Encerrando e removendo Fooberry…");
    EXPECT_EQ(AppsModel::removingStatus(*fooberry, false), "Movendo itens para o Lixo…");

    RemovalResult result;
    result.trashed = {"/a/one"};
    // The report is built anew from the result at each call, so the failure added below changes
    // both title and flag. One failed item is enough for warnings, even though another was moved
    // to the Trash.
    EXPECT_EQ(AppsModel::report(result).title, "Concluído");
    EXPECT_FALSE(AppsModel::report(result).warnings);
    result.failed.push_back({"/x/file", "Falha ao mover"});
    EXPECT_EQ(AppsModel::report(result).title, "Concluído com avisos");
    EXPECT_TRUE(AppsModel::report(result).warnings);
}

}  // namespace
