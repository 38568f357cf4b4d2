/*
 * Keeps the uninstall tab's state and derives from it what the tab shows. A scanned catalogue is
 * stored first, then applyFilter builds the rows from it; changing the catalogue does not touch
 * the rows, so a new filter pass has to follow. A row selection goes through choiceForRow and then
 * choose, whose returned number lets a late search result be recognised as stale through
 * isCurrent. The remaining functions are static and compute search terms, texts, totals and alerts
 * from their arguments alone. Applications are compared by object, except where a function takes a
 * path.
 */
#include "removal/AppsModel.h"

#include "text/Localization.h"
#include "platform/Unicode.h"
#include "removal/RemovalReport.h"
#include "ui/Bytes.h"

#include <algorithm>
#include <memory>

namespace {

// Blanks inside the text stay, so "  foo bar\t" gives "foo bar". Text made only of blanks gives an
// empty string, which applyFilter treats as no filter.
std::string trimmedSpacesAndTabs(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    const size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// The separator depends on whether anything has been written yet, so an empty first part would get
// none after it. The callers here add only parts that are present.
std::string joined(const std::vector<std::string>& parts, const std::string& separator)
{
    std::string out;
    for (const std::string& part : parts) {
        if (!out.empty())
            out += separator;
        out += part;
    }
    return out;
}

}  // namespace

// The catalogue

void AppsModel::setCatalogue(std::vector<InstalledAppRef> scanned)
{
    // Sizes of the old catalogue by path, including those still missing. The none_of check lets
    // the first entry of a path win.
    std::vector<std::pair<std::string, std::optional<int64_t>>> known;
    for (const InstalledAppRef& app : m_allApps)
        if (std::none_of(known.begin(), known.end(), [&](const auto& k) { return k.first == app->path(); }))
            known.emplace_back(app->path(), app->size());
    for (const InstalledAppRef& app : scanned) {
        const auto it = std::find_if(known.begin(), known.end(), [&](const auto& k) { return k.first == app->path(); });
        // Writes into the shared application object. A path not known before is reset to no size,
        // which makes unmeasured() report it.
        app->setSize(it != known.end() ? it->second : std::nullopt);
    }
    // The rows and the selected application still refer to the old objects after this. Since a
    // rescan brings new objects for the same paths, use rowOfPath rather than rowOf to find a row
    // again.
    m_allApps = std::move(scanned);
}

// Does not check whether the path is already in the catalogue; listed() answers that.
void AppsModel::insertFirst(const InstalledAppRef& app) { m_allApps.insert(m_allApps.begin(), app); }

// Removes by object, not by path. The application stays in the rows until the next applyFilter.
void AppsModel::erase(const InstalledAppRef& app) { std::erase(m_allApps, app); }

InstalledAppRef AppsModel::listed(const std::string& path) const
{
    const auto it = std::find_if(m_allApps.begin(), m_allApps.end(),
                                 [&](const InstalledAppRef& app) { return app->path() == path; });
    return it == m_allApps.end() ? nullptr : *it;
}

std::vector<InstalledAppRef> AppsModel::unmeasured() const
{
    std::vector<InstalledAppRef> out;
    for (const InstalledAppRef& app : m_allApps)
        if (!app->size())
            out.push_back(app);
    return out;
}

void AppsModel::applyFilter(const std::string& searchText, const std::optional<Sort>& sort)
{
    // Both the term and the fields are lower-cased, so "SAFARI" finds "Safari".
    const std::string term = Unicode::lowercased(trimmedSpacesAndTabs(searchText));
    std::vector<InstalledAppRef> rows;
    for (const InstalledAppRef& app : m_allApps) {
        if (term.empty() || Unicode::lowercased(app->name).find(term) != std::string::npos
            || (app->bundleID && Unicode::lowercased(*app->bundleID).find(term) != std::string::npos))
            rows.push_back(app);
    }

    // Returns the three-way result rather than a bool, so the same comparison serves both
    // directions below.
    auto byName = [](const InstalledAppRef& a, const InstalledAppRef& b) {
        return Unicode::localizedCaseInsensitiveCompare(a->name, b->name);
    };
    if (sort && sort->key == "size") {
        const bool ascending = sort->ascending;
        std::stable_sort(rows.begin(), rows.end(), [&](const InstalledAppRef& a, const InstalledAppRef& b) {
            const auto sa = a->size();
            const auto sb = b->size();
            // Exactly one size is missing here, and the application that has one goes first. Sizes
            // 5, none, 9 sort to 5, 9, none ascending and 9, 5, none descending.
            if (sa.has_value() != sb.has_value())
                return sa.has_value();  // missing sizes last in both directions
            // Past the check above, a missing `sa` means `sb` is missing too, so testing one is
            // enough before both are dereferenced.
            if (!sa || *sa == *sb)
                return byName(a, b) < 0;  // equal sizes by name, whatever the direction
            return ascending ? *sa < *sb : *sa > *sb;
        });
    } else if (sort && !sort->ascending) {
        // Sorting with the comparison turned round, instead of reversing the list, keeps
        // applications with equal names in catalogue order.
        std::stable_sort(rows.begin(), rows.end(),
                         [&](const InstalledAppRef& a, const InstalledAppRef& b) { return byName(a, b) > 0; });
    }
    // Ascending by name is the catalogue's own order, with opened applications at the top.
    m_rows = std::move(rows);
}

int AppsModel::rowOf(const InstalledAppRef& app) const
{
    // A null reference is the "nothing chosen" state and has no row.
    if (!app)
        return -1;
    const auto it = std::find(m_rows.begin(), m_rows.end(), app);
    return it == m_rows.end() ? -1 : static_cast<int>(it - m_rows.begin());
}

// Finds the row even when the application object has been replaced, as happens after a rescan.
int AppsModel::rowOfPath(const std::string& path) const
{
    const auto it = std::find_if(m_rows.begin(), m_rows.end(), [&](const InstalledAppRef& app) { return app->path() == path; });
    return it == m_rows.end() ? -1 : static_cast<int>(it - m_rows.begin());
}

std::string AppsModel::countText() const
{
    // The sum covers the whole catalogue, not just the filtered rows: with 3 of 40 applications
    // shown, the bytes are still those of all 40. Unmeasured ones add nothing, so the figure grows
    // as sizes arrive.
    int64_t total = 0;
    for (const InstalledAppRef& app : m_allApps)
        total += app->size().value_or(0);
    std::string count = L("%d de %d aplicativos", m_rows.size(), m_allApps.size());
    if (total >= 1)
        count += " · " + formatBytes(total);
    return count;
}

std::optional<std::string> AppsModel::pathToSelect(const std::optional<std::string>& selectPath,
                                                   const std::optional<std::string>& wantedName) const
{
    // Returned without checking that it is in the catalogue; rowOfPath gives -1 if it has no row.
    if (selectPath)
        return selectPath;
    if (!wantedName)
        return std::nullopt;
    // The match is case-sensitive, and the first of several equal names in catalogue order is
    // taken.
    const auto it = std::find_if(m_allApps.begin(), m_allApps.end(),
                                 [&](const InstalledAppRef& app) { return app->name == *wantedName; });
    if (it == m_allApps.end())
        return std::nullopt;
    return (*it)->path();
}

// Choosing

std::optional<InstalledAppRef> AppsModel::choiceForRow(int row) const
{
    // The result has two layers: no value means nothing changes, while a value holding a null
    // reference means the choice is to be cleared. With A chosen, A's row gives no value, B's row
    // gives B, and row -1 gives the null reference.
    if (row >= 0 && row < static_cast<int>(m_rows.size())) {
        const InstalledAppRef& app = m_rows[static_cast<size_t>(row)];
        if (app != m_selectedApp)
            return app;
        return std::nullopt;
    }
    // The selection was emptied or is out of range, which matters only if something is chosen.
    if (m_selectedApp)
        return InstalledAppRef {};
    return std::nullopt;
}

int AppsModel::choose(const InstalledAppRef& app)
{
    m_selectedApp = app;
    // Clearing the choice counts as well. If a search started with generation 3 and the user then
    // picks another application, this returns 4 and isCurrent(3) is false, so the old result can
    // be dropped.
    return ++m_scanGeneration;
}

bool AppsModel::scheduleResort(const std::optional<Sort>& sort)
{
    // Only a size order can change when a size arrives. If ten sizes come in before resortDone(),
    // the first call returns true and the other nine return false.
    if (m_resortPending || !sort || sort->key != "size")
        return false;
    m_resortPending = true;
    return true;
}

SearchTerms AppsModel::searchTerms(const InstalledAppRef& app, const std::vector<InstalledAppRef>& catalogue)
{
    SearchTerms terms;
    // Without an identifier of its own the application contributes no identifiers at all, and the
    // search has names, team and path to go on.
    if (app->bundleID) {
        terms.ids.push_back(*app->bundleID);
        for (const std::string& nested : app->nestedIDs())
            terms.ids.push_back(nested);
    }
    terms.names = app->displayNames;
    terms.teamID = app->teamID();  // read here, where it is first worked out
    terms.appPath = app->path();
    std::vector<InstalledAppRef> others;
    // The application is left out by object, so `app` has to be the catalogue's own entry;
    // otherwise its twin would count as another application with the same team.
    for (const InstalledAppRef& other : catalogue)
        if (other != app)
            others.push_back(other);
    // Asked at most once per search, on the search's queue only.
    auto answer = std::make_shared<std::optional<bool>>();
    // The closure holds its own references to the applications, so it stays usable after the
    // catalogue is replaced. `answer` is behind a shared pointer so that copies of the closure
    // share one result, and so that it can be written although captures are const inside a lambda.
    terms.teamIsShared = [answer, app, others = std::move(others)] {
        if (!*answer) {
            // any_of stops at the first match, so later applications are not asked for their team.
            const auto team = app->teamID();
            *answer = std::any_of(others.begin(), others.end(),
                                  [&](const InstalledAppRef& other) { return other->teamID() == team; });
        }
        return **answer;
    };
    return terms;
}

// Texts

std::string AppsModel::sizeText(const InstalledApp& app)
{
    // A missing size shows as "…", which sets it apart from a measured size of zero.
    const auto size = app.size();
    return size ? formatBytes(*size) : "…";
}

std::string AppsModel::subtitle(const InstalledApp& app)
{
    std::vector<std::string> parts;
    if (!app.version.empty())
        parts.push_back("v" + app.version);
    if (app.isProtected)
        parts.push_back(L("Sistema"));
    if (app.isOCLP)
        parts.push_back("OCLP");
    return joined(parts, " · ");
}

std::string AppsModel::detailInfo(const InstalledApp& app)
{
    std::vector<std::string> parts;
    if (!app.version.empty())
        parts.push_back(L("Versão %@", app.version));
    if (app.bundleID)
        parts.push_back(*app.bundleID);
    // Unlike the table, which shows "…", this line leaves a missing size out.
    if (const auto size = app.size())
        parts.push_back(formatBytes(*size));
    return joined(parts, " · ");
}

AppsModel::Details AppsModel::details(const InstalledApp* app)
{
    Details d;
    // With nothing chosen, the early return leaves the defaults in place: no icon, path or
    // warning, and no search.
    if (!app) {
        d.name = L("Selecione um aplicativo");
        d.info = L("Arraste um .app para a lista ou escolha um à esquerda.");
        return d;
    }
    d.hasIcon = true;
    d.name = app->name;
    d.path = app->path();
    d.info = detailInfo(*app);
    // The protection reason takes precedence, so an application that has one and is also OCLP
    // shows only the red warning. The reason is a text key and is translated here.
    if (app->protectionReason) {
        d.warning = "🔒 " + L(*app->protectionReason);
        d.warningIsRed = true;
    } else if (app->isOCLP) {
        d.warning = "⚠️ "
            + L("Este é o OpenCore Legacy Patcher. Sem ele você não consegue reaplicar os root patches depois de "
                "atualizar o macOS. Os arquivos de suporte (Dortania, MetallibSupportPkg, agente de auto-patch) "
                "nunca são removidos.");
    }
    // `searches` is set only for unprotected applications; the status text has to agree with it.
    if (app->isProtected) {
        d.status = L("Apps do sistema não são removidos, e os dados deles não são listados.");
    } else {
        d.status = L("Procurando arquivos residuais…");
        d.searches = true;
    }
    return d;
}

std::vector<FoundItemRef> AppsModel::items(const InstalledApp& app, const std::vector<FoundItemRef>& found)
{
    std::vector<FoundItemRef> items;
    // A protected application gets no bundle entry, so the list offers no way to check the
    // application itself for removal.
    if (!app.isProtected) {
        auto bundle = std::make_shared<FoundItem>(app.path(), LKey("Aplicativo"), LKey("Pacote do app"), Confidence::high,
                                                  true, true);
        // The size may still be missing at this point, and the item then starts without one.
        bundle->setSize(app.size());
        items.push_back(bundle);
    }
    items.insert(items.end(), found.begin(), found.end());
    return items;
}

std::string AppsModel::foundStatus(size_t found)
{
    return found == 0 ? L("Nenhum arquivo residual encontrado.")
                      : L("%d arquivo(s) residual(is) encontrado(s). Revise antes de remover — itens de confiança "
                          "baixa vêm desmarcados.",
                          found);
}

// Totals and removal

bool AppsModel::uninstalls(const std::vector<FoundItemRef>& checked)
{
    // False for an empty list, so with nothing checked the button reads as a move to the Trash.
    return std::any_of(checked.begin(), checked.end(), [](const FoundItemRef& i) { return i->isAppBundle; });
}

AppsModel::Totals AppsModel::totals(size_t itemCount, const std::vector<FoundItemRef>& checked, int64_t selectedBytes,
                                    bool sizesPending, bool removing)
{
    Totals t;
    t.removeTitle = L(uninstalls(checked) ? "Desinstalar" : "Mover para o Lixo");
    // Also off while a removal runs, so a second one cannot be started from the button meanwhile.
    t.removeEnabled = !checked.empty() && !removing;
    t.itemButtonsEnabled = itemCount > 0;
    // The trailing "…" marks a sum that is not final because sizes are still pending. With no
    // items in the list, neither branch runs and the total stays empty.
    if (!checked.empty())
        t.total = L("%d item(ns)", checked.size()) + " · " + formatBytes(selectedBytes) + (sizesPending ? "…" : "");
    else if (itemCount > 0)
        t.total = L("Nada selecionado");
    return t;
}

std::optional<AppsModel::Alert> AppsModel::firstAsk(const InstalledApp& app, bool uninstalling)
{
    // No value means there is no extra question. Removing only leftovers keeps the patcher itself,
    // so that does not ask either.
    if (!uninstalling || !app.isOCLP)
        return std::nullopt;
    // Cancel is the first button here but the second in confirmation(), so a button index cannot
    // be read the same way for both alerts.
    return Alert {"Remover o OpenCore Legacy Patcher?",
                  "Seu Mac usa OCLP. Sem o app você não poderá reaplicar os root patches (vídeo, Wi-Fi, etc.) após "
                  "atualizar o macOS. A inicialização pelo OpenCore não é afetada.",
                  {"Cancelar", "Remover mesmo assim"}};
}

AppsModel::Alert AppsModel::confirmation(const InstalledApp& app, const std::vector<FoundItemRef>& checked,
                                         int64_t selectedBytes)
{
    const bool uninstalling = uninstalls(checked);
    // Counted over the checked items only, so the password sentence below appears just when one of
    // them needs it.
    const auto adminCount = std::count_if(checked.begin(), checked.end(), [](const FoundItemRef& i) { return i->needsAdmin(); });
    Alert alert;
    alert.message = L("%d item(ns)", checked.size()) + ", " + formatBytes(selectedBytes) + ". "
        + L("Os itens vão para o Lixo — dá para recuperá-los até esvaziar o Lixo.");
    if (uninstalling)
        alert.message += " " + L("O app será encerrado se estiver aberto.");
    if (adminCount > 0)
        alert.message += " " + L("%d item(ns) exigem a senha de administrador.", adminCount);
    // A removal of leftovers names the item count in its title; an uninstall names only the
    // application.
    alert.title = uninstalling ? L("Desinstalar %@?", app.name) : L("Remover %d item(ns) de %@?", checked.size(), app.name);
    alert.buttons = {uninstalling ? "Desinstalar" : "Mover para o Lixo", "Cancelar"};
    return alert;
}

std::string AppsModel::removingStatus(const InstalledApp& app, bool uninstalling)
{
    return uninstalling ? L("Encerrando e removendo %@…", app.name) : L("Movendo itens para o Lixo…");
}

// Yields the same identifiers, in the same order, as searchTerms. The list is empty when only
// leftovers go, so the application is not quit in that case.
std::vector<std::string> AppsModel::terminateIDs(const InstalledApp& app, bool uninstalling)
{
    std::vector<std::string> terminate;
    if (uninstalling && app.bundleID) {
        terminate.push_back(*app.bundleID);
        for (const std::string& nested : app.nestedIDs())
            terminate.push_back(nested);
    }
    return terminate;
}

AppsModel::Report AppsModel::report(const RemovalResult& result)
{
    Report r;
    // A single failed item is enough for the title with warnings, even if everything else was
    // removed.
    r.warnings = !result.failed.empty();
    r.title = r.warnings ? "Concluído com avisos" : "Concluído";
    r.text = RemovalReport::text(result, true);
    return r;
}
